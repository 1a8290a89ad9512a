#include "playback/track_foresight.h"

#include <algorithm>
#include <array>
#include <bit>

#include "arith/shared.h"

namespace fx {

namespace {

SlotUse slot_use(const Engine& e, size_t from, size_t to) {
  SlotUse u;
  uint32_t whole_playing = 0, whole_idle = 0;  // so far
  bool devices = false, trusted = true;
  size_t device = 0;               // the device whose children these are
  size_t first_device[kParamSlots];  // the first that drives each slot
  std::fill(std::begin(first_device), std::end(first_device), SIZE_MAX);
  for (size_t pos = from; pos < to; pos = next_record(e, pos)) {
    const uint8_t op = opcode_at(e, pos);
    if (op == kTerminator || op == kEndMarker) break;
    const RegistryEntry& r = e.registry[op];
    if (!r.handler || r.length == 0) break;
    const uint8_t* p = e.stream.data + pos;
    if (op == kPattern) {
      // A pattern after a device may start playing after envelopes that
      // did not run: their writes are not certain.
      if (devices) trusted = false;
      continue;
    }
    if (op != kEnvelope && op != kModulation) {
      if (r.handler != handle_empty && op != kTrack && op != kMixer) {
        devices = true;
        device = pos;
      }
      continue;
    }
    const uint8_t target = p[op == kEnvelope ? envelope_rec::target : modulation_rec::target];
    if (target >= kParamSlots) continue;
    const uint32_t bit = 1u << target;
    const bool first = first_device[target] == SIZE_MAX || first_device[target] == device;
    if (first_device[target] == SIZE_MAX) first_device[target] = device;
    u.touches |= bit;
    if (op == kModulation) u.touches_dead |= bit;
    if (op == kEnvelope) {
      const uint8_t channel = p[envelope_rec::channel];
      const bool replaces = combine_index(p[envelope_rec::merge_op]) == 0;
      const bool whole = channel == 0 && replaces;
      if (!whole && !(whole_playing & bit)) {
        // A first read of the first device's: coverable while every one of
        // its envelopes on the slot drives one channel and replaces.
        const bool coverable = replaces && first && (!(u.reads_playing & bit) || (u.by_channel & bit));
        if (coverable) {
          u.by_channel |= bit;
          u.channels[target].set(channel);
        } else {
          u.by_channel &= ~bit;
        }
        u.reads_playing |= bit;
      }
      // Without a playing pattern it turns the slot on, values as they are.
      if (!(whole_idle & bit)) u.reads_idle |= bit;
      if (whole && trusted) whole_playing |= bit;
    } else {
      // What the handler fills (the sources it refuses leave the slot as it
      // is, and off; the unknown kinds turn it on as it is).
      const uint8_t type = p[modulation_rec::source_type];
      const uint8_t index = p[modulation_rec::source_index];
      const bool whole = (type == 0 && index < kTrackSlots && e.tick_buffers[index]) ||
                         (type == 1 && index < 5) || type == 2 || type == 3;
      if (type > 3) {
        if (!(whole_playing & bit)) {
          u.reads_playing |= bit;
          u.by_channel &= ~bit;
        }
        if (!(whole_idle & bit)) u.reads_idle |= bit;
        if (!(u.whole_dead & bit)) u.reads_dead |= bit;
      }
      if (whole) {
        whole_playing |= bit;
        whole_idle |= bit;
        u.whole_dead |= bit;
      }
    }
  }
  u.whole_playing = trusted ? whole_playing : whole_idle;
  u.whole_idle = whole_idle;
  if (!trusted) {
    u.reads_playing = u.reads_idle;
    u.by_channel = 0;
  }
  return u;
}

PatternChannels pattern_channels(const Engine& e, size_t self) {
  PatternChannels c;
  c.opens_with_note = opens_with_note(e, self);
  bool note = false;
  for (size_t pos = self + e.registry[kPattern].length; opcode_at(e, pos) == kRow;
       pos += e.registry[kRow].length) {
    const uint8_t n = e.stream.data[pos + row_rec::note];
    if (n == 255 && !note) c.release_first = true;
    if (n == 0 || n == 255) continue;
    note = true;
    c.rows.set(e.stream.data[pos + row_rec::channel]);
  }
  return c;
}

// A modulation record that reads the note arrays: a note parameter, the
// channel or the note's period, into a parameter slot.
bool reads_note_arrays(const uint8_t* m) {
  if (m[modulation_rec::target] >= kParamSlots) return false;
  const uint8_t type = m[modulation_rec::source_type];
  return (type == 1 && m[modulation_rec::source_index] < 5) || type == 2 || type == 3;
}

// The generator's state after n draws from s.
uint32_t after_draws(uint32_t s, int n) {
  static const auto steps = [] {
    std::array<GeneratorSteps, kFrames + 1> t{};
    for (int i = 0; i <= kFrames; ++i) t[size_t(i)] = generator_steps(i);
    return t;
  }();
  const GeneratorSteps g = steps[size_t(n)];
  return s * g.a + g.c;
}

// The note arrays after a build: a build of every frame starts them afresh,
// one of a part of the tick lies over those before.
void add_build(WalkCarry& c, const NoteBuild& b, bool* lost) {
  if (b.begin == 0 && b.end == kFrames) c.builds = 0;
  if (c.builds == WalkCarry::kBuilds) {
    *lost = true;
    c.builds = 0;
  }
  c.build[c.builds++] = b;
}

}  // namespace

TrackPlan make_track_plan(const Engine& e, size_t resume) {
  TrackPlan plan;
  plan.resume = resume;
  size_t pos = resume;
  bool in_tracks = false;
  bool quiet_prefix = true;
  bool under_pattern = false;
  for (;; pos = next_record(e, pos)) {
    const uint8_t op = opcode_at(e, pos);
    if (op == kTerminator || op == kEndMarker || op == kMixer) break;
    const RegistryEntry& r = e.registry[op];
    if (!r.handler || r.length == 0) return plan;
    if (op == kStartMarker && in_tracks) return plan;
    // The generator is foreseen through the oscillator's and the delay's
    // use of it; a kind that draws otherwise would need its own rule.
    if (kind_has(op, kDraws) && op != kOscillator && op != kDelay) return plan;
    const uint8_t* p = e.stream.data + pos;
    if (!in_tracks && op != kTrack) {
      if (op == kTempo) plan.prefix_tempo = load<int16_t>(p + tempo_rec::tempo);
      else if (op != kStartMarker && r.handler != handle_empty) quiet_prefix = false;
      continue;
    }
    if (op == kTrack) {
      if (!in_tracks) plan.first_track = pos;
      in_tracks = true;
      if (!plan.segments.empty()) plan.segments.back().end = pos;
      Segment s;
      s.start = pos;
      s.solo = p[track_rec::solo] != 0 ? 1 : 0;
      plan.segments.push_back(std::move(s));
      continue;
    }
    Segment& s = plan.segments.back();
    // An envelope under a pattern runs only where that pattern plays, after
    // it built the note data.
    if (r.level <= e.registry[kPattern].level) under_pattern = op == kPattern;
    if (op == kTempo) s.events.push_back({TrackEvent::tempo, false, pos, {}});
    if (op == kPattern) s.events.push_back({TrackEvent::pattern, false, pos, pattern_channels(e, pos)});
    if (op == kOscillator) s.events.push_back({TrackEvent::oscillator, false, pos, {}});
    if (op == kDelay) s.events.push_back({TrackEvent::delay, false, pos, {}});
    if (op == kEnvelope && !under_pattern && (p[envelope_rec::note_relative] != 0 || p[envelope_rec::channel] != 0))
      s.events.push_back({TrackEvent::note_table, false, pos, {}});
    if (op == kModulation) {
      if (reads_note_arrays(p)) s.events.push_back({TrackEvent::note_reader, false, pos, {}});
      const int reader = int(plan.segments.size()) - 1;
      const int source = p[modulation_rec::source_index];
      if (p[modulation_rec::source_type] == 0 && source != reader && source < kTrackBuffers) {
        // Recorded once the number of tracks is known.
        s.after.push_back(source);
      }
    }
  }
  if (!in_tracks) return plan;
  plan.segments.back().end = pos;
  plan.suffix = pos;

  // The opening of each track: its patterns before the first record that
  // does something (a pattern that does not play steps over its rows,
  // envelopes and points).
  for (Segment& s : plan.segments) {
    size_t q = next_record(e, s.start);
    for (;;) {
      const uint8_t o = opcode_at(e, q);
      const RegistryEntry& k = e.registry[o];
      if (o == kPattern) {
        for (TrackEvent& v : s.events)
          if (v.pos == q) v.opening = true;
        q = next_record(e, q);
        for (uint8_t c = opcode_at(e, q); c == kRow || c == kEnvelope || c == kPoint;
             c = opcode_at(e, q))
          q = next_record(e, q);
        continue;
      }
      if (o != kTempo && (k.handler != handle_empty || k.length == 0 || o == kTerminator ||
                          o == kEndMarker))
        break;
      q = next_record(e, q);
    }
    for (const TrackEvent& v : s.events)
      if (v.kind == TrackEvent::pattern && !v.opening) s.late_pattern = true;
  }

  // The records from the mixer on: nothing but the mixer and the end.
  bool quiet_suffix = true;
  for (size_t q = pos;; q = next_record(e, q)) {
    const uint8_t op = opcode_at(e, q);
    if (op == kTerminator || op == kEndMarker) break;
    const RegistryEntry& r = e.registry[op];
    if (r.length == 0) break;
    if (op != kMixer && r.handler != handle_empty) quiet_suffix = false;
  }
  plan.quiet_ends = quiet_prefix && quiet_suffix;

  // Each pair of tracks joined by a modulation: the later waits for the
  // earlier, whichever of them reads the other.
  const int n = int(plan.segments.size());
  std::vector<std::vector<int>> after(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k)
    for (int j : plan.segments[size_t(k)].after) {
      if (j >= n) continue;
      after[size_t(std::max(j, k))].push_back(std::min(j, k));
    }
  for (int k = 0; k < n; ++k) {
    auto& a = after[size_t(k)];
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    plan.segments[size_t(k)].after = std::move(a);
  }
  // A track reading the song buffer reads what the mixer of an earlier walk
  // wrote.
  for (size_t q = plan.first_track; q < plan.suffix; q = next_record(e, q))
    if (opcode_at(e, q) == kModulation && e.stream.data[q + modulation_rec::source_type] == 0 &&
        e.stream.data[q + modulation_rec::source_index] >= kTrackBuffers)
      plan.reads_song = true;
  for (Segment& g : plan.segments) g.slots = slot_use(e, g.start, g.end);
  plan.valid = n >= 2;
  return plan;
}

NoteCarry note_carry(const Slot& notes) {
  NoteCarry c;
  for (int i = 0; i < 2; ++i) {
    for (int q = 0; q < 4; ++q) c.param[i][q] = notes.points[i].param[q];
    c.channel[i] = notes.points[i].channel;
  }
  return c;
}

void put_note_carry(Slot& notes, const NoteCarry& c) {
  for (int i = 0; i < 2; ++i) {
    for (int q = 0; q < 4; ++q) notes.points[i].param[q] = c.param[i][q];
    notes.points[i].channel = c.channel[i];
  }
}

PatternState pattern_state(const Engine& e) {
  return {e.pattern_seen, e.current_pattern, e.current_rpm, e.current_length};
}

void put_pattern_state(Engine& e, const PatternState& p) {
  e.pattern_seen = p.pattern_seen;
  e.current_pattern = p.current_pattern;
  e.current_rpm = p.current_rpm;
  e.current_length = p.current_length;
}

WalkCarry walk_carry(const Engine& e) {
  WalkCarry c;
  c.tempo = e.tempo;
  c.patterns = pattern_state(e);
  c.carry = note_carry(e.slots[kNoteSlot]);
  std::copy(std::begin(e.solo), std::end(e.solo), c.solo);
  std::copy(std::begin(e.live), std::end(e.live), c.live);
  c.rng = e.rng_state;
  return c;
}

TrackState tables_of(const Engine& e, int k) {
  TrackState t{e.live[k], e.track_volume[k], e.parted[k], e.track_pan[k], e.track_end[k], {}};
  std::copy(std::begin(e.part_cut[k]), std::end(e.part_cut[k]), t.part_cut);
  return t;
}

void put_tables(Engine& e, int k, const TrackState& t) {
  e.live[k] = t.live;
  e.track_volume[k] = t.volume;
  e.parted[k] = t.parted;
  e.track_pan[k] = t.pan;
  e.track_end[k] = t.end;
  std::copy(std::begin(t.part_cut), std::end(t.part_cut), e.part_cut[k]);
}

void NoteData::take(const Engine& e) {
  const Slot& n = e.slots[kNoteSlot];
  points.assign(n.points, n.points + std::clamp(std::max(n.count, 2), 0, kBreakpointCount));
  count = n.count;
  read_op = n.read_op;
  for (int s = kNoteSlot; s <= kChannelSlot; ++s)
    std::copy(std::begin(e.slots[s].values), std::end(e.slots[s].values), values[s - kNoteSlot]);
}

void NoteData::put(Engine& e) const {
  Slot& n = e.slots[kNoteSlot];
  std::copy(points.begin(), points.end(), n.points);
  n.count = count;
  n.read_op = read_op;
  for (int s = kNoteSlot; s <= kChannelSlot; ++s)
    std::copy(std::begin(values[s - kNoteSlot]), std::end(values[s - kNoteSlot]), e.slots[s].values);
}

void copy_notes(Engine& to, const Engine& from) {
  NoteData d;
  d.take(from);
  d.put(to);
}

NoteArrays note_arrays(const Engine& e) {
  NoteArrays a;
  for (int s = kNoteSlot; s <= kChannelSlot; ++s) a[size_t(s - kNoteSlot)] = e.slots[s].values;
  return a;
}

void put_note_data(Engine& e, const WalkCarry& c, const NoteArrays& before) {
  const bool fresh = c.builds > 0 && c.build[0].begin == 0 && c.build[0].end == kFrames;
  if (!fresh)
    for (int s = kNoteSlot; s <= kChannelSlot; ++s) {
      const float* from = before[size_t(s - kNoteSlot)];
      if (from != e.slots[s].values) std::copy(from, from + kFrames, e.slots[s].values);
    }
  for (int i = 0; i < c.builds; ++i) {
    const NoteBuild& b = c.build[i];
    put_note_carry(e.slots[kNoteSlot], b.carry);
    build_note_data(e, b.pattern, b.tick, b.play, b.begin, b.end);
  }
}

void hand_run_start(Engine& e, const Foresight& fs, int32_t u, int first, int last,
                    const NoteArrays& before) {
  const WalkCarry& c = fs.at(u, first).before;
  e.master = 0;
  e.current_track = first - 1;
  e.tempo = c.tempo;
  std::copy(std::begin(c.solo), std::end(c.solo), e.solo);
  put_pattern_state(e, c.patterns);
  e.rng_state = c.rng;
  e.error = WalkError{};
  // A build of parts of the tick lies over the notes from before it: a later
  // track of the run still reads those in the other frames.
  bool reads = false;
  for (int k = first; k < last && !reads; ++k) {
    const TrackTick& t = fs.at(u, k);
    reads = t.reads_notes;
    if (!t.builds) continue;
    const WalkCarry& after = k + 1 < fs.tracks ? fs.at(u, k + 1).before : fs.ends[size_t(u - fs.first)];
    const NoteBuild& b = after.build[0];
    if (after.builds > 0 && b.tick == u && b.track == k && b.begin == 0 && b.end == kFrames) break;
  }
  if (reads) put_note_data(e, c, before);
  else put_note_carry(e.slots[kNoteSlot], c.carry);
}

void foresee(const TrackPlan& plan, const Engine& e, int32_t first, int32_t last,
             const WalkCarry& start, bool across, Foresight* out) {
  const int n = int(plan.segments.size());
  const int32_t ticks = last - first + 1;
  out->first = first;
  out->last = last;
  out->tracks = n;
  out->ticks.assign(size_t(ticks) * size_t(n), TrackTick{});
  out->ends.assign(size_t(ticks), WalkCarry{});
  out->cuts.assign(size_t(n), 1);
  out->cuts[0] = 0;
  out->lost = false;
  std::fill(std::begin(out->last_touch), std::end(out->last_touch), -1);
  std::fill(std::begin(out->first_reader), std::end(out->first_reader), -1);

  // Runs must not be cut inside (a, b].
  auto tie = [&](int a, int b) {
    for (int i = a + 1; i <= b; ++i) out->cuts[size_t(i)] = 0;
  };
  // Each parameter slot's state: the tracks that took part in it since the
  // last one that wrote it whole (or since the window began: the first of
  // them then reads the state from before the window).
  struct Chain {
    bool empty = true;
    int lo = 0, hi = 0;
    uint64_t members = 0;
  };
  Chain chain[kParamSlots];
  auto bit = [](int k) { return k < 64 ? uint64_t(1) << k : 0; };

  WalkCarry c = start;
  const uint8_t* stream = e.stream.data;
  bool notes_lost = false;
  for (int32_t u = first; u <= last; ++u) {
    // The mixer, then the records before the first track.
    if (u > first && plan.prefix_tempo) c.tempo = *plan.prefix_tempo;
    for (int k = 0; k < n; ++k) {
      const Segment& s = plan.segments[size_t(k)];
      TrackTick& t = out->ticks[size_t(u - first) * size_t(n) + size_t(k)];
      t.before = c;
      // The track record, once a tick.
      c.patterns.pattern_seen = 0;
      if (keeps_solo(k, e.track_count)) c.solo[k] = s.solo;
      const bool in_table = k < kTrackBuffers;
      // A pattern that opens the track and starts to play inside the tick
      // takes the track over from its frame: the records run again there,
      // from what the track found.
      const PatternState found = c.patterns;
      const int16_t found_tempo = c.tempo;
      const size_t records = next_record(e, s.start);
      bool every_part_plays = true;
      std::bitset<256> channels;  // that the track's note tables carry
      for (int32_t begin = 0, end = in_table ? track_takeover(e, records, found_tempo, u, 0) : kFrames;;) {
        c.patterns = found;
        c.tempo = found_tempo;
        // Where the devices find a pattern and a live track.
        auto devices_run = [&] {
          const size_t p = c.patterns.current_pattern;
          return p != kNoPattern && p < kStreamSize && in_table && u >= 0 && c.live[k];
        };
        bool decided = false, playing = false, built = false;
        for (const TrackEvent& v : s.events) {
          const uint8_t* r = stream + v.pos;
          switch (v.kind) {
            case TrackEvent::tempo:
              c.tempo = load<int16_t>(r + tempo_rec::tempo);
              break;
            case TrackEvent::pattern: {
              if (!c.patterns.pattern_seen) {
                c.patterns.pattern_seen = 1;
                c.patterns.current_pattern = kNoPattern;
              }
              if (!in_table) break;
              PatternPlay play;
              const PatternTick decision = pattern_tick(e, v.pos, c.tempo, u, begin, &play);
              if (v.opening && !decided && decision != PatternTick::skips) {
                decided = true;
                playing = decision == PatternTick::plays;
              }
              if (decision != PatternTick::plays) break;
              add_build(c, NoteBuild{u, v.pos, play, c.carry, begin, end, k}, &notes_lost);
              channels |= v.channels.rows;
              if (!v.channels.opens_with_note) {
                channels.set(uint8_t(uint32_t(c.carry.channel[0])));
                channels.set(uint8_t(uint32_t(c.carry.channel[1])));
                if (v.channels.release_first) channels.set(0);
              } else {
                // Events 0 and 1 are the first row's note and its note-off.
                const uint8_t* row = r + e.registry[kPattern].length;
                for (int i = 0; i < 2; ++i) {
                  for (int q = 0; q < 4; ++q) c.carry.param[i][q] = float(row[row_rec::param1 + q]);
                  c.carry.channel[i] = row[row_rec::channel];
                }
              }
              c.patterns = PatternState{1, v.pos, float(play.rpm), play.length};
              c.live[k] = 1;
              built = t.builds = true;
              break;
            }
            case TrackEvent::note_reader:
              // The part's frames hold the notes of the tracks before
              // until a pattern of this part builds them.
              if (!built) t.reads_notes = true;
              break;
            case TrackEvent::note_table:
              // It runs on the pattern a track before left current (none of
              // its own seen yet) and reads that track's notes; the event
              // table as it stood before the foresight is not handed to a
              // run.
              if (built || c.patterns.pattern_seen || !devices_run()) break;
              t.reads_notes = true;
              if (c.builds == 0 && r[envelope_rec::note_relative] != 0) notes_lost = true;
              break;
            case TrackEvent::oscillator: {
              if (!devices_run()) break;
              // Its pattern's start frame restarts the generator at 0; noise
              // draws once per frame of the part.
              const int64_t from = int64_t(u) * kFrames + begin;
              const int64_t at = load<int32_t>(stream + c.patterns.current_pattern + pattern_rec::start_frame);
              const int frames = end - begin;
              const int reset = at >= from && at < from + frames ? int(at - from) : -1;
              if (r[oscillator_rec::waveform] == 1) {
                c.rng = reset >= 0 ? after_draws(0, frames - reset) : after_draws(c.rng, frames);
              } else if (reset >= 0) {
                c.rng = 0;
              }
              break;
            }
            case TrackEvent::delay:
              if (!devices_run() || r[delay_rec::bypass] != 0) break;
              // Reseeded with the tick, then a draw per frame up to the
              // part's end.
              c.rng = after_draws(uint32_t(u), end);
              break;
          }
        }
        every_part_plays = every_part_plays && playing;
        if (end == kFrames) break;
        begin = end;
        end = track_takeover(e, records, found_tempo, u, begin);
      }
      t.playing = every_part_plays;

      // The parameter slots it reads from before it tie it to the run that
      // holds them.
      const SlotUse& use = s.slots;
      t.dead = !t.playing && !t.builds && !(in_table && t.before.live[k]);
      uint32_t reads = t.playing ? use.reads_playing : t.dead ? use.reads_dead : use.reads_idle;
      uint32_t whole = t.playing ? use.whole_playing : t.dead ? use.whole_dead : use.whole_idle;
      // Envelopes that each drive one channel write the slot whole where
      // they drive every channel the track's notes carry.
      if (t.playing && !s.late_pattern)
        for (uint32_t m = use.by_channel; m; m &= m - 1) {
          const int slot = std::countr_zero(m);
          if ((channels & ~use.channels[slot]).none()) {
            reads &= ~(1u << slot);
            whole |= 1u << slot;
          }
        }
      const uint32_t touches = t.dead ? use.touches_dead : use.touches;
      for (uint32_t m = reads | (touches & ~whole); m; m &= m - 1) {
        const int slot = std::countr_zero(m);
        Chain& h = chain[slot];
        if (h.empty) {
          h = Chain{false, k, k, 0};
          if (out->first_reader[slot] < 0) out->first_reader[slot] = k;
        }
        t.reads_slots_of |= h.members & ~bit(k);
        h.lo = std::min(h.lo, k);
        h.hi = std::max(h.hi, k);
        h.members |= bit(k);
        tie(h.lo, h.hi);
      }
      for (uint32_t m = whole; m; m &= m - 1) chain[std::countr_zero(m)] = Chain{false, k, k, bit(k)};
      for (uint32_t m = touches; m; m &= m - 1) out->last_touch[std::countr_zero(m)] = k;
      // Over a window of ticks the tick buffers a track reads are those of
      // its own run.
      if (across)
        for (int j : s.after) tie(j, k);
    }
    out->ends[size_t(u - first)] = c;
  }
  // More builds of parts of ticks than a carry holds: the window walks as
  // one.
  if (notes_lost) {
    std::fill(out->cuts.begin(), out->cuts.end(), 0);
    out->lost = true;
  }
}

}  // namespace fx
