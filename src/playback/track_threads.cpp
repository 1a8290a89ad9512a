#include "playback/track_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/steady_walk.h"
#include "playback/track_foresight.h"

namespace fx {

namespace {

using Steady = std::chrono::steady_clock;

double micros(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Where threads sleep until what they wait for holds. A condition variable
// checked under its mutex: the standard library's atomic wait here can miss
// a wake-up, which once left a walk asleep for good. Who changes what the
// sleepers wait for rings afterwards; it takes the mutex only when someone
// sleeps.
class Bell {
 public:
  template <class Ready>
  void wait(Ready ready) {
    if (ready()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    while (!ready()) cv_.wait(lock);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }
  void ring() {
    // Either the sleeper counted itself before this load, or its check of
    // what it waits for comes after the store that preceded this call.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<int> sleepers_{0};
};

// A moving mean of a cost in microseconds, written by whichever thread
// measured it and read by the planner. On a busy machine a thread loses its
// core now and then for milliseconds: a sample counts as at most a little
// over twice the mean.
class Cost {
 public:
  Cost() = default;
  explicit Cost(double first) : value_(first) {}
  double get() const { return value_.load(std::memory_order_relaxed); }
  void add(double us) {
    const double v = get();
    us = std::min(us, 2.0 * v + 10.0);
    value_.store(v + (us - v) * 0.125, std::memory_order_relaxed);
  }

 private:
  std::atomic<double> value_{0.0};
};

// One slot's state without its breakpoints (written afresh by whatever
// reads them in a tick), as plain bytes.
constexpr size_t kSlotTail = sizeof(Slot) - offsetof(Slot, count);
void copy_slot_tail(Slot& to, const Slot& from) {
  std::memcpy(reinterpret_cast<unsigned char*>(&to) + offsetof(Slot, count),
              reinterpret_cast<const unsigned char*>(&from) + offsetof(Slot, count), kSlotTail);
}
// A run of consecutive tracks that one thread renders in stream order.
struct Run {
  int first = 0, last = 0;  // tracks first .. last - 1
  std::vector<int> waits;   // a single tick's runs whose tick buffers it reads
};

// Cuts tracks into at most `threads` runs, only where `cuts` allows, so that
// the longest run (run 0 carries `first_extra`, every other `extra`) is as
// short as it can be; of the cuttings within 3 % of the shortest, the one
// with the fewest runs.
std::vector<Run> cut_runs(const std::vector<double>& cost, const std::vector<uint8_t>& cuts,
                          int threads, double first_extra, double extra, double* longest = nullptr) {
  const int n = int(cost.size());
  std::vector<int> starts;  // of the groups that cannot be cut
  std::vector<double> sum = {0.0};
  for (int k = 0; k < n; ++k) {
    if (k == 0 || cuts[size_t(k)]) {
      starts.push_back(k);
      sum.push_back(sum.back());
    }
    sum.back() += cost[size_t(k)];
  }
  const int m = int(starts.size());
  const int most = std::min(threads, m);
  // best[r][i]: the longest run when groups 0 .. i-1 make r + 1 runs.
  std::vector<std::vector<double>> best(size_t(most), std::vector<double>(size_t(m) + 1, 1e300));
  std::vector<std::vector<int>> from(size_t(most), std::vector<int>(size_t(m) + 1, 0));
  for (int i = 1; i <= m; ++i) best[0][size_t(i)] = sum[size_t(i)] + first_extra;
  for (int r = 1; r < most; ++r)
    for (int i = r + 1; i <= m; ++i)
      for (int j = r; j < i; ++j) {
        const double v = std::max(best[size_t(r - 1)][size_t(j)], sum[size_t(i)] - sum[size_t(j)] + extra);
        if (v < best[size_t(r)][size_t(i)]) {
          best[size_t(r)][size_t(i)] = v;
          from[size_t(r)][size_t(i)] = j;
        }
      }
  double shortest = 1e300;
  for (int r = 0; r < most; ++r) shortest = std::min(shortest, best[size_t(r)][size_t(m)]);
  int r = 0;
  while (best[size_t(r)][size_t(m)] > shortest * 1.03) ++r;
  if (longest) *longest = best[size_t(r)][size_t(m)];
  std::vector<Run> runs(size_t(r) + 1);
  for (int i = m; r >= 0; --r) {
    const int j = r > 0 ? from[size_t(r)][size_t(i)] : 0;
    runs[size_t(r)].first = starts[size_t(j)];
    runs[size_t(r)].last = i < m ? starts[size_t(i)] : n;
    i = j;
  }
  return runs;
}

// Ticks of a promised stretch that one cutting into runs holds, and how far
// the runs may render ahead of the walk (two windows and a tick).
constexpr int kWindow = 8;
constexpr int kAhead = 16;  // windows sent out beyond the one being walked
constexpr int kRing = (kAhead + 1) * kWindow + 8;
// A run's share of a tick's hand-over in a window, microseconds.
constexpr double kHandOver = 2.0;
// The walk of a tick that the threads can take over at all (microseconds on
// one thread): below it, what they save is lost again in waiting for one
// another on a busy machine.
constexpr double kHeavyTick = 80.0;

}  // namespace

struct TrackThreads::Impl {
  // The work of one walk (a tick), or of a window of a promised stretch.
  struct Batch {
    bool across = false;
    // As the walk stood when it was planned (the mixer sets the track count
    // again in every walk, while a window's runs go on).
    int32_t track_count = 0;
    uint32_t silenced = 0;
    Foresight fs;
    std::vector<Run> runs;
    std::vector<int> run_of;  // by track
    // The clock of each tick (a window).
    std::vector<SongClock> clocks;
    std::vector<TransportState> transports;
    std::unique_ptr<std::atomic<int32_t>[]> done;  // by run: the last tick rendered
    std::shared_ptr<Batch> before;  // the window before, whose runs hand the tracks over
    // The last window before this one that touched each parameter slot (its
    // end holds the slot's state; none: the walking engine holds it).
    std::shared_ptr<Batch> holder[kParamSlots];
    Steady::time_point posted;
    // What the runs leave at the window's end, for the walk to take over:
    // the parameter slots they touched last, the note data if they built
    // it last, every slot's flags if they hold the last track.
    std::unique_ptr<unsigned char[]> end_slots;  // kParamSlots * kSlotTail
    std::unique_ptr<NoteData> end_notes;
    uint8_t end_active[kSlotCount] = {};
    // The track whose run holds the note data at the end (a single build of
    // a whole tick within the window), or -1: the walking engine builds it
    // again from the carry (after builds of parts of ticks).
    int track_of_build = -1;
    // The note arrays as they stood before the foresight.
    NoteArrays notes_before{};
    std::vector<float> notes_copy;  // a tick's: those of the walking engine
    // The longest run's cost as planned, and the walk's time in the window.
    double longest = 0.0, walked = 0.0;
    double alone = 0.0;  // the window's cost on one thread, as planned
  };

  struct Worker {
    int index = 0;
    std::thread thread;
    std::unique_ptr<Engine> engine;
    std::vector<int16_t> buffers;  // its own tick buffers, in a window
    uint64_t generation = 0;       // of the stream and registry it holds
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Batch>> queue;
    bool asleep = false;
    std::atomic<bool> ready{false};  // its engine made
  };

  Engine& main;
  int count;
  TrackPlan plan;
  bool stale = true;
  uint64_t generation = 0;
  // [0] unused: the calling thread. A walk of one tick runs on the calling
  // thread and up to count - 1 others, a window on `count` others.
  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<bool> stop{false};
  Bell bell;
  // Costs in microseconds: each track's walk in a tick (with and without a
  // pattern that plays), a woken thread's delay, the walk's own share.
  std::vector<Cost> cost_playing, cost_idle;
  Cost wake, own;
  // What a tick walked on several threads takes beyond its longest run: the
  // wake-ups, the waits, the hand-overs, learnt from the ticks walked so
  // (before any, what a busy machine tends to take).
  Cost apart{50.0};
  int64_t walks = 0;
  // The same for a tick of a window sent out.
  Cost apart_window{10.0};
  // A tick's walk on one thread, all of it.
  Cost tick_cost;
  Foresight scratch;
  // A promised stretch: its ticks, the windows sent out (the one being
  // walked first), the tick the walk takes over next, the hand-over ring.
  int32_t promise_first = 0, promise_last = -1;
  std::deque<std::shared_ptr<Batch>> windows;
  std::atomic<int32_t> consumed{0};
  std::vector<int16_t> ring_frames;
  std::vector<TrackState> ring_tables;
  std::vector<float> arrays_before;  // the note arrays before the stretch
  NoteArrays before_notes() const {
    NoteArrays a;
    for (size_t s = 0; s < a.size(); ++s) a[s] = arrays_before.data() + s * kFrames;
    return a;
  }
  TrackThreads::Stats stats;
  TrackThreads::Placement placement = TrackThreads::Placement::by_cost;
  int64_t placed = 0;  // windows and ticks placed, for Placement::alternating

  Impl(Engine& e, int threads) : main(e), count(std::max(threads, 1)) {
    workers.resize(size_t(count) + 1);
  }

  ~Impl() {
    stop.store(true, std::memory_order_seq_cst);
    bell.ring();
    for (auto& w : workers) {
      if (!w) continue;
      {
        std::lock_guard<std::mutex> lock(w->mutex);
      }
      w->cv.notify_all();
      w->thread.join();
    }
    main.envelope_jobs.ahead.later_tracks = true;
  }

  int started() const {
    int n = 1;
    for (const auto& w : workers) n += w != nullptr;
    return n;
  }

  const Segment& segment(int k) const { return plan.segments[size_t(k)]; }
  int tracks() const { return int(plan.segments.size()); }

  void refresh(Engine& e) {
    if (!stale && plan.resume == e.resume_point) return;
    plan = make_track_plan(e, e.resume_point);
    stale = false;
    ++generation;
    cost_playing = std::vector<Cost>(plan.segments.size());
    cost_idle = std::vector<Cost>(plan.segments.size());
  }

  // ---- Costs and runs ----

  double track_cost(const TrackTick& t, int k) const {
    return (t.builds ? cost_playing : cost_idle)[size_t(k)].get();
  }
  void measured(int k, bool builds, Steady::duration d) {
    (builds ? cost_playing : cost_idle)[size_t(k)].add(micros(d));
  }

  std::vector<double> costs_of(const Foresight& fs) const {
    std::vector<double> cost(size_t(fs.tracks), 0.0);
    for (int32_t u = fs.first; u <= fs.last; ++u)
      for (int k = 0; k < fs.tracks; ++k) cost[size_t(k)] += track_cost(fs.at(u, k), k);
    return cost;
  }



  std::shared_ptr<Batch> make_batch(std::vector<Run> runs, bool across) {
    auto b = std::make_shared<Batch>();
    b->across = across;
    b->track_count = main.track_count;
    b->silenced = main.silenced;
    b->runs = std::move(runs);
    b->run_of.assign(plan.segments.size(), 0);
    for (size_t r = 0; r < b->runs.size(); ++r)
      for (int k = b->runs[r].first; k < b->runs[r].last; ++k) b->run_of[size_t(k)] = int(r);
    b->done = std::make_unique<std::atomic<int32_t>[]>(b->runs.size());
    return b;
  }

  // The walk of the tracks first .. last - 1 at tick u, each one timed.
  void walk_tracks(Engine& e, int first, int last, const Foresight& fs, int32_t u) {
    e.cursor = segment(first).start;
    Steady::time_point t = Steady::now();
    for (int k = first; k < last; ++k) {
      walk_records(e, segment(k).end);
      const Steady::time_point now = Steady::now();
      measured(k, fs.at(u, k).builds, now - t);
      t = now;
    }
  }

  // Runs as a forced placement has them; nullopt for the placement by cost.
  std::optional<std::vector<Run>> forced_runs(const Foresight& fs) {
    using P = TrackThreads::Placement;
    if (placement == P::by_cost) return std::nullopt;
    if (placement == P::alternating && ++placed % 2 == 0) return std::vector<Run>(1, Run{0, tracks(), {}});
    return cut_runs(std::vector<double>(size_t(tracks()), 1.0), fs.cuts, count, 0.0, 0.0);
  }

  // ---- The threads ----

  // Threads 1 .. n - 1 started and ready to take a run at once.
  int ready_threads() const {
    int n = 1;
    while (n < count && workers[size_t(n)] && workers[size_t(n)]->ready.load(std::memory_order_acquire)) ++n;
    return n;
  }

  Worker& worker(int r) {
    std::unique_ptr<Worker>& w = workers[size_t(r)];
    if (!w) {
      w = std::make_unique<Worker>();
      w->index = r;
      Worker* self = w.get();
      w->thread = std::thread([this, self] { worker_main(*self); });
    }
    return *w;
  }

  void post(int r, const std::shared_ptr<Batch>& b) {
    Worker& w = worker(r);
    bool asleep;
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      w.queue.push_back(b);
      asleep = w.asleep;
    }
    if (asleep) w.cv.notify_one();
  }

  void worker_main(Worker& w) {
    w.engine = make_engine();
    w.engine->envelope_jobs.ahead.later_tracks = false;
    w.ready.store(true, std::memory_order_release);
    for (;;) {
      std::shared_ptr<Batch> b;
      bool slept = false;
      {
        std::unique_lock<std::mutex> lock(w.mutex);
        while (w.queue.empty() && !stop.load(std::memory_order_relaxed)) {
          w.asleep = slept = true;
          w.cv.wait(lock);
          w.asleep = false;
        }
        if (stop.load(std::memory_order_relaxed)) return;
        b = std::move(w.queue.front());
        w.queue.pop_front();
      }
      if (slept) wake.add(micros(Steady::now() - b->posted));
      run_batch(w, *b);
    }
  }

  // The stream, the handlers and the variant are the walking engine's.
  void take_stream(Worker& w) {
    if (w.generation == generation) return;
    Engine& we = *w.engine;
    we.stream.borrow(main.stream);
    we.stream_length = main.stream_length;
    std::copy(std::begin(main.registry), std::end(main.registry), we.registry);
    we.isa = main.isa;
    w.generation = generation;
  }

  bool stopped() const { return stop.load(std::memory_order_relaxed); }

  void wait_done(const Batch& b, int r, int32_t u) {
    bell.wait([&] { return stopped() || b.done[size_t(r)].load(std::memory_order_seq_cst) >= u; });
  }

  void run_batch(Worker& w, Batch& b) {
    const int r = w.index;
    const Run& run = b.runs[size_t(r)];
    take_stream(w);
    Engine& we = *w.engine;
    std::copy(std::begin(main.tick_buffers), std::end(main.tick_buffers), we.tick_buffers);
    we.track_count = b.track_count;
    we.silenced = b.silenced;
    if (b.across) {
      if (w.buffers.empty()) w.buffers.assign(size_t(kTrackBuffers) * kTickBytes / 2, 0);
      for (int k = run.first; k < run.last && k < kTrackBuffers; ++k)
        if (main.tick_buffers[k]) we.tick_buffers[k] = w.buffers.data() + size_t(k) * kTickBytes / 2;
      take_over(we, b, run);
    }
    if (!b.across) {
      // The slots whose state from before the tick its tracks read: the
      // walking engine's, which no track before them touches.
      for (int s = 0; s < kParamSlots; ++s)
        if (b.fs.first_reader[s] >= run.first && b.fs.first_reader[s] < run.last)
          copy_slot_tail(we.slots[s], main.slots[s]);
    }
    for (int32_t u = b.fs.first; u <= b.fs.last; ++u) {
      if (stopped()) return;
      if (b.across) {
        // Its slot in the ring is free once the walk has taken over the
        // tick kRing before.
        bell.wait([&] { return stopped() || consumed.load(std::memory_order_seq_cst) > u - kRing; });
        copy_part<SongClock>(we, b.clocks[size_t(u - b.fs.first)]);
        copy_part<TransportState>(we, b.transports[size_t(u - b.fs.first)]);
      } else {
        for (int h : run.waits) wait_done(b, h, u);
        copy_part<SongClock>(we, main);
        copy_part<TransportState>(we, main);
        for (int k = run.first; k < run.last && k < kTrackBuffers; ++k) put_tables(we, k, tables_of(main, k));
      }
      if (stopped()) return;
      start_run(we, b, run, u);
      walk_tracks(we, run.first, run.last, b.fs, u);
      if (b.across) {
        hand_over(we, run, u);
        if (u == b.fs.last) leave_end(we, b, r);
      }
      b.done[size_t(r)].store(u, std::memory_order_seq_cst);
      bell.ring();
    }
  }

  template <class Part>
  static void copy_part(Engine& to, const Part& from) {
    static_cast<Part&>(to) = from;
  }

  void start_run(Engine& we, const Batch& b, const Run& run, int32_t u) {
    hand_run_start(we, b.fs, u, run.first, run.last, b.notes_before);
  }

  // ---- Windows of a promised stretch ----

  int16_t* ring_frames_of(int32_t u, int k) {
    return ring_frames.data() + (size_t(u % kRing) * size_t(tracks()) + size_t(k)) * (kTickBytes / 2);
  }
  TrackState& ring_tables_of(int32_t u, int k) {
    return ring_tables[size_t(u % kRing) * size_t(tracks()) + size_t(k)];
  }

  // A run's tracks as the tick before the window left them: from the run
  // of the window before that held them, or from the walking engine; and
  // the slots it reads as they stood before the window.
  void take_over(Engine& we, const Batch& b, const Run& run) {
    const int r = b.run_of[size_t(run.first)];
    for (int s = 0; s < kParamSlots; ++s) {
      const int k = b.fs.first_reader[s];
      if (k < run.first || k >= run.last) continue;
      const Batch* h = b.holder[s].get();
      if (!h) {
        copy_slot_tail(we.slots[s], main.slots[s]);
        continue;
      }
      const int hr = h->run_of[size_t(h->fs.last_touch[s])];
      if (hr == r) continue;  // this thread's engine holds it
      wait_done(*h, hr, h->fs.last);
      if (stopped()) return;
      // A window the walking engine rendered alone left the slot there (no
      // later window touched it, so the engine's copy stands).
      if (hr == 0) copy_slot_tail(we.slots[s], main.slots[s]);
      else std::memcpy(reinterpret_cast<unsigned char*>(&we.slots[s]) + offsetof(Slot, count),
                       h->end_slots.get() + size_t(s) * kSlotTail, kSlotTail);
    }
    const int32_t u = b.fs.first - 1;
    for (int k = run.first; k < run.last && k < kTrackBuffers; ++k) {
      const Batch* before = b.before.get();
      const int r = before ? before->run_of[size_t(k)] : 0;
      if (before) wait_done(*before, r, u);
      if (stopped()) return;
      const bool from_ring = before && r > 0;
      put_tables(we, k, from_ring ? ring_tables_of(u, k) : tables_of(main, k));
      if (!main.tick_buffers[k]) continue;
      const int16_t* src = from_ring ? ring_frames_of(u, k) : main.tick_buffers[k];
      std::copy(src, src + kTickBytes / 2, we.tick_buffers[k]);
    }
  }

  void hand_over(const Engine& we, const Run& run, int32_t u) {
    for (int k = run.first; k < run.last && k < kTrackBuffers; ++k) {
      ring_tables_of(u, k) = tables_of(we, k);
      if (we.tick_buffers[k]) std::copy(we.tick_buffers[k], we.tick_buffers[k] + kTickBytes / 2, ring_frames_of(u, k));
    }
  }

  void leave_end(const Engine& we, Batch& b, int r) {
    for (int s = 0; s < kParamSlots; ++s) {
      const int k = b.fs.last_touch[s];
      if (k >= 0 && b.run_of[size_t(k)] == r)
        std::memcpy(b.end_slots.get() + size_t(s) * kSlotTail,
                    reinterpret_cast<const unsigned char*>(&we.slots[s]) + offsetof(Slot, count),
                    kSlotTail);
    }
    if (b.end_notes && b.run_of[size_t(b.track_of_build)] == r) b.end_notes->take(we);
    if (b.run_of.back() == r)
      for (int s = 0; s < kSlotCount; ++s) b.end_active[s] = we.slots[s].active;
  }

  // The window of the stretch from tick `first`, from the carry its first
  // track finds; null when it renders best on one thread.
  std::shared_ptr<Batch> plan_window(const Engine& e, int32_t first, const WalkCarry& start,
                                     std::shared_ptr<Batch> before) {
    const int32_t last = std::min(first + kWindow - 1, promise_last);
    Foresight fs;
    foresee(plan, e, first, last, start, true, &fs);
    const double ticks = double(last - first + 1);
    // The windows go out ahead: a woken thread's delay falls on time it has
    // to spare, and each tick costs a run its hand-over.
    // The walking thread renders no track of a window that goes out: it
    // lags behind the runs, and a track it handed to a run would hold that
    // run up. Run 0 is empty, the others go to threads 1 .. count. A window
    // the threads would save little of the walking thread renders alone.
    const std::vector<double> cost = costs_of(fs);
    // What a tick of a window on threads costs beyond its longest run is
    // learnt from the windows sent out.
    const double extra = ticks * (kHandOver + apart_window.get());
    double longest = 0.0;
    std::vector<Run> runs = cut_runs(cost, fs.cuts, count, extra, extra, &longest);
    double alone = own.get() * ticks;
    for (double c : cost) alone += c;
    // Going from one thread to many and back costs a wait each time: the
    // threads take over from a light walk only where they save much of a
    // heavy one, and give it back only where they save little.
    const bool apart_before = before && before->runs.size() > 1;
    bool apart = runs.size() > 1 && (apart_before ? longest < 0.85 * alone
                                                  : longest < 0.6 * alone &&
                                                        alone >= kHeavyTick * ticks);
    if (auto forced = forced_runs(fs)) {
      runs = std::move(*forced);
      apart = runs.size() > 1;
    }
    if (apart) runs.insert(runs.begin(), Run{});
    else runs.assign(1, Run{0, tracks(), {}});
    // A track that changes threads waits for the one that had it, which may
    // be behind (a busy machine holds threads back unevenly): the runs of
    // the window before stay while their longest is at most twice the
    // shortest cutting's.
    if (before && runs.size() > 1 && before->runs.size() > 1) {
      auto longest = [&](const std::vector<Run>& rs) {
        double most = 0.0;
        for (size_t r = 1; r < rs.size(); ++r) {
          double sum = extra;
          for (int k = rs[r].first; k < rs[r].last; ++k) sum += cost[size_t(k)];
          most = std::max(most, sum);
        }
        return most;
      };
      bool fits = true;
      for (size_t r = 2; r < before->runs.size(); ++r) fits = fits && fs.cuts[size_t(before->runs[r].first)];
      if (fits && longest(before->runs) <= longest(runs) * 2.0) runs = before->runs;
    }
    auto b = make_batch(std::move(runs), true);
    b->fs = std::move(fs);
    b->longest = longest - extra;
    b->alone = alone;
    if (before)
      for (int s = 0; s < kParamSlots; ++s)
        b->holder[s] = before->fs.last_touch[s] >= 0 ? before : before->holder[s];
    b->before = std::move(before);
    for (int32_t u = first; u <= last; ++u) {
      SongClock c = e;
      TransportState t = e;
      c.frame_time = steady_frame_time(u);
      place_walk(c, t);
      b->clocks.push_back(c);
      b->transports.push_back(t);
    }
    // The note data at the end: a single build of a whole tick, made in
    // this window, is in the engine of its run.
    const WalkCarry& end = b->fs.ends.back();
    if (end.builds == 1 && end.build[0].begin == 0 && end.build[0].end == kFrames &&
        end.build[0].tick >= first)
      b->track_of_build = end.build[0].track;
    b->notes_before = before_notes();
    for (size_t r = 0; r < b->runs.size(); ++r) b->done[r].store(first - 1, std::memory_order_relaxed);
    b->end_slots.reset(new unsigned char[size_t(kParamSlots) * kSlotTail]);
    if (b->track_of_build >= 0 && b->run_of[size_t(b->track_of_build)] > 0)
      b->end_notes = std::make_unique<NoteData>();
    if (b->runs.size() > 1 && ring_tables.size() != size_t(kRing) * size_t(tracks())) {
      ring_frames.assign(size_t(kRing) * size_t(tracks()) * kTickBytes / 2, 0);
      ring_tables.assign(size_t(kRing) * size_t(tracks()), TrackState{});
    }
    return b;
  }

  void send(const std::shared_ptr<Batch>& b) {
    b->posted = Steady::now();
    for (size_t r = 1; r < b->runs.size(); ++r) post(int(r), b);
  }

  // Whether a stretch can be walked in windows: nothing but the tracks
  // hands state from one walk to the next.
  bool windows_fit(const Engine& e) const {
    if (!plan.quiet_ends || plan.reads_song || e.rebase || e.track_count != tracks()) return false;
    SongClock c = e;
    TransportState t = e;
    c.frame_time = steady_frame_time(e.tick);
    place_walk(c, t);
    return c.tick == e.tick;
  }

  // The walk of tick e.tick within the stretch.
  bool walk_window(Engine& e, Steady::time_point begun) {
    const int32_t u = e.tick;
    while (!windows.empty() && u > windows.front()->fs.last) {
      // Its runs are done, and so are its own take-overs.
      windows.front()->before.reset();
      windows.pop_front();
    }
    if (windows.empty()) {
      consumed.store(u, std::memory_order_seq_cst);
      arrays_before.resize(size_t(kChannelSlot - kNoteSlot + 1) * kFrames);
      for (int s = kNoteSlot; s <= kChannelSlot; ++s)
        std::copy(std::begin(e.slots[s].values), std::end(e.slots[s].values),
                  arrays_before.begin() + long(s - kNoteSlot) * kFrames);
      windows.push_back(plan_window(e, u, walk_carry(e), nullptr));
      send(windows.back());
    }
    // The windows after it go out now, so that the runs go on into them;
    // none once the song has become light and the threads have given the
    // tracks back (the walks then go on one by one).
    while (windows.size() < 1 + kAhead && windows.back()->fs.last < promise_last &&
           (heavy() || windows.back()->runs.size() > 1 ||
            placement != TrackThreads::Placement::by_cost)) {
      WalkCarry next = windows.back()->fs.ends.back();
      if (plan.prefix_tempo) next.tempo = *plan.prefix_tempo;
      windows.push_back(plan_window(e, windows.back()->fs.last + 1, next, windows.back()));
      send(windows.back());
    }
    const std::shared_ptr<Batch> held = windows.front();
    Batch& b = *held;
    e.envelope_jobs.ahead.later_tracks = b.runs.size() == 1;
    ++(b.runs.size() > 2 ? stats.in_windows : stats.alone);
    stats.most_runs = std::max(stats.most_runs, std::max(int(b.runs.size()) - 1, 1));
    const Steady::time_point t0 = Steady::now();
    // A window the walking engine renders alone: it holds all the state
    // already (the window before handed it everything at its end).
    if (b.runs[0].last > 0) walk_tracks(e, 0, b.runs[0].last, b.fs, u);
    b.done[0].store(u, std::memory_order_seq_cst);
    bell.ring();
    for (size_t r = 1; r < b.runs.size(); ++r) wait_done(b, int(r), u);
    const Steady::time_point t1 = Steady::now();
    // The tick's tracks as the runs leave them.
    for (int k = b.runs[0].last; k < tracks() && k < kTrackBuffers; ++k) {
      put_tables(e, k, ring_tables_of(u, k));
      if (e.tick_buffers[k]) std::copy(ring_frames_of(u, k), ring_frames_of(u, k) + kTickBytes / 2, e.tick_buffers[k]);
    }
    finish_tick(e, b.fs.ends[size_t(u - b.fs.first)]);
    if (u == b.fs.last) take_end(e, b);
    consumed.store(u + 1, std::memory_order_seq_cst);
    bell.ring();
    if (u == promise_last) {
      promise_last = -1;
      windows.clear();
    }
    e.cursor = plan.suffix;
    const bool ok = walk_records(e, SIZE_MAX);
    const Steady::time_point t2 = Steady::now();
    own.add(micros((t0 - begun) + (t2 - t1)));
    b.walked += micros(t2 - begun);
    if (b.runs.size() == 1) tick_cost.add(micros(t2 - begun));
    else tick_cost.add(b.alone / double(b.fs.last - b.fs.first + 1));
    if (u == b.fs.last && b.runs.size() > 1)
      apart_window.add(std::max(0.0, b.walked - b.longest) / double(b.fs.last - b.fs.first + 1));
    return ok;
  }

  // What the walk goes on with after the tracks: the carry the foresight
  // gives for the last track.
  void finish_tick(Engine& e, const WalkCarry& end) {
    e.tempo = end.tempo;
    e.current_track = tracks() - 1;
    put_pattern_state(e, end.patterns);
    std::copy(std::begin(end.solo), std::end(end.solo), e.solo);
    e.rng_state = end.rng;
  }

  void take_end(Engine& e, const Batch& b) {
    for (int s = 0; s < kParamSlots; ++s) {
      const int k = b.fs.last_touch[s];
      if (k >= 0 && b.run_of[size_t(k)] > 0)
        std::memcpy(reinterpret_cast<unsigned char*>(&e.slots[s]) + offsetof(Slot, count),
                    b.end_slots.get() + size_t(s) * kSlotTail, kSlotTail);
    }
    if (b.end_notes) {
      b.end_notes->put(e);
    } else if (b.track_of_build < 0 && b.runs.size() > 1) {
      put_note_data(e, b.fs.ends.back(), note_arrays(e));
    }
    if (b.run_of.back() > 0)
      for (int s = 0; s < kSlotCount; ++s) e.slots[s].active = b.end_active[s];
  }

  // ---- One tick ----

  bool walk_one(Engine& e, Steady::time_point begun) {
    const int32_t u = e.tick;
    foresee(plan, e, u, u, walk_carry(e), false, &scratch);
    // Now and then a tick tries the threads as if they cost half what they
    // have cost, so that what they cost stays known.
    const double overhead = apart.get() * (++walks % 64 == 0 ? 0.5 : 1.0);
    double longest = 0.0;
    const std::vector<double> cost = costs_of(scratch);
    std::vector<Run> runs = cut_runs(cost, scratch.cuts, count, own.get(), overhead, &longest);
    // A tick's threads pay only where they save a good share of it: the
    // cost of what they wait for varies from tick to tick.
    double alone = own.get();
    for (double c : cost) alone += c;
    if (runs.size() > 1 && longest > 0.75 * alone) runs.assign(1, Run{0, tracks(), {}});
    if (auto forced = forced_runs(scratch)) runs = std::move(*forced);
    // A thread not started yet starts now and takes runs from a later tick
    // on: this one does not wait for it to make its engine.
    const int ready = ready_threads();
    if (int(runs.size()) > ready) {
      for (int r = ready; r < int(runs.size()); ++r) worker(r);
      const bool forced = placement != TrackThreads::Placement::by_cost;
      runs = forced ? cut_runs(std::vector<double>(size_t(tracks()), 1.0), scratch.cuts, ready, 0.0, 0.0)
                    : cut_runs(cost, scratch.cuts, ready, own.get(), overhead, &longest);
      if (!forced && runs.size() > 1 && longest > 0.75 * alone) runs.assign(1, Run{0, tracks(), {}});
    }
    stats.most_runs = std::max(stats.most_runs, int(runs.size()));
    ++(runs.size() == 1 ? stats.alone : stats.split);
    if (runs.size() == 1) {
      const Steady::time_point t0 = Steady::now();
      e.envelope_jobs.ahead.later_tracks = true;
      walk_tracks(e, 0, tracks(), scratch, u);
      const Steady::time_point t1 = Steady::now();
      e.cursor = plan.suffix;
      const bool ok = walk_records(e, SIZE_MAX);
      const Steady::time_point t2 = Steady::now();
      own.add(micros((t0 - begun) + (t2 - t1)));
      tick_cost.add(micros(t2 - begun));
      return ok;
    }
    auto b = make_batch(std::move(runs), false);
    b->fs = scratch;
    for (size_t r = 0; r < b->runs.size(); ++r) b->done[r].store(u - 1, std::memory_order_relaxed);
    // The note arrays before the tick, which the walking engine's own
    // tracks may build over while the runs read them.
    b->notes_copy.resize(size_t(kChannelSlot - kNoteSlot + 1) * kFrames);
    for (int s = kNoteSlot; s <= kChannelSlot; ++s)
      std::copy(std::begin(e.slots[s].values), std::end(e.slots[s].values),
                b->notes_copy.begin() + long(s - kNoteSlot) * kFrames);
    for (size_t s = 0; s < b->notes_before.size(); ++s)
      b->notes_before[s] = b->notes_copy.data() + s * kFrames;
    // A run that reads another run's tick buffer, or whose own a run before
    // it reads before clearing it, waits for that run.
    for (int k = 0; k < tracks(); ++k)
      for (int j : segment(k).after) {
        const int a = b->run_of[size_t(j)], z = b->run_of[size_t(k)];
        if (a != z) b->runs[size_t(z)].waits.push_back(a);
      }
    e.envelope_jobs.ahead.later_tracks = false;
    send(b);
    const Steady::time_point t0 = Steady::now();
    walk_tracks(e, 0, b->runs[0].last, b->fs, u);
    b->done[0].store(u, std::memory_order_seq_cst);
    bell.ring();
    for (size_t r = 1; r < b->runs.size(); ++r) wait_done(*b, int(r), u);
    const Steady::time_point t1 = Steady::now();
    const Engine* last_engine = workers[b->runs.size() - 1]->engine.get();
    for (size_t r = 1; r < b->runs.size(); ++r) {
      const Engine& we = *workers[r]->engine;
      for (int k = b->runs[r].first; k < b->runs[r].last && k < kTrackBuffers; ++k)
        put_tables(e, k, tables_of(we, k));
    }
    finish_tick(e, b->fs.ends[0]);
    for (int s = 0; s < kParamSlots; ++s) {
      const int k = b->fs.last_touch[s];
      if (k >= 0 && b->run_of[size_t(k)] > 0)
        copy_slot_tail(e.slots[s], workers[size_t(b->run_of[size_t(k)])]->engine->slots[s]);
    }
    // The note data: a single build of the whole tick is in its run's
    // engine; builds of parts of it are made again here.
    const WalkCarry& end = b->fs.ends[0];
    bool others = false;
    for (int i = 0; i < end.builds; ++i)
      others = others || (end.build[i].tick == u && b->run_of[size_t(end.build[i].track)] > 0);
    if (others) {
      if (end.builds == 1 && end.build[0].begin == 0 && end.build[0].end == kFrames)
        copy_notes(e, *workers[size_t(b->run_of[size_t(end.build[0].track)])]->engine);
      else
        put_note_data(e, end, note_arrays(e));
    }
    for (int s = 0; s < kSlotCount; ++s) e.slots[s].active = last_engine->slots[s].active;
    e.cursor = plan.suffix;
    const bool ok = walk_records(e, SIZE_MAX);
    const Steady::time_point t2 = Steady::now();
    own.add(micros((t0 - begun) + (t2 - t1)));
    apart.add(std::max(0.0, micros(t2 - begun) - (longest - overhead)));
    tick_cost.add(alone);
    return ok;
  }

  // The song is heavy enough a tick for the threads to pay at all.
  bool heavy() const { return tick_cost.get() >= kHeavyTick; }

  bool walk(Engine& e) {
    const Steady::time_point begun = Steady::now();
    refresh(e);
    if (count == 1 || !plan.valid) return walk_records(e, SIZE_MAX);
    // The records before the first track, as one walk runs them.
    if (!walk_records(e, plan.first_track)) return false;
    const bool promised = promise_last >= 0;
    if (promised && (e.tick < promise_first || e.tick > promise_last)) {
      std::fprintf(stderr, "fx: a walk of tick %d broke the promise of ticks %d to %d\n", e.tick,
                   promise_first, promise_last);
      std::abort();
    }
    if (promised && !windows.empty()) return walk_window(e, begun);
    // A light song walks as one walk does, each track timed (whether its
    // pattern played told by the pattern it leaves current), so that the
    // tracks' costs are known when the song becomes heavy.
    if (!heavy() && placement == TrackThreads::Placement::by_cost) {
      e.envelope_jobs.ahead.later_tracks = true;
      e.cursor = segment(0).start;
      Steady::time_point t = Steady::now();
      for (int k = 0; k < tracks(); ++k) {
        walk_records(e, segment(k).end);
        const Steady::time_point now = Steady::now();
        measured(k, e.current_pattern != kNoPattern, now - t);
        t = now;
      }
      e.cursor = plan.suffix;
      const bool ok = walk_records(e, SIZE_MAX);
      tick_cost.add(micros(Steady::now() - begun));
      if (promised && e.tick == promise_last) promise_last = -1;
      return ok;
    }
    const bool forced = placement != TrackThreads::Placement::by_cost;
    if (promised && (heavy() || forced) && windows_fit(e)) return walk_window(e, begun);
    // The promise ends with its last tick, however that tick was walked.
    if (promised && e.tick == promise_last) promise_last = -1;
    return walk_one(e, begun);
  }

  void expect_steady(int32_t first, int32_t last) {
    if (count == 1 || last <= first) return;
    promise_first = first;
    promise_last = last;
    windows.clear();
  }
};

TrackThreads::TrackThreads(Engine& e, int threads) : impl_(std::make_unique<Impl>(e, threads)) {
  e.track_threads = this;
}

TrackThreads::~TrackThreads() { impl_->main.track_threads = nullptr; }

int TrackThreads::threads() const { return impl_->count; }
int TrackThreads::started() const { return impl_->started(); }
TrackThreads::Stats TrackThreads::stats() const { return impl_->stats; }
void TrackThreads::replan() { impl_->stale = true; }
void TrackThreads::set_placement(Placement p) { impl_->placement = p; }
bool TrackThreads::walk(Engine& e) { return impl_->walk(e); }
void TrackThreads::expect_steady(int32_t first, int32_t last) { impl_->expect_steady(first, last); }

int machine_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : int(n);
}

int usable_threads(std::span<const uint8_t> s) {
  int tracks = 0;
  for (size_t pos = 0; pos < s.size();) {
    const uint8_t op = s[pos];
    const uint32_t len = kind_record_length(op);
    if (op == kTerminator || op == kEndMarker || len == 0) break;
    tracks += op == kTrack;
    pos += len;
  }
  return std::clamp(std::min(tracks, kTrackBuffers), 1, machine_threads());
}

bool walk_steady_ticks(Engine& e, int32_t first, int32_t last, int threads) {
  std::unique_ptr<TrackThreads> attached;
  if (!e.track_threads && threads > 1) attached = std::make_unique<TrackThreads>(e, threads);
  if (e.track_threads) e.track_threads->expect_steady(first, last);
  for (int32_t t = first; t <= last; ++t)
    if (!walk_steady_tick(e, t)) return false;
  return true;
}

}  // namespace fx
