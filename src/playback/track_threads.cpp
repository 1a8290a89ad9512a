#include "playback/track_threads.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/steady_walk.h"
#include "kinds/pattern/opening.h"
#include "arith/shared.h"
#include "engine/engine.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fx {

// One named part of the playback state, from one engine to another.
template <class Part>
void copy_part(Engine& to, const Engine& from) {
  static_cast<Part&>(to) = static_cast<const Part&>(from);
}

namespace {

inline void pause() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

// Where the threads sleep. The standard library's atomic wait here can miss
// a wake-up (a notify that finds no waiter registered yet while the waiter
// is about to sleep), which left a walk asleep for good; a condition
// variable checked under its mutex cannot.
struct Bell {
  std::mutex mutex;
  std::condition_variable cv;
  // After the store that the sleepers wait for.
  void ring() {
    { std::lock_guard<std::mutex> lock(mutex); }
    cv.notify_all();
  }
  template <class Ready>
  void sleep_until(Ready ready) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, ready);
  }
};

// Waits until `flag` holds `value`: a tick's work on a track is a fraction
// of a millisecond, so first spinning, then giving the core away, then
// sleeping.
void await(Bell& bell, const std::atomic<uint32_t>& flag, uint32_t value) {
  for (int spin = 0; flag.load(std::memory_order_acquire) != value; ++spin) {
    if (spin < 2048) {
      pause();
    } else if (spin < 2048 + 256) {
      std::this_thread::yield();
    } else {
      bell.sleep_until([&] { return flag.load(std::memory_order_acquire) == value; });
    }
  }
}

// How a track's records use the parameter slots' values (a bit per slot),
// as far as the records tell: what a record reads of the values the slot
// held before the track (an envelope that drives one channel's frames only
// keeps the others', one that merges combines with them; a modulation record
// of an unknown source turns the slot on as it is), what it writes whole,
// and what it touches at all. Envelopes only run where the track has a
// playing pattern; modulation records always run.
struct SlotUse {
  uint32_t reads_playing = 0, reads_idle = 0;  // with and without a playing pattern
  uint32_t whole_playing = 0, whole_idle = 0;
  uint32_t touches = 0;
};

SlotUse slot_use(const Engine& e, size_t from, size_t to) {
  SlotUse u;
  uint32_t whole_playing = 0, whole_idle = 0;  // so far
  bool devices = false, trusted = true;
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
      if (r.handler != handle_empty && op != kTrack && op != kMixer) devices = true;
      continue;
    }
    const uint8_t target = p[op == kEnvelope ? envelope_rec::target : modulation_rec::target];
    if (target >= kParamSlots) continue;
    const uint32_t bit = 1u << target;
    u.touches |= bit;
    if (op == kEnvelope) {
      const bool whole =
          p[envelope_rec::channel] == 0 && combine_index(p[envelope_rec::merge_op]) == 0;
      if (!whole && !(whole_playing & bit)) u.reads_playing |= bit;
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
        if (!(whole_playing & bit)) u.reads_playing |= bit;
        if (!(whole_idle & bit)) u.reads_idle |= bit;
      }
      if (whole) {
        whole_playing |= bit;
        whole_idle |= bit;
      }
    }
  }
  u.whole_playing = trusted ? whole_playing : whole_idle;
  u.whole_idle = whole_idle;
  if (!trusted) u.reads_playing = u.reads_idle;
  return u;
}

// One track of the walk: its records run from `start` to `end`.
struct Segment {
  size_t start = 0;  // the track record
  size_t end = 0;    // the next track record, the mixer or the end
  // The tempo the walk has set before the track, when a tempo record lies
  // between the resume point and it.
  std::optional<int16_t> tempo;
  // The patterns the track opens with (each with the tempo a tempo record
  // in the track sets before it), up to its first other record that does
  // something.
  struct Opening {
    size_t pattern;
    std::optional<int16_t> tempo;
  };
  std::vector<Opening> patterns;
  size_t opening_end = 0;      // the first record after them
  bool late_pattern = false;   // a pattern record further on
  // The records that reseed or draw from the generator (oscillators and
  // delays), in stream order.
  std::vector<size_t> generator_users;
  uint8_t solo = 0;  // the track record's solo flag
  // Earlier tracks this one reads the tick buffer of, or that read its own
  // before it clears it.
  std::vector<int> after;
  SlotUse slots;
};

struct Plan {
  bool valid = false;
  size_t resume = SIZE_MAX;  // the resume point it was made for
  size_t first_track = 0;
  size_t suffix = 0;  // the mixer (or the end of the walk)
  std::vector<Segment> segments;
};

// The records of a walk from `resume`, as the frame walk meets them. Tracks
// can render side by side when every record has a handler (an error stops
// the walk where it is met, which the plain walk reports) and no start
// marker lies among them.
Plan make_plan(const Engine& e, size_t resume) {
  Plan plan;
  plan.resume = resume;
  std::optional<int16_t> tempo;
  size_t pos = resume;
  bool in_tracks = false;
  for (;; pos = next_record(e, pos)) {
    const uint8_t op = opcode_at(e, pos);
    if (op == kTerminator || op == kEndMarker || op == kMixer) break;
    const RegistryEntry& r = e.registry[op];
    if (!r.handler || r.length == 0) return plan;
    if (op == kStartMarker && in_tracks) return plan;
    if (op == kTempo) tempo = load<int16_t>(e.stream.data + pos + tempo_rec::tempo);
    if (op == kTrack) {
      if (!in_tracks) plan.first_track = pos;
      in_tracks = true;
      if (!plan.segments.empty()) plan.segments.back().end = pos;
      Segment s;
      s.start = pos;
      s.tempo = tempo;
      s.solo = e.stream.data[pos + track_rec::solo] != 0 ? 1 : 0;
      // The patterns it opens with, each with the children a pattern that
      // does not play steps over.
      std::optional<int16_t> inner;
      for (size_t q = next_record(e, pos);;) {
        const uint8_t o = opcode_at(e, q);
        const RegistryEntry& k = e.registry[o];
        if (o == kTempo) {
          inner = load<int16_t>(e.stream.data + q + tempo_rec::tempo);
        } else if (o == kPattern) {
          s.patterns.push_back({q, inner});
          q = next_record(e, q);
          for (uint8_t c = opcode_at(e, q); c == kRow || c == kEnvelope || c == kPoint;
               c = opcode_at(e, q))
            q = next_record(e, q);
          continue;
        } else if (k.handler != handle_empty || k.length == 0 || o == kTerminator ||
                   o == kEndMarker) {
          s.opening_end = q;
          break;
        }
        q = next_record(e, q);
      }
      plan.segments.push_back(std::move(s));
    }
    if (op == kPattern && in_tracks && pos >= plan.segments.back().opening_end)
      plan.segments.back().late_pattern = true;
    if (kind_has(op, kDraws) && in_tracks)
      plan.segments.back().generator_users.push_back(pos);
    if (op == kModulation && in_tracks) {
      const uint8_t* m = e.stream.data + pos;
      const int reader = int(plan.segments.size()) - 1;
      const int source = m[modulation_rec::source_index];
      if (m[modulation_rec::source_type] == 0 && source != reader && source < kTrackBuffers) {
        // Recorded once the number of tracks is known.
        plan.segments.back().after.push_back(source);
      }
    }
  }
  if (!in_tracks) return plan;
  plan.segments.back().end = pos;
  plan.suffix = pos;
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
    std::sort(after[size_t(k)].begin(), after[size_t(k)].end());
    after[size_t(k)].erase(std::unique(after[size_t(k)].begin(), after[size_t(k)].end()),
                           after[size_t(k)].end());
    plan.segments[size_t(k)].after = std::move(after[size_t(k)]);
  }
  for (Segment& g : plan.segments) g.slots = slot_use(e, g.start, g.end);
  plan.valid = n >= 2;
  return plan;
}

}  // namespace

struct TrackThreads::Impl {
  // A run of consecutive tracks that renders on one thread in stream order.
  struct Group {
    int first = 0, last = 0;  // segments first .. last - 1
    int engine = 0;  // the worker whose engine ran it (the first group: e's own)
    std::vector<int> after;   // groups to wait for before it starts
    int16_t tempo = 0;
    uint8_t solo[kTrackSlots] = {};
    // What it leaves of the generator, as known before it runs: nothing
    // (the state passes through), a state of its own, or not known.
    enum class Leaves : uint8_t { input, state, unknown } leaves = Leaves::unknown;
    uint32_t leaves_state = 0;
    // Set by the thread that ran it.
    bool drew = false;  // the generator's state at its end is its own
    uint32_t rng_state = 0;
  };
  struct Worker {
    std::unique_ptr<Engine> engine;
    std::thread thread;
    int index = 0;
    int group = -1;  // running now
    std::atomic<uint32_t> finished{0};  // the last tick it ran its groups of
  };

  Engine& main;
  int count;
  Plan plan;
  bool stale = true;
  std::vector<Group> groups;
  std::vector<int> group_of;  // by segment
  // How a track's opening patterns play from a frame of this tick: all
  // step over their children (and no pattern follows: the track has no
  // current pattern), one plays (and builds its note data from its own rows
  // alone), or something else.
  enum class Open : uint8_t { unknown, skips, plays, plays_fresh };
  static bool plays(Open o) { return o == Open::plays || o == Open::plays_fresh; }
  // How they play over the tick, which a pattern that takes the track over
  // inside it works in parts: in the first part, in the last, and whether
  // a pattern plays in every part.
  struct TrackOpen {
    Open first = Open::unknown, last = Open::unknown;
    bool always = false;
  };
  std::vector<TrackOpen> opens;  // by segment
  std::vector<uint8_t> starts;  // by segment: it starts a group
  int last_touch[kParamSlots];  // the last track whose records touch the slot
  std::unique_ptr<std::atomic<uint32_t>[]> done;
  size_t done_size = 0;
  std::unique_ptr<Worker[]> workers;  // [0]: the calling thread's spare engine
  std::atomic<uint32_t> epoch{0};
  std::atomic<int> next_group{1};  // the next group to take
  std::atomic<bool> stop{false};
  Bell bell;  // rung after every store to epoch, done and finished
  uint32_t main_rng_at_group_end = 0;

  Impl(Engine& e, int threads) : main(e), count(std::max(threads, 1)) {
    workers = std::make_unique<Worker[]>(size_t(count));
    for (int i = 0; i < count; ++i) {
      Worker& w = workers[size_t(i)];
      w.index = i;
      w.engine = make_engine();
      // Its stream, handlers and variant are the main engine's, copied in
      // before its first walk.
      Engine& we = *w.engine;
      we.envelope_jobs.ahead.later_tracks = false;
      we.rng_resolve = &resolve_rng;
    }
    for (int i = 1; i < count; ++i)
      workers[size_t(i)].thread = std::thread([this, i] { run(i); });
  }

  ~Impl() {
    stop.store(true, std::memory_order_release);
    epoch.fetch_add(1, std::memory_order_release);
    bell.ring();
    for (int i = 0; i < count; ++i)
      if (workers[size_t(i)].thread.joinable()) workers[size_t(i)].thread.join();
    main.envelope_jobs.ahead.later_tracks = true;
  }

  // The generator's state when the group on `we` first draws: the state the
  // latest group before it that set one left, or the tick's own.
  static void resolve_rng(Engine& we);

  uint32_t rng_at_start = 0;  // after the records before the first track

  // A delay reseeds with the tick and draws once per frame.
  static uint32_t delay_leaves(int32_t tick) {
    return uint32_t(tick) * kTickDraws.a + kTickDraws.c;
  }

  // What the group leaves of the generator, from its segments' devices: the
  // last device that touches it decides. In a track whose opening pattern
  // plays in the last part of the tick, a delay that is not bypassed always
  // runs there (its pattern is current and the track live), and leaves the
  // generator as a whole tick of it would.
  void predict(const Engine& e, Group& g) {
    for (int k = g.last; k-- > g.first;) {
      const Segment& s = plan.segments[size_t(k)];
      const Open o = opens[size_t(k)].last;
      // Without a current pattern no oscillator or delay runs.
      if (o == Open::skips) continue;
      for (size_t i = s.generator_users.size(); i-- > 0;) {
        const size_t pos = s.generator_users[i];
        if (o == Open::unknown || opcode_at(e, pos) != kDelay || e.tick < 0) return;
        if (e.stream.data[pos + delay_rec::bypass] != 0) continue;
        g.leaves = Group::Leaves::state;
        g.leaves_state = delay_leaves(e.tick);
        return;
      }
    }
    g.leaves = Group::Leaves::input;
  }

  uint32_t resolve_for(int g) {
    for (int h = g - 1; h >= 0; --h) {
      const Group& b = groups[size_t(h)];
      if (b.leaves == Group::Leaves::state) return b.leaves_state;
      if (b.leaves == Group::Leaves::input) continue;
      await(bell, done[size_t(h)], epoch.load(std::memory_order_relaxed));
      if (h == 0) return main_rng_at_group_end;
      if (b.drew) return b.rng_state;
    }
    return rng_at_start;
  }

  void run(int i) {
    uint32_t seen = 0;
    // A thread that found no group last tick (more threads than groups)
    // sleeps until woken instead of spinning a core away from the others.
    bool idle = false;
    for (;;) {
      for (int spin = idle ? 4096 + 256 : 0; epoch.load(std::memory_order_acquire) == seen;
           ++spin) {
        if (spin < 4096) {
          pause();
        } else if (spin < 4096 + 256) {
          std::this_thread::yield();
        } else {
          bell.sleep_until([&] { return epoch.load(std::memory_order_acquire) != seen; });
        }
      }
      if (stop.load(std::memory_order_acquire)) return;
      seen = epoch.load(std::memory_order_acquire);
      idle = run_groups(i, seen) == 0;
      workers[size_t(i)].finished.store(seen, std::memory_order_release);
      bell.ring();
    }
  }

  // Thread i's share of the tick: the first group on e itself for the
  // calling thread, then whichever group no thread has taken yet, in stream
  // order (a thread the system holds back delays only the group it took).
  int run_groups(int i, uint32_t tick_epoch) {
    int ran = 0;
    if (i == 0) {
      run_first_group();
      done[0].store(tick_epoch, std::memory_order_release);
      bell.ring();
    }
    for (;;) {
      const size_t g = size_t(next_group.fetch_add(1, std::memory_order_relaxed));
      if (g >= groups.size()) break;
      groups[g].engine = i;
      run_group(workers[size_t(i)], int(g), tick_epoch);
      done[g].store(tick_epoch, std::memory_order_release);
      bell.ring();
      ++ran;
    }
    return ran;
  }

  void run_first_group() {
    // On the engine itself, which holds what the walk so far has left.
    const Group& g = groups[0];
    main.cursor = plan.segments[size_t(g.first)].start;
    walk_records(main, plan.segments[size_t(g.last - 1)].end);
    main_rng_at_group_end = main.rng_state;
  }

  void run_group(Worker& w, int gi, uint32_t tick_epoch) {
    Group& g = groups[size_t(gi)];
    for (int h : g.after) await(bell, done[size_t(h)], tick_epoch);
    Engine& we = *w.engine;
    // The clock and the transport as the walk has them (a worker never runs
    // the frame walk, the only reader of the rebase flag and the walked
    // ticks).
    copy_part<SongClock>(we, main);
    copy_part<TransportState>(we, main);
    we.track_count = main.track_count;
    we.silenced = main.silenced;
    we.master = 0;
    we.current_track = g.first - 1;
    we.tempo = g.tempo;
    std::memcpy(we.solo, g.solo, sizeof we.solo);
    std::copy(std::begin(main.tick_buffers), std::end(main.tick_buffers), we.tick_buffers);
    for (int k = g.first; k < g.last && k < kTrackSlots; ++k) {
      we.live[k] = main.live[k];
      we.track_end[k] = main.track_end[k];
      we.track_pan[k] = main.track_pan[k];
      we.track_volume[k] = main.track_volume[k];
    }
    we.rng_unknown = true;
    w.group = gi;
    we.error = WalkError{};
    we.cursor = plan.segments[size_t(g.first)].start;
    walk_records(we, plan.segments[size_t(g.last - 1)].end);
    g.drew = !we.rng_unknown;
    g.rng_state = we.rng_state;
    we.rng_unknown = false;
    for (int k = g.first; k < g.last && k < kTrackSlots; ++k) {
      main.live[k] = we.live[k];
      main.track_end[k] = we.track_end[k];
      main.parted[k] = we.parted[k];
      std::copy(std::begin(we.part_cut[k]), std::end(we.part_cut[k]), main.part_cut[k]);
      main.track_pan[k] = we.track_pan[k];
      main.track_volume[k] = we.track_volume[k];
    }
  }

  void refresh(Engine& e) {
    if (stale || plan.resume != e.resume_point) {
      plan = make_plan(e, e.resume_point);
      stale = false;
      // The same handlers too (the plain definitions, if e runs them).
      for (int i = 0; i < count; ++i) {
        Engine& we = *workers[size_t(i)].engine;
        we.stream.borrow(e.stream);
        we.stream_length = e.stream_length;
        std::copy(std::begin(e.registry), std::end(e.registry), we.registry);
        we.isa = e.isa;
      }
      const size_t n = plan.segments.size();
      if (done_size < n) {
        done = std::make_unique<std::atomic<uint32_t>[]>(n);
        done_size = n;
      }
      for (size_t i = 0; i < done_size; ++i) done[i].store(epoch.load(), std::memory_order_relaxed);
      group_of.assign(n, 0);
    }
  }

  // How the track's opening patterns play from frame `at` of the tick: the
  // first that does not step over its children decides.
  static Open open_at(const Engine& e, const Segment& s, int16_t at_start, int32_t at) {
    for (const Segment::Opening& o : s.patterns) {
      PatternPlay play;
      const PatternTick t = pattern_tick(e, o.pattern, o.tempo ? *o.tempo : at_start, at, &play);
      if (t == PatternTick::skips) continue;
      return t != PatternTick::plays       ? Open::unknown
             : opens_with_note(e, o.pattern) ? Open::plays_fresh
                                             : Open::plays;
    }
    return s.late_pattern ? Open::unknown : Open::skips;
  }

  // The same over the parts of the tick, as the walk finds them.
  static TrackOpen track_open(const Engine& e, const Segment& s, int16_t at_start) {
    TrackOpen t;
    t.first = t.last = open_at(e, s, at_start, 0);
    t.always = plays(t.first);
    const size_t records = next_record(e, s.start);
    for (int32_t at = 0; t.first != Open::unknown;) {
      at = track_takeover(e, records, at_start, at);
      if (at == kFrames) break;
      t.last = open_at(e, s, at_start, at);
      if (t.last == Open::unknown) return TrackOpen{};
      t.always = t.always && plays(t.last);
    }
    return t;
  }

  // The groups of this tick: a track whose first record is a pattern that
  // plays and opens with a note row starts a group of its own.
  void make_groups(const Engine& e) {
    groups.clear();
    const int n = int(plan.segments.size());
    uint8_t solo[kTrackSlots];
    std::memcpy(solo, e.solo, sizeof solo);
    opens.assign(size_t(n), TrackOpen{});
    starts.assign(size_t(n), 0);
    std::fill(std::begin(last_touch), std::end(last_touch), -1);
    for (int k = 0; k < n; ++k) {
      const Segment& s = plan.segments[size_t(k)];
      const int16_t at_start = s.tempo ? *s.tempo : e.tempo;
      if (k < kTrackBuffers) opens[size_t(k)] = track_open(e, s, at_start);
      // A track whose first playing pattern builds its note data afresh
      // reads nothing of the note data the track before it left (its later
      // parts, if any, build on its own).
      starts[size_t(k)] = opens[size_t(k)].first == Open::plays_fresh;
    }
    // The slot values: a track that reads what an earlier one left, or
    // changes it without writing it whole, renders after the last track that
    // wrote it whole, on its thread (with none this tick, on the first
    // thread, which holds what the last walk left).
    int last_whole[kParamSlots];
    std::fill(std::begin(last_whole), std::end(last_whole), 0);
    for (int k = 0; k < n; ++k) {
      const SlotUse& u = plan.segments[size_t(k)].slots;
      // A part without a playing pattern reads what a track without one
      // does and writes no more (its envelopes do not run).
      const bool playing = opens[size_t(k)].always;
      const uint32_t reads = playing ? u.reads_playing : u.reads_idle;
      const uint32_t whole = playing ? u.whole_playing : u.whole_idle;
      const uint32_t joins = reads | (u.touches & ~whole);
      for (uint32_t m = joins; m; m &= m - 1) {
        const int slot = std::countr_zero(m);
        for (int i = last_whole[slot] + 1; i <= k; ++i) starts[size_t(i)] = 0;
      }
      for (uint32_t m = whole; m; m &= m - 1) last_whole[std::countr_zero(m)] = k;
      for (uint32_t m = u.touches; m; m &= m - 1) last_touch[size_t(std::countr_zero(m))] = k;
    }
    for (int k = 0; k < n; ++k) {
      const Segment& s = plan.segments[size_t(k)];
      const int16_t at_start = s.tempo ? *s.tempo : e.tempo;
      if (starts[size_t(k)] || k == 0) {
        if (!groups.empty()) groups.back().last = k;
        Group g;
        g.first = k;
        g.tempo = at_start;
        std::memcpy(g.solo, solo, sizeof solo);
        groups.push_back(std::move(g));
      }
      group_of[size_t(k)] = int(groups.size()) - 1;
      // The solo flag this track's record sets, as later tracks see it.
      if (k < e.track_count && k < kTrackBuffers) solo[k] = s.solo;
    }
    groups.back().last = n;
    for (Group& g : groups) predict(e, g);
    for (int k = 0; k < n; ++k)
      for (int j : plan.segments[size_t(k)].after) {
        const int a = group_of[size_t(j)], b = group_of[size_t(k)];
        if (a != b) groups[size_t(b)].after.push_back(a);
      }
  }

  // A slot's state from another engine; the breakpoints only where they
  // are read from one walk to the next (the note events' table).
  static void copy_slot(Slot& to, const Slot& from, bool points) {
    if (points) {
      const int n = std::clamp(std::max(from.count, 2), 0, kBreakpointCount);
      std::copy(from.points, from.points + n, to.points);
    }
    const auto* src = reinterpret_cast<const unsigned char*>(&from.count);
    auto* dst = reinterpret_cast<unsigned char*>(&to.count);
    std::memcpy(dst, src, sizeof(Slot) - offsetof(Slot, count));
  }

  bool walk(Engine& e) {
    refresh(e);
    if (count == 1 || !plan.valid) return walk_records(e, SIZE_MAX);
    // The records before the first track, as one walk runs them.
    if (!walk_records(e, plan.first_track)) return false;
    rng_at_start = e.rng_state;
    make_groups(e);
    // One thread's walk may take the later tracks' envelopes ahead; while
    // other threads run them it must not.
    e.envelope_jobs.ahead.later_tracks = groups.size() == 1;
    if (groups.size() == 1) return walk_records(e, SIZE_MAX);

    next_group.store(1, std::memory_order_relaxed);
    const uint32_t tick_epoch = epoch.fetch_add(1, std::memory_order_acq_rel) + 1;
    bell.ring();
    run_groups(0, tick_epoch);
    for (size_t g = 0; g < groups.size(); ++g) await(bell, done[g], tick_epoch);
    for (int i = 1; i < count; ++i) await(bell, workers[size_t(i)].finished, tick_epoch);

    // The solo flags the other groups' track records set (the first
    // group's are set already; the walk reads them from the next track on,
    // which the groups were given ahead). The first walk, which knows no
    // track count yet, keeps every one, as the track handler does.
    for (int k = groups[0].last; k < int(plan.segments.size()); ++k)
      if (keeps_solo(k, e.track_count)) e.solo[k] = plan.segments[size_t(k)].solo;

    // What the last group leaves is what the walk goes on with.
    for (size_t g = groups.size(); g-- > 1;)
      if (groups[g].drew) {
        e.rng_state = groups[g].rng_state;
        break;
      }
    const Group& last = groups.back();
    if (groups.size() > 1) {
      Engine& we = *workers[size_t(last.engine)].engine;
      copy_part<TrackHandover>(e, we);
      // The note data: the last group's first track built it afresh.
      copy_slot(e.slots[kNoteSlot], we.slots[kNoteSlot], true);
      for (int s = kNoteSlot + 1; s <= kChannelSlot; ++s) copy_slot(e.slots[s], we.slots[s], false);
      // Each parameter slot as the last track that touched it left it (the
      // tracks from the last that wrote it whole on ran on one thread).
      for (int s = 0; s < kParamSlots; ++s) {
        const int k = last_touch[s];
        if (k < 0 || group_of[size_t(k)] == 0) continue;
        const Group& g = groups[size_t(group_of[size_t(k)])];
        copy_slot(e.slots[s], workers[size_t(g.engine)].engine->slots[s], false);
      }
    }
    e.cursor = plan.suffix;
    return walk_records(e, SIZE_MAX);
  }
};

void TrackThreads::Impl::resolve_rng(Engine& we) {
  Impl* self = static_cast<Impl*>(we.rng_context);
  int g = -1;
  for (int i = 0; i < self->count; ++i)
    if (self->workers[size_t(i)].engine.get() == &we) g = self->workers[size_t(i)].group;
  we.rng_state = self->resolve_for(g);
  we.rng_unknown = false;
}

TrackThreads::TrackThreads(Engine& e, int threads) : impl_(std::make_unique<Impl>(e, threads)) {
  for (int i = 0; i < impl_->count; ++i) impl_->workers[size_t(i)].engine->rng_context = impl_.get();
  e.track_threads = this;
}

TrackThreads::~TrackThreads() {
  impl_->main.track_threads = nullptr;
}

int TrackThreads::threads() const { return impl_->count; }
void TrackThreads::replan() { impl_->stale = true; }
bool TrackThreads::walk(Engine& e) { return impl_->walk(e); }

int machine_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : int(n);
}

bool walk_steady_ticks(Engine& e, int32_t first, int32_t last, int threads) {
  std::unique_ptr<TrackThreads> attached;
  if (!e.track_threads && threads > 1) attached = std::make_unique<TrackThreads>(e, threads);
  for (int32_t t = first; t <= last; ++t)
    if (!walk_steady_tick(e, t)) return false;
  return true;
}

}  // namespace fx
