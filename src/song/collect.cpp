// Reading the parsed file into items: every table that writes a record (and
// the instruments and patterns that tracks use), where it stands in the file
// and what it belongs to. Keys are read in file order, so that the first
// mistake in the file is the one reported.
#include <algorithm>

#include "song/compiler.h"

namespace fx::song {

namespace {

constexpr std::string_view kSections[] = {"header", "start", "tempo", "mixer",
                                          "kind14", "kind19", "end"};
// The top-level tables a musician writes, for suggestions; [kind14],
// [kind19] and [[record]] are taken too but never suggested.
constexpr std::string_view kTopLevel[] = {"song",  "header",  "start", "tempo",
                                          "instrument", "pattern", "track", "mixer",
                                          "master", "end"};
constexpr std::string_view kDeviceNames[] = {"oscillator", "filter",     "delay",
                                             "chorus",     "distortion", "waveshaper"};

// The keys of a table in file order.
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& t,
                                                                     std::vector<Pos>* keys) {
  std::vector<std::tuple<Pos, std::string, const toml::node*>> all;
  for (auto&& [k, v] : t) all.emplace_back(pos_of(k.source()), std::string(k.str()), &v);
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  std::vector<std::pair<std::string, const toml::node*>> out;
  for (auto& [p, k, v] : all) {
    out.emplace_back(k, v);
    if (keys) keys->push_back(p);
  }
  return out;
}

// Where a table written as a header starts: its own header line.
Pos header_pos(const toml::node& v, Pos key_pos) {
  if (const toml::array* a = v.as_array(); a && !a->empty() && a->get(0)->is_table())
    return pos_of(a->get(0)->source());
  if (v.is_table() && v.source().begin.line > 0) return pos_of(v.source());
  return key_pos;
}

}  // namespace

Fields fields_of(const toml::table& t) {
  Fields f;
  for (auto&& [k, v] : t) f.entries.push_back({std::string(k.str()), pos_of(k.source()), &v});
  std::stable_sort(f.entries.begin(), f.entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key_pos < b.key_pos; });
  return f;
}

Fields laid_over(const Fields& base, const Fields& over) {
  Fields f = base;
  for (const Entry& e : over.entries) {
    auto it = std::find_if(f.entries.begin(), f.entries.end(),
                           [&](const Entry& b) { return b.key == e.key; });
    if (it != f.entries.end()) *it = e;
    else f.entries.push_back(e);
  }
  return f;
}

std::optional<std::string> closest(std::string_view key, std::span<const std::string_view> names) {
  std::string best;
  size_t best_d = SIZE_MAX;
  for (std::string_view n : names) {
    const size_t d = edit_distance(key, n);
    if (d < best_d) best_d = d, best = n;
  }
  // A typo: a letter or two, and not most of the word.
  if (best.empty() || best_d > 2 || best_d * 2 >= std::max(key.size(), best.size()))
    return std::nullopt;
  return best;
}

int Compiler::add_item(Pos pos, const toml::table* t, Role role, uint8_t op, int owner,
                       std::string label, uint8_t device) {
  items_.push_back(Item{pos, t, role, op, owner, device, std::move(label), {}});
  return int(items_.size()) - 1;
}

const toml::array& Compiler::array_of_tables(const toml::node& v, Pos key_pos,
                                             const std::string& path, const std::string& what) {
  const toml::array* a = v.as_array();
  if (!a || !a->is_array_of_tables())
    fail(key_pos, "'" + path + "' must be written as [[" + path + "]], one per " + what +
                      " (found " + describe(v) + ")");
  return *a;
}

void Compiler::unknown_table(const std::string& key, const toml::node& v, Pos kp,
                             const std::string& path, std::span<const std::string_view> names) {
  const bool array = v.is_array_of_tables();
  const std::string prefix = path.empty() ? "" : path + ".";
  auto header = [&](std::string_view k) {
    const std::string name = prefix + std::string(k);
    return array ? "[[" + name + "]]" : "[" + name + "]";
  };
  std::string msg = header(key) + " is not a table of " +
                    (path.empty() ? std::string("a song") : "a " + path);
  if (auto meant = closest(key, names)) {
    const bool meant_array = *meant == "track" || *meant == "instrument" || *meant == "pattern" ||
                             !path.empty();
    const std::string name = prefix + *meant;
    msg += "; did you mean " + (meant_array ? "[[" + name + "]]" : "[" + name + "]") + "?";
  } else {
    std::string list;
    for (std::string_view n : names) list += (list.empty() ? "" : ", ") + std::string(n);
    msg += " (" + std::string(path.empty() ? "tables" : "its tables") + ": " + list + ")";
  }
  fail(header_pos(v, kp), msg);
}

void Compiler::collect_song(const toml::node& v, Pos key_pos) {
  const toml::table* t = v.as_table();
  if (!t) fail(key_pos, "'song' must be a table: write [song]");
  for (const Entry& e : fields_of(*t).entries) {
    const toml::node& val = *e.value;
    const Pos p = pos_of(val.source());
    if (e.key == "format") {
      integer(val, 1, 1, "song.format", " (this compiler reads version 1)");
    } else if (e.key == "beats_per_bar") {
      beats_per_bar_ = int(integer(val, 1, 64, "song.beats_per_bar"));
    } else if (e.key == "terminator") {
      if (!val.is_boolean())
        fail(p, "song.terminator = " + describe(val) + " must be true or false");
      terminator_ = val.as_boolean()->get();
    } else if (e.key == "trailing") {
      trailing_ = blob(val, SIZE_MAX, "song.trailing");
    } else {
      fail(e.key_pos, "song: unknown field '" + e.key +
                          "' (fields: format, beats_per_bar, terminator, trailing)");
    }
  }
}

void Compiler::collect() {
  std::vector<Pos> keys;
  const auto top = in_file_order(root_, &keys);
  for (size_t i = 0; i < top.size(); ++i) collect_top(top[i].first, *top[i].second, keys[i]);
  collect_master();
}

void Compiler::collect_top(const std::string& key, const toml::node& v, Pos kp) {
  if (key == "song") return collect_song(v, kp);
  if (key == "master") return;  // collected once the mixer is known
  if (std::find(std::begin(kSections), std::end(kSections), key) != std::end(kSections)) {
    if (v.is_array())
      fail(kp, "[" + key + "] is written once, as [" + key + "]; for another such record use "
               "[[record]] with kind = \"" + key + "\"");
    const toml::table* t = v.as_table();
    if (!t) fail(kp, "'" + key + "' must be a table: write [" + key + "]");
    const int op = kind_from_name(key);
    const int self = add_item(pos_of(t->source()), t, Role::section, uint8_t(op), -1,
                              "[" + key + "]");
    if (op == kMixer) mixer_ = self;
  } else if (key == "track") {
    for (const toml::node& e : array_of_tables(v, kp, "track", "track")) {
      const toml::table& t = *e.as_table();
      collect_track(t, add_item(pos_of(t.source()), &t, Role::track, kTrack, -1, "[[track]]"));
    }
  } else if (key == "instrument") {
    collect_named(v, kp, Role::instrument, "instrument");
  } else if (key == "pattern") {
    collect_named(v, kp, Role::pattern_def, "pattern");
  } else if (key == "record") {
    for (const toml::node& e : array_of_tables(v, kp, "record", "record")) {
      const toml::table& t = *e.as_table();
      add_item(pos_of(t.source()), &t, Role::generic, 0, -1, "[[record]]");
    }
  } else {
    const int op = kind_from_name(key);
    if (op >= 0 && is_device(uint8_t(op)))
      fail(header_pos(v, kp), "a " + key + " belongs to a track or an instrument: write [[track." +
                                  key + "]] (or [[instrument." + key + "]], or [[master." + key +
                                  "]] after [mixer])");
    if (op == kEnvelope || op == kModulation)
      fail(header_pos(v, kp), std::string(key == "envelope" ? "an " : "a ") + key +
                                  " belongs to a device: write e.g. [[track.filter." + key + "]]");
    unknown_table(key, v, kp, "", kTopLevel);
  }
}

// [[instrument]] and [[pattern]]: tables that a track uses by their name.
void Compiler::collect_named(const toml::node& v, Pos kp, Role role, const std::string& what) {
  std::map<std::string, int>& names = role == Role::instrument ? instruments_ : pattern_defs_;
  for (const toml::node& e : array_of_tables(v, kp, what, what)) {
    const toml::table& t = *e.as_table();
    const Pos p = pos_of(t.source());
    const toml::node* name = t.get("name");
    if (!name || !name->is_string() || name->as_string()->get().empty())
      fail(name ? pos_of(name->source()) : p,
           "[[" + what + "]]: " + (name ? "'name' must be a non-empty text" : "missing required "
           "field 'name'") + " (tracks use it by its name: " + what + " = \"...\")");
    const std::string n = name->as_string()->get();
    std::string key = n;
    for (char& c : key) c = char(std::tolower(uint8_t(c)));
    if (auto it = names.find(key); it != names.end())
      fail(pos_of(name->source()), "[[" + what + "]] \"" + n + "\" is written twice (first on "
                                   "line " + std::to_string(items_[it->second].pos.line) +
                                   "); give each " + what + " its own name");
    const int self = add_item(p, &t, role, 0, -1, "[[" + what + "]] \"" + n + "\"");
    items_[self].name = n;
    names[key] = self;
    if (role == Role::instrument) {
      collect_devices(t, self, "instrument", Role::device);
      for (auto&& [k, val] : t) {
        const std::string sk(k.str());
        if (sk == "name") continue;
        const int op = kind_from_name(sk);
        if (op >= 0 && is_device(uint8_t(op))) continue;
        if (op == kEnvelope || op == kModulation)
          fail(header_pos(val, pos_of(k.source())),
               std::string(sk == "envelope" ? "an " : "a ") + sk +
                   " belongs to a device: write e.g. [[instrument.filter." + sk + "]]");
        if (val.is_table() || val.is_array_of_tables())
          unknown_table(sk, val, pos_of(k.source()), "instrument", kDeviceNames);
        fail(pos_of(k.source()), "[[instrument]]: unknown field '" + sk + "' (an instrument "
             "holds its name and its devices: [[instrument.oscillator]], [[instrument.filter]], "
             "...)");
      }
    }
  }
}

void Compiler::collect_track(const toml::table& t, int self) {
  std::vector<Pos> keys;
  const auto entries = in_file_order(t, &keys);
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& key = entries[i].first;
    const toml::node& v = *entries[i].second;
    const Pos kp = keys[i];
    if (key == "pattern") {
      for (const toml::node& e : array_of_tables(v, kp, "track.pattern", "pattern")) {
        const toml::table& pt = *e.as_table();
        add_item(pos_of(pt.source()), &pt, Role::pattern, kPattern, self, "[[track.pattern]]");
      }
    } else if (key == "play") {
      const toml::array* a = v.as_array();
      if (!a || (!a->empty() && !a->is_array_of_tables()))
        fail(pos_of(v.source()), "track.play = " + describe(v) + " must be a list of placements: "
             "play = [{ pattern = \"verse\", start = \"1:1\", repeats = 4 }, ...]");
      for (size_t n = 0; n < a->size(); ++n) {
        const toml::table& pt = *a->get(n)->as_table();
        add_item(pos_of(pt.source()), &pt, Role::placement, kPattern, self,
                 "track.play[" + std::to_string(n) + "]");
      }
    } else if (key == "envelope" || key == "modulation") {
      fail(header_pos(v, kp), std::string(key == "envelope" ? "an " : "a ") + key +
                                  " belongs to a device: write e.g. [[track.filter." + key + "]]");
    } else if ((v.is_table() || v.is_array_of_tables()) && key != "override") {
      const int op = kind_from_name(key);
      if (op < 0 || !is_device(uint8_t(op))) {
        std::vector<std::string_view> names = {"pattern"};
        names.insert(names.end(), std::begin(kDeviceNames), std::end(kDeviceNames));
        unknown_table(key, v, kp, "track", names);
      }
    }
  }
  collect_devices(t, self, "track", Role::device);
}

void Compiler::collect_devices(const toml::table& t, int owner, const std::string& path,
                               Role role) {
  for (auto&& [k, v] : t) {
    const int op = kind_from_name(k.str());
    if (op < 0 || !is_device(uint8_t(op))) continue;
    const std::string dpath = path + "." + std::string(k.str());
    for (const toml::node& e : array_of_tables(v, pos_of(k.source()), dpath, "device")) {
      const toml::table& dt = *e.as_table();
      const int self = add_item(pos_of(dt.source()), &dt, role, uint8_t(op), owner,
                                "[[" + dpath + "]]");
      if (path == "instrument")
        if (const toml::node* n = dt.get("name"); n && n->is_string())
          items_[self].name = n->as_string()->get();
      collect_children(dt, self, uint8_t(op), dpath);
    }
  }
}

void Compiler::collect_children(const toml::table& t, int device, uint8_t op,
                                const std::string& path) {
  for (auto&& [k, v] : t) {
    const std::string key(k.str());
    const bool env = key == "envelope";
    if (!env && key != "modulation") continue;
    const std::string cpath = path + "." + key;
    for (const toml::node& e : array_of_tables(v, pos_of(k.source()), cpath, key)) {
      const toml::table& ct = *e.as_table();
      const int self = add_item(pos_of(ct.source()), &ct, env ? Role::envelope : Role::modulation,
                                env ? kEnvelope : kModulation, device, "[[" + cpath + "]]", op);
      if (path.starts_with("instrument."))
        if (const toml::node* n = ct.get("name"); n && n->is_string())
          items_[self].name = n->as_string()->get();
    }
  }
}

// The master chain hangs off the mixer.
void Compiler::collect_master() {
  const toml::node* m = root_.get("master");
  if (!m) return;
  const toml::table* t = m->as_table();
  const Pos mp = pos_of(m->source());
  if (!t) fail(mp, "'master' holds the master chain: write [[master.<device>]]");
  for (auto&& [k, v] : *t) {
    const int op = kind_from_name(k.str());
    if (op < 0 || !is_device(uint8_t(op)))
      unknown_table(std::string(k.str()), v, pos_of(k.source()), "master", kDeviceNames);
  }
  if (mixer_ < 0 && !t->empty()) {
    Pos first{UINT32_MAX, 0};
    for (auto&& [k, v] : *t) first = std::min(first, header_pos(v, pos_of(k.source())));
    fail(first, "the master chain needs a [mixer] before it");
  }
  collect_devices(*t, mixer_, "master", Role::master_device);
}

void Compiler::check_order(const std::vector<int>& order) {
  std::vector<int> stack;
  for (size_t n = 0; n < order.size(); ++n) {
    const int i = order[n];
    const Item& it = items_[i];
    if (it.owner < 0) {
      stack.clear();
    } else {
      while (!stack.empty() && stack.back() != it.owner) stack.pop_back();
      if (stack.empty()) {
        // The latest record between the owner and this one that is not the
        // owner's: it would capture this record in the stream.
        auto within = [&](int j) {
          for (; j >= 0; j = items_[j].owner)
            if (j == it.owner) return true;
          return false;
        };
        const Item& own = items_[it.owner];
        int between = -1;
        for (size_t m = n; m-- > 0;) {
          if (order[m] == it.owner) break;
          if (!within(order[m])) {
            between = order[m];
            break;
          }
        }
        std::string msg = it.label + " belongs to " + own.label + " (line " +
                          std::to_string(own.pos.line) + ")";
        if (between >= 0)
          msg += ", but " + items_[between].label + " (line " +
                 std::to_string(items_[between].pos.line) +
                 ") comes between them, and records are written in file order; move it up";
        else
          msg += " but comes before it in the file; move it down";
        fail(it.pos, msg);
      }
    }
    stack.push_back(i);
  }
}

}  // namespace fx::song
