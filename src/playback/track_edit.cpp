#include "playback/track_edit.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

#include "engine/steady_walk.h"
#include "format/edit_reach.h"

namespace fx {

namespace {

bool differs(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t from, size_t n) {
  return std::memcmp(a.data() + from, b.data() + from, n) != 0;
}

// The offset of a kind's field by name, or 0 when it has none.
uint32_t field_offset(uint8_t op, std::string_view name) {
  for (const FieldInfo& f : fields_of(op))
    if (name == f.name) return f.offset;
  return 0;
}

int32_t floor_tick(int64_t frame) { return frame < 0 ? 0 : int32_t(frame / kFrames); }

// The tracks that every walk after the first numbers.
int count_tracks(std::span<const uint8_t> s) {
  const size_t resume = steady_resume_point(s);
  int n = 0;
  for (const ChainRecord& r : record_chain(s)) {
    if (r.op == kMixer) break;
    n += r.op == kTrack && r.pos >= resume;
  }
  return n;
}

}  // namespace

TrackEdit plan_track_edit(std::span<const uint8_t> before, std::span<const uint8_t> after) {
  TrackEdit t;
  const EditReach reach = edit_reach(before, after);
  if (!reach.same_layout) {
    t.why = "the records do not lie where they lay";
    return t;
  }
  if (reach.first_tick == kEditReachesNothing) {
    t.why = "no walk reads what changed";
    return t;
  }
  if (mix_carried_on(before) || mix_carried_on(after)) {
    t.why = "the mix carries on to later ticks";
    return t;
  }
  const std::vector<ChainRecord> chain = record_chain(after);
  // Each record's track, numbered as every walk after the first numbers
  // them, from the last start marker (-1 before the first track, -2 from
  // the mixer on, -3 before the start marker: only the first walk runs
  // those).
  const size_t resume = steady_resume_point(after);
  std::vector<int> track_of(chain.size(), -1);
  int k = -1;
  bool mixed = false;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].pos < resume) {
      track_of[i] = -3;
      continue;
    }
    if (chain[i].op == kMixer) mixed = true;
    if (chain[i].op == kTrack && !mixed) ++k;
    track_of[i] = mixed ? -2 : k;
  }
  const int tracks = k + 1;
  std::vector<uint8_t> changed(size_t(std::max(tracks, 0)), 0), device_only(changed.size(), 1);
  // The edited song with its device records as they were: what the edit
  // reaches apart from them.
  std::vector<uint8_t> without_devices(after.begin(), after.end());
  size_t pattern = SIZE_MAX;  // the pattern the rows that follow belong to
  t.slots_same = true;
  for (size_t i = 0; i < chain.size(); ++i) {
    const ChainRecord& r = chain[i];
    const uint32_t length = kind_record_length(r.op);
    if (r.op == kPattern) pattern = r.pos;
    else if (r.op != kRow) pattern = SIZE_MAX;
    if (!differs(before, after, r.pos, length)) continue;
    const int at = track_of[i];
    if (r.op == kHeader || r.op == kKind14 || r.op == kKind19) continue;  // never read
    if (at < 0) {
      if (r.op == kMixer && at == -2) continue;  // its gain acts on the mix alone
      t.why = "a record outside the tracks changed";
      return t;
    }
    if (r.op == kTrack) continue;  // its name and mix fields: the mix alone
    changed[size_t(at)] = 1;
    if (r.op == kPattern || r.op == kRow) {
      if (pattern != SIZE_MAX) t.changed_patterns.push_back(pattern);
      device_only[size_t(at)] = 0;
      t.slots_same = false;
      continue;
    }
    if (r.op == kEnvelope || r.op == kPoint || r.op == kModulation || r.op == kTempo)
      t.slots_same = false;
    // A device's fields act only while its track is live (a pattern of it
    // has played), but a bypass decides whether its children run, and a
    // modulation record runs on every tick: they act from the start.
    const uint32_t bypass = field_offset(r.op, "bypass");
    const bool early = r.op == kModulation || r.op == kTempo ||
                       (bypass != 0 && before[r.pos + bypass] != after[r.pos + bypass]);
    if (early) device_only[size_t(at)] = 0;
    else std::copy(before.begin() + long(r.pos), before.begin() + long(r.pos + length),
                   without_devices.begin() + long(r.pos));
  }
  t.changed_patterns.erase(std::unique(t.changed_patterns.begin(), t.changed_patterns.end()),
                           t.changed_patterns.end());

  // The first tick: that of the changes other than device fields, and for
  // each track whose devices changed the first tick one of its patterns can
  // play (in either version).
  t.first_tick = edit_reach(before, without_devices).first_tick;
  for (size_t i = 0; i < chain.size(); ++i) {
    const int at = track_of[i];
    if (at < 0 || !changed[size_t(at)] || chain[i].op != kPattern) continue;
    for (auto s : {before, after})
      t.first_tick =
          std::min(t.first_tick, floor_tick(load<int32_t>(s.data() + chain[i].pos + pattern_rec::start_frame)));
  }
  for (int j = 0; j < tracks; ++j)
    if (changed[size_t(j)] && !device_only[size_t(j)]) t.first_tick = std::min(t.first_tick, reach.first_tick);

  // The tracks joined by a modulation of a tick buffer walk together.
  std::vector<std::vector<int>> linked(changed.size());
  for (auto s : {before, after})
    for (size_t i = 0; i < chain.size(); ++i) {
      const int at = track_of[i];
      if (at < 0 || chain[i].op != kModulation) continue;
      const uint8_t* m = s.data() + chain[i].pos;
      const int source = m[modulation_rec::source_index];
      if (m[modulation_rec::source_type] != 0 || source == at || source >= tracks) continue;
      linked[size_t(at)].push_back(source);
      linked[size_t(source)].push_back(at);
    }
  std::vector<int> todo;
  for (int j = 0; j < tracks; ++j)
    if (changed[size_t(j)]) todo.push_back(j);
  std::vector<uint8_t> walked(changed.size(), 0);
  while (!todo.empty()) {
    const int j = todo.back();
    todo.pop_back();
    if (walked[size_t(j)]) continue;
    walked[size_t(j)] = 1;
    for (int l : linked[size_t(j)]) todo.push_back(l);
  }
  for (int j = 0; j < tracks; ++j)
    if (walked[size_t(j)]) t.tracks.push_back(j);
  // A modulation of theirs that reads a tick buffer writes what the edit may
  // change.
  for (auto s : {before, after})
    for (size_t i = 0; i < chain.size(); ++i) {
      const int at = track_of[i];
      if (at >= 0 && at < 64 && chain[i].op == kModulation &&
          s[chain[i].pos + modulation_rec::source_type] == 0)
        t.read_buffers |= uint64_t(1) << at;
    }
  t.widen(0);
  if (t.tracks.empty()) {
    t.why = "no walk reads what changed";
    return t;
  }
  t.possible = true;
  return t;
}

void TrackEdit::widen(uint64_t more) {
  uint64_t walked = more;
  for (int k : tracks) walked |= k < 64 ? uint64_t(1) << k : 0;
  tracks.clear();
  for (int k = 0; k < 64; ++k)
    if (walked >> k & 1) tracks.push_back(k);
  if (walked & read_buffers) slots_same = false;
}

size_t TrackOverlay::bytes() const {
  size_t n = sizeof *this + notes.points.size() * sizeof(Breakpoint);
  for (const Bytes& b : stream) n += b.bytes.size();
  for (const Track& t : tracks) n += sizeof t + t.head.size() * 2;
  for (const auto& s : slots) n += s.second.size();
  return n;
}

namespace {

constexpr size_t kSlotTail = sizeof(Slot) - offsetof(Slot, count);

unsigned char* slot_tail(Slot& s) { return reinterpret_cast<unsigned char*>(&s) + offsetof(Slot, count); }

// The ticks foreseen at once.
constexpr int32_t kChunk = 8;

// Whether two carries hand a track the same.
// Field by field, each value by its bits: a memcmp of the whole structs
// would read their padding, which holds whatever the stack had there (so
// an edit walk stopped or went on by chance).
template <class T>
bool same_bits(const T& a, const T& b) {
  static_assert(std::has_unique_object_representations_v<T> || std::is_floating_point_v<T>);
  return std::memcmp(&a, &b, sizeof a) == 0;
}
bool same_patterns(const PatternState& a, const PatternState& b) {
  return a.pattern_seen == b.pattern_seen && a.current_pattern == b.current_pattern &&
         same_bits(a.current_rpm, b.current_rpm) && same_bits(a.current_length, b.current_length);
}
bool same_play(const PatternPlay& a, const PatternPlay& b) {
  return a.rpm == b.rpm && same_bits(a.length, b.length) && same_bits(a.end, b.end);
}

bool same_carry(const WalkCarry& a, const WalkCarry& b, std::span<const size_t> changed_patterns) {
  if (a.tempo != b.tempo || a.rng != b.rng || !same_patterns(a.patterns, b.patterns) ||
      std::memcmp(&a.carry, &b.carry, sizeof a.carry) != 0 ||
      std::memcmp(a.solo, b.solo, sizeof a.solo) != 0 ||
      std::memcmp(a.live, b.live, sizeof a.live) != 0 || a.builds != b.builds)
    return false;
  for (int i = 0; i < a.builds; ++i) {
    const NoteBuild &x = a.build[i], &y = b.build[i];
    if (x.tick != y.tick || x.pattern != y.pattern || x.begin != y.begin || x.end != y.end ||
        x.track != y.track || !same_play(x.play, y.play) ||
        std::memcmp(&x.carry, &y.carry, sizeof x.carry) != 0)
      return false;
    if (std::find(changed_patterns.begin(), changed_patterns.end(), x.pattern) != changed_patterns.end())
      return false;
  }
  return true;
}

}  // namespace

void apply_overlay(Engine& e, const TrackOverlay& o) {
  for (const TrackOverlay::Bytes& b : o.stream)
    std::copy(b.bytes.begin(), b.bytes.end(), e.stream.data + b.offset);
  for (const TrackOverlay::Track& t : o.tracks) {
    put_tables(e, t.k, t.tables);
    if (e.tick_buffers[t.k] && !t.head.empty())
      std::copy(t.head.begin(), t.head.end(), e.tick_buffers[t.k]);
  }
  for (const auto& [s, bytes] : o.slots) std::memcpy(slot_tail(e.slots[s]), bytes.data(), bytes.size());
  o.notes.put(e);
  e.rng_state = o.rng;
  e.tempo = o.tempo;
  put_pattern_state(e, o.patterns);
  if (o.flags)
    for (int s = 0; s < kSlotCount; ++s) e.slots[s].active = o.active[s];
}

EditWalkEnd walk_track_edit(Engine& e, const TrackEdit& edit, std::span<const uint8_t> before,
                            int32_t from, int32_t to, std::span<const int32_t> stops,
                            const std::function<void(std::shared_ptr<const TrackOverlay>)>& keep,
                            const std::atomic<bool>* stop) {
  constexpr uint64_t kEvery = ~uint64_t(0);
  const TrackPlan plan = make_track_plan(e, e.resume_point);
  if (!plan.valid || !plan.quiet_ends || plan.reads_song || plan.segments.size() > 63)
    return {from, kEvery};
  // The song before the edit, for its foresight: only its records' fields
  // are read there.
  const auto old = make_engine();
  std::string error;
  if (!load_stream(*old, before, &error)) return {from, kEvery};
  std::copy(std::begin(e.registry), std::end(e.registry), old->registry);
  old->track_count = e.track_count;
  old->playback_start_tick = e.playback_start_tick;
  std::copy(std::begin(e.tick_buffers), std::end(e.tick_buffers), old->tick_buffers);
  const TrackPlan old_plan = make_track_plan(*old, e.resume_point);
  if (!old_plan.valid || old_plan.segments.size() != plan.segments.size()) return {from, kEvery};
  const int n = int(plan.segments.size());
  std::vector<uint8_t> walked(size_t(n), 0);
  uint64_t walked_bits = 0;
  for (int k : edit.tracks) {
    walked[size_t(k)] = 1;
    walked_bits |= uint64_t(1) << std::min(k, 63);
  }
  // The runs of consecutive walked tracks.
  std::vector<std::pair<int, int>> runs;
  for (int k = 0; k < n; ++k)
    if (walked[size_t(k)]) {
      if (!runs.empty() && runs.back().second == k) ++runs.back().second;
      else runs.push_back({k, k + 1});
    }

  // The note arrays before the walk, over which the foreseen builds lie.
  std::vector<float> notes(size_t(kChannelSlot - kNoteSlot + 1) * kFrames);
  for (int s = kNoteSlot; s <= kChannelSlot; ++s)
    std::copy(std::begin(e.slots[s].values), std::end(e.slots[s].values),
              notes.begin() + long(s - kNoteSlot) * kFrames);
  NoteArrays notes_before;
  for (size_t s = 0; s < notes_before.size(); ++s) notes_before[s] = notes.data() + s * kFrames;

  // Only the walked tracks run: none of them may take the others'
  // envelopes ahead.
  struct Ahead {
    Engine& e;
    bool was;
    ~Ahead() { e.envelope_jobs.ahead.later_tracks = was; }
  } ahead{e, e.envelope_jobs.ahead.later_tracks};
  e.envelope_jobs.ahead.later_tracks = false;

  WalkCarry carry = walk_carry(e), old_carry = carry;
  if (plan.prefix_tempo) carry.tempo = old_carry.tempo = *plan.prefix_tempo;
  // The last track (since `from`) that touched each parameter slot.
  int touched[kParamSlots];
  std::fill(std::begin(touched), std::end(touched), -1);
  size_t next_stop = 0;
  while (next_stop < stops.size() && stops[next_stop] <= from) ++next_stop;

  Foresight fs, old_fs;
  for (int32_t first = from; first < to;) {
    // A stretch foreseen at once ends where a state is kept: what the
    // foresight says of its last ticks is what that state needs.
    int32_t last = std::min(first + kChunk - 1, to - 1);
    if (next_stop < stops.size()) last = std::min(last, stops[next_stop] - 1);
    foresee(plan, e, first, last, carry, true, &fs);
    foresee(old_plan, *old, first, last, old_carry, true, &old_fs);
    // Slots: a walked track reading what another left, another reading
    // what a walked track left (unless that is the same in both versions),
    // a slot the versions leave in other tracks' hands: those tracks would
    // have to be walked too.
    uint64_t needs = (fs.lost || old_fs.lost) ? kEvery : 0;
    auto bit = [](int k) { return uint64_t(1) << k; };
    auto reads_across = [&](const Foresight& f, int32_t u, int k) -> uint64_t {
      const uint64_t of = f.at(u, k).reads_slots_of;
      if (walked[size_t(k)]) return of & ~walked_bits;
      return !edit.slots_same && (of & walked_bits) ? bit(k) : 0;
    };
    for (int32_t u = first; u <= last; ++u)
      for (int k = 0; k < n; ++k) {
        needs |= reads_across(fs, u, k);
        if (!walked[size_t(k)]) needs |= reads_across(old_fs, u, k);
      }
    for (int s = 0; s < kParamSlots; ++s) {
      const int a = fs.last_touch[s], b = old_fs.last_touch[s];
      if (a != b && ((a >= 0 && walked[size_t(a)]) || (b >= 0 && walked[size_t(b)])))
        needs |= (a >= 0 && !walked[size_t(a)] ? bit(a) : 0) | (b >= 0 && !walked[size_t(b)] ? bit(b) : 0);
      const int reader = fs.first_reader[s], holder = touched[s];
      if (reader >= 0 && holder >= 0 && walked[size_t(reader)] != walked[size_t(holder)] &&
          (walked[size_t(reader)] || !edit.slots_same))
        needs |= walked[size_t(reader)] ? bit(holder) : bit(reader);
    }
    if (needs) return {first, needs};
    for (int32_t u = first; u <= last; ++u) {
      if (stop && stop->load()) return {u, 0};
      uint64_t differ = 0;
      for (int k = 0; k < n; ++k)
        if (!walked[size_t(k)] && !same_carry(fs.at(u, k).before, old_fs.at(u, k).before,
                                               edit.changed_patterns))
          differ |= uint64_t(1) << k;
      if (differ) return {u, differ};
      e.frame_time = steady_frame_time(u);
      start_walk_clock(e);
      for (const auto& [a, z] : runs) {
        hand_run_start(e, fs, u, a, z, notes_before);
        e.cursor = plan.segments[size_t(a)].start;
        walk_records(e, plan.segments[size_t(z - 1)].end);
      }
      if (next_stop < stops.size() && stops[next_stop] == u + 1) {
        ++next_stop;
        auto o = std::make_shared<TrackOverlay>();
        o->next_tick = u + 1;
        o->walked = walked_bits;
        for (const auto& [a, z] : runs) {
          const size_t lo = plan.segments[size_t(a)].start, hi = plan.segments[size_t(z - 1)].end;
          o->stream.push_back({lo, std::vector<uint8_t>(e.stream.data + lo, e.stream.data + hi)});
        }
        for (int k : edit.tracks) {
          if (k >= kTrackBuffers) continue;
          TrackOverlay::Track t{k, tables_of(e, k), {}};
          if (e.tick_buffers[k]) t.head.assign(e.tick_buffers[k], e.tick_buffers[k] + kTickBytes / 2);
          o->tracks.push_back(std::move(t));
        }
        for (int s = 0; s < kParamSlots; ++s) {
          // (The stretch ends at this state.)
          const int k = fs.last_touch[s] >= 0 ? fs.last_touch[s] : touched[s];
          if (k >= 0 && walked[size_t(k)])
            o->slots.push_back({s, std::vector<unsigned char>(slot_tail(e.slots[s]),
                                                               slot_tail(e.slots[s]) + kSlotTail)});
        }
        o->flags = walked[size_t(n - 1)] != 0;
        for (int s = 0; s < kSlotCount; ++s) o->active[s] = e.slots[s].active;
        // The note data as the tick leaves it (the walked tracks' engine
        // holds only what they built), built on this engine, which then
        // gets its own back.
        const WalkCarry& end = fs.ends[size_t(u - first)];
        NoteData own;
        own.take(e);
        const uint8_t active = e.slots[kNoteSlot].active;
        put_note_data(e, end, notes_before);
        o->notes.take(e);
        own.put(e);
        e.slots[kNoteSlot].active = active;
        o->rng = end.rng;
        o->tempo = end.tempo;
        o->patterns = end.patterns;
        keep(std::move(o));
      }
    }
    for (int s = 0; s < kParamSlots; ++s)
      if (fs.last_touch[s] >= 0) touched[s] = fs.last_touch[s];
    carry = fs.ends.back();
    old_carry = old_fs.ends.back();
    if (plan.prefix_tempo) carry.tempo = old_carry.tempo = *plan.prefix_tempo;
    first = last + 1;
  }
  return {to, 0};
}

}  // namespace fx

namespace fx {

EditWalkEnd walk_edit(Engine& e, TrackEdit edit, std::span<const uint8_t> before, int32_t from,
                      int32_t to, std::span<const int32_t> stops,
                      const std::function<void(std::shared_ptr<const TrackOverlay>)>& keep,
                      const std::function<void(int32_t tick, Engine& e)>& put_old, int widenings,
                      const std::atomic<bool>* stop) {
  const int tracks = count_tracks(before);
  std::shared_ptr<const TrackOverlay> last;  // the latest state kept
  for (;;) {
    const EditWalkEnd end = walk_track_edit(
        e, edit, before, from, to, stops,
        [&](std::shared_ptr<const TrackOverlay> o) {
          last = o;
          keep(std::move(o));
        },
        stop);
    if (!end.needs || !last || widenings-- == 0 || (stop && stop->load())) return end;
    edit.widen(end.needs);
    if (int(edit.tracks.size()) >= tracks) return end;
    // From the last state kept, now with the others' states as they are.
    from = last->next_tick;
    put_old(from, e);
    apply_overlay(e, *last);
    while (!stops.empty() && stops.front() <= from) stops = stops.subspan(1);
  }
}

}  // namespace fx
