// .song text -> project stream. Every table of the file is one record (rows
// and points add the records that follow their pattern or envelope); records
// are written in file order, and the order is checked against the nesting.
// The musician's shorthands write the records their spelled-out form would:
// a track's instrument its chain, a placement its pattern, a chord one track
// per voice, a ring the rows that let the track sound on.
#include <algorithm>
#include <cstring>

#include "song/compiler.h"
#include "song/syntax.h"
#include "engine/engine.h"
#include "engine/validate.h"

namespace fx::song {

void Compiler::fail(Pos p, const std::string& msg) {
  error_ = file_ + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) +
           ": error: " + msg;
  throw Failure{};
}

void Compiler::run() {
  // Stage 1: the file, read into items in file order and checked for nesting.
  try {
    root_ = toml::parse(text_, std::string_view(file_));
  } catch (const toml::parse_error& e) {
    const Pos p = pos_of(e.source());
    fail(p, explain_syntax_error(e.description(), text_, p.line, p.column));
  }
  collect();
  order_.resize(items_.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = int(i);
  std::stable_sort(order_.begin(), order_.end(),
                   [&](int a, int b) { return items_[a].pos < items_[b].pos; });
  check_order(order_);
  // Stage 2: what each track writes, and whether the mixer takes them all.
  plan_tracks();
  // Stage 3: the records, in file order.
  for (size_t n = 0; n < order_.size(); ++n) emit(n);
  resolve_lengths();
  for (const auto& [off, at] : origins_) mark(off, at);
  std::vector<uint8_t>& out = w_.bytes();
  if (terminator_) out.push_back(kTerminator);
  out.insert(out.end(), trailing_.begin(), trailing_.end());
  if (out.size() >= kStreamSize)
    fail({1, 1}, "the song is " + std::to_string(out.size()) +
                     " bytes; a project stream must be shorter than " +
                     std::to_string(kStreamSize) + " bytes");
  // Stage 4: what the player would refuse, at the table that wrote it.
  if (!options_.validate) return;
  if (out.size() == 1)
    fail({1, 1}, "the song is empty: it has no tables, so there is nothing to play; "
                 "write [[track]] tables and a [mixer] (songs/FORMAT.md)");
  ValidationError err;
  if (!validate_stream(out, &err)) {
    Pos p{1, 1};
    for (const auto& [off, at] : origins_)
      if (off <= err.offset) p = at;
    fail(p, "the player would refuse this song: " + err.message);
  }
}

void Compiler::emit(size_t n) {
  const int index = order_[n];
  const Item& item = items_[index];
  switch (item.role) {
    case Role::track: return emit_track(plans_.at(index));
    case Role::generic: return emit_generic(item);
    case Role::master_device: {
      // Its envelopes and modulation records follow it in file order.
      DevicePlan d{index, fields_of(*item.table), {}};
      for (size_t m = n + 1; m < order_.size() && items_[order_[m]].owner == index; ++m)
        d.children.push_back({order_[m], fields_of(*items_[order_[m]].table)});
      return emit_device(d, false);
    }
    case Role::section: break;
    default: return;  // written by their track, or by the tracks that use them
  }
  const size_t rec = w_.add(item.opcode);
  origins_.push_back({rec, item.pos});
  encode_fields(item, fields_of(*item.table), rec, {}, true);
  if (item.opcode == kTempo) {
    have_tempo_ = true;
    bpm_ = load<int16_t>(w_.at(rec) + tempo_rec::tempo);
  }
}

void Compiler::emit_track(const TrackPlan& plan) {
  const std::vector<long> rings = ring_rows(plan);
  for (size_t v = 0; v < plan.voices; ++v) emit_track_voice(plan, v, rings);
  ++song_tracks_;
}

void Compiler::emit_track_voice(const TrackPlan& plan, size_t voice,
                                const std::vector<long>& rings) {
  const Item& item = items_[plan.item];
  const size_t rec = w_.add(kTrack);
  origins_.push_back({rec, item.pos});
  if (options_.origins)
    options_.origins->tracks.push_back({song_tracks_, int(voice), item.pos.line});
  std::vector<std::string_view> skip = {"pattern", "instrument", "play", "override", "ring"};
  for (uint8_t d : kDeviceKinds) skip.push_back(kind_name(d));
  encode_fields(item, fields_of(*item.table), rec, skip, true);
  for (const auto& [is_pattern, i] : plan.order) {
    if (is_pattern) emit_pattern(plan, plan.patterns[i], voice, rings[i]);
    else emit_device(plan.devices[i], items_[items_[plan.devices[i].item].owner].role ==
                                          Role::instrument);
  }
}

size_t Compiler::emit_pattern_record(const PatternPlan& p, const Item& item) {
  const size_t rec = w_.add(kPattern);
  origins_.push_back({rec, item.pos});
  static constexpr std::string_view kInline[] = {"rows", "ring"};
  static constexpr std::string_view kPlaced[] = {"rows", "ring", "name", "pattern"};
  Item as = item;
  as.role = Role::pattern;
  if (item.role == Role::placement) encode_fields(as, p.fields, rec, kPlaced, true);
  else encode_fields(as, p.fields, rec, kInline, true);
  return rec;
}

// A pattern with a tail plays its last repetition as a pattern of its own,
// with the tail's empty rows after its rows; a track plays one pattern at a
// time, so the tail is the one that sounds from there on.
void Compiler::emit_pattern(const TrackPlan& plan, const PatternPlan& p, size_t voice,
                            long ring) {
  const Item& item = items_[p.item];
  const bool fixed_count = p.fields.find("row_count") != nullptr;
  const long rows = long(p.rows->rows.size());
  if (rows > 32767 && !fixed_count)
    fail(p.rows_pos, item.label + ": " + std::to_string(rows) +
                         " rows; the row count holds at most 32767 (give row_count to store another)");
  // Whether the tail starts with a release: the voice's last note is held,
  // and an envelope of the track holds notes until a release.
  bool release = false;
  for (auto r = p.rows->rows.rbegin(); r != p.rows->rows.rend(); ++r) {
    const uint8_t note = voice < r->notes.size()                        ? r->notes[voice]
                         : r->notes.size() == 1 && r->notes[0] == 255 ? uint8_t(255)
                                                                        : uint8_t(0);
    if (note == 0) continue;
    release = plan.sustain && note != 255;
    break;
  }
  const Pos ring_pos = p.ring ? pos_of(p.ring->source()) : plan.ring ? pos_of(plan.ring->source())
                                                                      : p.rows_pos;
  size_t rec = emit_pattern_record(p, item);
  const int16_t repeats = load<int16_t>(w_.at(rec) + pattern_rec::repeats);
  if (ring > 0 && repeats > 1) {
    store<int16_t>(w_.at(rec) + pattern_rec::repeats, int16_t(repeats - 1));
    if (!fixed_count) store<int16_t>(w_.at(rec) + pattern_rec::rows, int16_t(rows));
    emit_rows(*p.rows, voice, 0, false, ring_pos);
    // The last repetition starts where the others end, to the nearest frame.
    const int32_t start = load<int32_t>(w_.at(rec) + pattern_rec::start_frame);
    const __int128 rpm = __int128(int8_t(w_.at(rec)[pattern_rec::rows_per_beat])) * bpm_;
    const __int128 span = __int128(repeats - 1) * rows * kFramesPerMinute;
    rec = emit_pattern_record(p, item);
    store<int32_t>(w_.at(rec) + pattern_rec::start_frame,
                   int32_t(start + (2 * span + rpm) / (2 * rpm)));
    store<int16_t>(w_.at(rec) + pattern_rec::repeats, int16_t(1));
  }
  if (!fixed_count) store<int16_t>(w_.at(rec) + pattern_rec::rows, int16_t(rows + ring));
  emit_rows(*p.rows, voice, ring, release, ring_pos);
}

void Compiler::emit_device(const DevicePlan& d, bool named) {
  const Item& item = items_[d.item];
  const size_t rec = w_.add(item.opcode);
  origins_.push_back({rec, item.pos});
  static constexpr std::string_view kDevice[] = {"envelope", "modulation"};
  static constexpr std::string_view kNamedDevice[] = {"envelope", "modulation", "name"};
  static constexpr std::string_view kChild[] = {"points"};
  static constexpr std::string_view kNamedChild[] = {"points", "name"};
  if (named) encode_fields(item, d.fields, rec, kNamedDevice, true);
  else encode_fields(item, d.fields, rec, kDevice, true);
  for (const auto& [j, fields] : d.children) {
    const Item& child = items_[j];
    const size_t c = w_.add(child.opcode);
    origins_.push_back({c, child.pos});
    const Entry* points = fields.find("points");
    if (child.opcode == kEnvelope && !points)
      fail(child.pos, child.label + ": missing required field 'points'");
    if (named) encode_fields(child, fields, c, kNamedChild, true);
    else encode_fields(child, fields, c, kChild, true);
    if (points) emit_points(child, *points->value, c);
  }
}

void Compiler::emit_generic(const Item& item) {
  const toml::table& t = *item.table;
  const toml::node* kind = t.get("kind");
  if (!kind) fail(item.pos, "[[record]]: missing required field 'kind'");
  int op = -1;
  if (const auto s = kind->as_string()) {
    op = kind_from_name(s->get());
    if (op < 0)
      fail(pos_of(kind->source()), "record.kind = " + describe(*kind) + " is not a record kind "
                                   "(a kind name such as \"track\" or \"filter\", or an opcode 1..53)");
  } else {
    op = int(integer(*kind, 1, 53, "record.kind", " (or a kind name)"));
  }
  Item g = item;
  g.opcode = uint8_t(op);
  const size_t rec = w_.add(g.opcode);
  origins_.push_back({rec, item.pos});
  if (options_.origins && op == kTrack) options_.origins->tracks.push_back({song_tracks_++, 0, item.pos.line});
  if (options_.origins && op == kRow) options_.origins->rows.push_back({rec, item.pos.line});
  if (is_unassigned(g.opcode)) {
    for (const Entry& e : fields_of(t).entries) {
      if (e.key == "kind") continue;
      if (e.key != "data")
        fail(e.key_pos, "record of opcode " + std::to_string(op) + ": unknown field '" + e.key +
                            "' (it has no record kind; fields: kind, data)");
      auto bytes = blob(*e.value, kind_record_length(g.opcode) - 1, "record.data");
      std::memcpy(w_.at(rec) + 1, bytes.data(), bytes.size());
    }
    return;
  }
  if (t.contains("rows") && op == kPattern)
    fail(pos_of(t.get("rows")->source()),
         "a [[record]] pattern has no 'rows'; its rows are [[record]]s of kind \"row\"");
  if (t.contains("points") && op == kEnvelope)
    fail(pos_of(t.get("points")->source()),
         "a [[record]] envelope has no 'points'; write 'time' and 'value' and [[record]]s of "
         "kind \"point\"");
  static constexpr std::string_view kSkip[] = {"kind"};
  encode_fields(g, fields_of(t), rec, kSkip, false);
  if (op == kTempo) {
    have_tempo_ = true;
    bpm_ = load<int16_t>(w_.at(rec) + tempo_rec::tempo);
  }
}

uint32_t SongOrigins::row_line(size_t offset) const {
  auto it = std::lower_bound(rows.begin(), rows.end(), offset,
                             [](const RowOrigin& r, size_t o) { return r.offset < o; });
  return it != rows.end() && it->offset == offset ? it->line : 0;
}

bool compile(std::string_view text, const std::string& file_name, std::vector<uint8_t>* out,
             std::string* error, const CompileOptions& options) {
  out->clear();
  if (options.source_map) options.source_map->clear();
  if (options.origins) *options.origins = SongOrigins{file_name, {}, {}};
  if (options.explained) options.explained->clear();
  Compiler c(text, file_name, options);
  try {
    c.run();
  } catch (const Failure&) {
    if (error) *error = c.error();
    if (options.origins) *options.origins = SongOrigins{file_name, {}, {}};
    if (options.explained) options.explained->clear();
    return false;
  }
  *out = c.bytes();
  if (options.explained)
    std::stable_sort(options.explained->begin(), options.explained->end(),
                     [](const ExplainedValue& a, const ExplainedValue& b) {
                       return a.line != b.line ? a.line < b.line : a.column < b.column;
                     });
  return true;
}

}  // namespace fx::song
