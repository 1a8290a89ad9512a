// What each track writes: its voices (one per note of its largest chord),
// its patterns (its own and the placements of named ones) and its device
// chain (its instrument's, with the track's overrides, and its own), and the
// tails that let it ring out.
#include <algorithm>

#include "song/compiler.h"

namespace fx::song {

namespace {

constexpr std::string_view kPlacementKeys[] = {"pattern", "start", "repeats", "ring"};

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

bool truthy(const Fields& f, std::string_view key) {
  const Entry* e = f.find(key);
  if (!e) return false;
  if (const auto b = e->value->as_boolean()) return b->get();
  if (const auto i = e->value->as_integer()) return i->get() != 0;
  return false;
}

}  // namespace

const toml::node* Compiler::owned(int64_t v) { return &owned_.emplace_back(v); }

bool Compiler::owned_by(int item, int owner) const {
  for (int j = items_[item].owner; j >= 0; j = items_[j].owner)
    if (j == owner) return true;
  return false;
}

int Compiler::named(const std::map<std::string, int>& names, const toml::node& v,
                    const std::string& label, const std::string& what) {
  const Pos p = pos_of(v.source());
  if (!v.is_string())
    fail(p, label + " = " + describe(v) + " must be the name of a [[" + what + "]]");
  if (auto it = names.find(lower(v.as_string()->get())); it != names.end()) return it->second;
  std::vector<std::string_view> all;
  std::string list;
  for (const auto& [key, item] : names) {
    all.push_back(items_[item].name);
    list += (list.empty() ? "" : ", ") + items_[item].name;
  }
  std::string msg = label + " = " + describe(v) + ": no [[" + what + "]] has this name";
  if (auto meant = closest(v.as_string()->get(), all)) msg += "; did you mean \"" + *meant + "\"?";
  else if (!list.empty()) msg += " (" + what + "s: " + list + ")";
  else msg += "; write one with [[" + what + "]] and name = " + describe(v);
  fail(p, msg);
}

const Rows& Compiler::rows_of(int item, const toml::node& v) {
  auto it = parsed_rows_.find(&v);
  if (it == parsed_rows_.end())
    it = parsed_rows_.emplace(&v, parse_rows(v, std::string(kind_name(kPattern)))).first;
  (void)item;
  return it->second;
}

void Compiler::plan_tracks() {
  // Every named pattern is read, placed or not, so that its mistakes show.
  for (const auto& [name, def] : pattern_defs_) {
    const toml::table& t = *items_[def].table;
    for (std::string_view k : {"start", "repeats"})
      if (const toml::node* n = t.get(k))
        fail(pos_of(n->source()), items_[def].label + ": '" + std::string(k) + "' belongs to each "
             "placement of the pattern, not to the pattern: play = [{ pattern = \"" +
             items_[def].name + "\", start = \"1:1\", repeats = 4 }]");
    if (const toml::node* rows = t.get("rows")) rows_of(def, *rows);
    else fail(items_[def].pos, items_[def].label + ": missing required field 'rows'");
  }
  for (size_t n = 0; n < order_.size(); ++n)
    if (items_[order_[n]].role == Role::track) plans_[order_[n]] = plan_track(order_[n], n);
  check_track_count();
}

TrackPlan Compiler::plan_track(int track, size_t from) {
  TrackPlan plan;
  plan.item = track;
  const toml::table& t = *items_[track].table;
  plan.ring = t.get("ring");
  for (size_t m = from + 1; m < order_.size() && owned_by(order_[m], track); ++m) {
    const int j = order_[m];
    const Item& it = items_[j];
    if (it.role == Role::pattern) {
      const toml::node* rows = it.table->get("rows");
      if (!rows) fail(it.pos, it.label + ": missing required field 'rows'");
      plan.order.push_back({true, plan.patterns.size()});
      plan.patterns.push_back({j, fields_of(*it.table), &rows_of(j, *rows), pos_of(rows->source()),
                               it.table->get("ring"), it.label});
    } else if (it.role == Role::placement) {
      plan.order.push_back({true, plan.patterns.size()});
      plan.patterns.push_back(placement(j));
    } else if (it.role == Role::device) {
      plan.order.push_back({false, plan.devices.size()});
      plan.devices.push_back({j, fields_of(*it.table), {}});
    } else if (it.role == Role::envelope || it.role == Role::modulation) {
      plan.devices.back().children.push_back({j, fields_of(*it.table)});
    }
  }
  plan_instrument(plan, items_[track]);
  for (const PatternPlan& p : plan.patterns) plan.voices = std::max(plan.voices, p.rows->voices);
  for (const DevicePlan& d : plan.devices)
    for (const auto& [child, f] : d.children)
      if (items_[child].role == Role::envelope && truthy(f, "loop") && truthy(f, "note_relative"))
        plan.sustain = true;
  return plan;
}

// A placement writes a pattern record from its named pattern's fields, with
// its own start, repeats (1 when left out) and tail.
PatternPlan Compiler::placement(int j) {
  const Item& it = items_[j];
  const Fields own = fields_of(*it.table);
  for (const Entry& e : own.entries)
    if (std::find(std::begin(kPlacementKeys), std::end(kPlacementKeys), e.key) ==
        std::end(kPlacementKeys))
      fail(e.key_pos, it.label + ": unknown field '" + e.key + "' (a placement takes pattern, "
                      "start, repeats and ring; the pattern's other fields are written in its "
                      "[[pattern]])");
  const Entry* which = own.find("pattern");
  if (!which) fail(it.pos, it.label + ": missing required field 'pattern' (the name of a [[pattern]])");
  const int def = named(pattern_defs_, *which->value, it.label + ".pattern", "pattern");
  const toml::table& dt = *items_[def].table;
  Fields placed = own;
  if (!placed.find("repeats")) placed.entries.push_back({"repeats", it.pos, owned(1)});
  PatternPlan p{j, laid_over(fields_of(dt), placed), &rows_of(def, *dt.get("rows")),
                pos_of(dt.get("rows")->source()), nullptr, it.label};
  const Entry* ring = own.find("ring");
  p.ring = ring ? ring->value : dt.get("ring");
  return p;
}

// The instrument's chain goes after the track's last pattern, before the
// devices the track writes after its patterns.
void Compiler::plan_instrument(TrackPlan& plan, const Item& track) {
  const toml::node* inst = track.table->get("instrument");
  const toml::node* over = track.table->get("override");
  if (!inst) {
    if (over)
      fail(pos_of(over->source()), "track.override changes fields of the track's instrument, "
           "and the track names none: write instrument = \"...\"");
    return;
  }
  const int k = named(instruments_, *inst, "track.instrument", "instrument");
  std::map<int, Fields> changes = overrides(track, k);
  std::vector<std::pair<bool, size_t>> chain;
  for (int j : order_) {
    const Item& it = items_[j];
    if (it.owner == k && it.role == Role::device) {
      chain.push_back({false, plan.devices.size()});
      plan.devices.push_back({j, laid_over(fields_of(*it.table), changes[j]), {}});
    } else if (it.owner >= 0 && items_[it.owner].owner == k) {
      plan.devices.back().children.push_back({j, laid_over(fields_of(*it.table), changes[j])});
    }
  }
  if (chain.empty())
    fail(items_[k].pos, items_[k].label + " has no device: write its chain, [[instrument."
                        "oscillator]] first");
  auto after = plan.order.begin();
  for (auto it = plan.order.begin(); it != plan.order.end(); ++it)
    if (it->first) after = it + 1;
  plan.order.insert(after, chain.begin(), chain.end());
}

namespace {

// How an override names a device or an envelope of the instrument: by its
// own name, or by its kind and number among its kind ("filter" is the
// first filter, "filter2" the second).
bool refers_to(std::string_view ref, const Item& it, std::string_view kind, int nth) {
  if (!it.name.empty() && same_name(ref, it.name)) return true;
  return same_name(ref, kind) && nth == 1 ? true
         : same_name(ref, std::string(kind) + std::to_string(nth));
}

}  // namespace

std::map<int, Fields> Compiler::overrides(const Item& track, int instrument) {
  std::map<int, Fields> out;
  const toml::node* node = track.table->get("override");
  if (!node) return out;
  const toml::table* table = node->as_table();
  if (!table)
    fail(pos_of(node->source()), "track.override = " + describe(*node) + " must name fields of "
         "the instrument's devices: override.filter.frequency = 900");
  // The instrument's devices (or one device's children) with their numbers
  // among their kind.
  auto parts = [&](int owner) {
    std::vector<std::tuple<int, std::string, int>> list;
    std::map<std::string, int> count;
    for (int j : order_)
      if (items_[j].owner == owner) {
        const std::string kind(kind_name(items_[j].opcode));
        list.emplace_back(j, kind, ++count[kind]);
      }
    return list;
  };
  auto find = [&](int owner, const Entry& e, const std::string& path) {
    std::string names;
    std::vector<std::string> refs;
    for (const auto& [j, kind, nth] : parts(owner)) {
      if (refers_to(e.key, items_[j], kind, nth)) return j;
      refs.push_back(nth == 1 ? kind : kind + std::to_string(nth));
      names += (names.empty() ? "" : ", ") + refs.back() +
               (items_[j].name.empty() ? "" : " (\"" + items_[j].name + "\")");
    }
    std::vector<std::string_view> views(refs.begin(), refs.end());
    const auto meant = closest(e.key, views);
    fail(e.key_pos, path + ": " + items_[owner].label + " has no '" + e.key + "'" +
                        (meant ? "; did you mean '" + *meant + "'?" : "") +
                        (names.empty() ? "" : " (it has: " + names + ")"));
  };
  for (const Entry& d : fields_of(*table).entries) {
    const std::string path = "override." + d.key;
    const int device = find(instrument, d, path);
    const toml::table* dt = d.value->as_table();
    if (!dt)
      fail(pos_of(d.value->source()), path + " = " + describe(*d.value) + " must name a field: " +
                                          path + ".FIELD = VALUE");
    for (const Entry& f : fields_of(*dt).entries) {
      if (f.key == "name")
        fail(f.key_pos, path + ".name: a device's name is how an override finds it; it cannot "
                        "be overridden");
      if (!f.value->is_table()) {
        out[device].entries.push_back(f);
        continue;
      }
      const int child = find(device, f, path + "." + f.key);
      for (const Entry& c : fields_of(*f.value->as_table()).entries) {
        if (c.key == "name")
          fail(c.key_pos, path + "." + f.key + ".name: a name cannot be overridden");
        out[child].entries.push_back(c);
      }
    }
  }
  return out;
}

void Compiler::check_track_count() {
  if (!options_.validate) return;
  size_t total = 0;
  int over = -1;
  std::string list;
  for (int i : order_) {
    auto it = plans_.find(i);
    if (it == plans_.end()) continue;
    const TrackPlan& p = it->second;
    total += p.voices;
    if (total > kTrackBuffers && over < 0) over = i;
    const toml::node* name = items_[i].table->get("name");
    list += (list.empty() ? "" : ", ") +
            (name && name->is_string() ? "\"" + name->as_string()->get() + "\""
                                       : "line " + std::to_string(items_[i].pos.line)) +
            " " + std::to_string(p.voices) + (p.voices > 1 ? " (the notes of its chords)" : "");
  }
  if (over < 0) return;
  fail(items_[over].pos, "the song needs " + std::to_string(total) + " tracks, more than the " +
                             std::to_string(kTrackBuffers) + " the mixer can take: " + list +
                             "; give chords fewer notes or merge tracks");
}

ExactTime Compiler::ring_time(const toml::node& ring, const std::string& label) {
  ExactTime t;
  if (const auto* s = ring.as_string()) {
    if (auto why = parse_time(s->get(), &t))
      fail(pos_of(ring.source()), label + " = " + describe(ring) + ": " + *why);
  } else {
    t.num = integer(ring, 0, INT32_MAX, label, " (or a time such as \"1 bar\" or \"500 ms\")");
  }
  return t;
}

std::vector<long> Compiler::ring_rows(const TrackPlan& plan) {
  const size_t n = plan.patterns.size();
  std::vector<long> out(n, 0);
  bool any = plan.ring;
  if (plan.ring) ring_time(*plan.ring, "track.ring");
  for (const PatternPlan& p : plan.patterns) {
    any = any || p.ring;
    if (p.ring) ring_time(*p.ring, "pattern.ring");
  }
  if (!any) return out;
  // The timing of every pattern of the track, to find its last one and
  // where the next one starts.
  struct Timing {
    bool plays = false;
    __int128 start = 0, rpm = 0, end = 0;  // end in frames x rpm
  };
  std::vector<Timing> tm(n);
  auto value = [&](const PatternPlan& p, std::string_view key) -> const toml::node* {
    const Entry* e = p.fields.find(key);
    return e ? e->value : nullptr;
  };
  for (size_t i = 0; i < n; ++i) {
    const PatternPlan& p = plan.patterns[i];
    const toml::node *start = value(p, "start"), *repeats = value(p, "repeats"),
                     *rpb = value(p, "rows_per_beat");
    Timing& t = tm[i];
    if (start) t.start = position(*start, "pattern.start");
    if (!start || !repeats || !rpb) continue;  // the record says what is missing
    if (p.ring && p.fields.find("row_count"))
      fail(pos_of(p.ring->source()), p.label + ": a ring adds rows, and row_count fixes their "
                                     "number; leave one out");
    const long long reps = integer(*repeats, -32768, 32767, "pattern.repeats");
    t.rpm = __int128(integer(*rpb, -128, 127, "pattern.rows_per_beat")) * bpm_;
    t.end = t.start * t.rpm + __int128(reps) * __int128(p.rows->rows.size()) * kFramesPerMinute;
    t.plays = have_tempo_ && t.rpm > 0 && reps > 0 && !p.rows->rows.empty();
  }
  size_t last = n;
  for (size_t i = 0; i < n; ++i)
    if (tm[i].plays && (last == n || tm[i].end * tm[last].rpm >= tm[last].end * tm[i].rpm)) last = i;
  for (size_t i = 0; i < n; ++i) {
    const PatternPlan& p = plan.patterns[i];
    if (!tm[i].plays) continue;
    const int rpb = int(tm[i].rpm / bpm_);
    long rows = 0;
    for (const toml::node* ring : {p.ring, i == last ? plan.ring : nullptr}) {
      if (!ring) continue;
      const ExactTime t = ring_time(*ring, ring == p.ring ? "pattern.ring" : "track.ring");
      if (const auto r = time_rows(t, rpb, tempo())) rows = std::max(rows, long(*r));
    }
    // A tail rings until the track's next pattern starts.
    for (size_t q = 0; q < n; ++q) {
      if (q == i || !value(plan.patterns[q], "start")) continue;
      const __int128 gap = tm[q].start * tm[i].rpm - tm[i].end;
      if (gap >= 0) rows = std::min(rows, long(gap / kFramesPerMinute));
    }
    out[i] = rows;
  }
  return out;
}

}  // namespace fx::song
