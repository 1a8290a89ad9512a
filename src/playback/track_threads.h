// Tracks rendered side by side. Within a tick the tracks are independent up
// to the mixer except for what the walk hands from one track to the next,
// which playback/track_foresight.h foresees from the stream: the tempo, the
// solo and live flags, the current pattern, the note data and the random
// generator. Each thread renders a run of consecutive tracks; runs are cut
// where nothing the foresight cannot give ties a track to the one before it
// (a parameter slot's values it reads from an earlier track; within a walk
// of many ticks, another track's tick buffer it reads), and placed by the
// tracks' measured cost: a tick renders on as many threads as make it
// faster, and on one (the plain walk) when none do.
//
// A walk of one tick sends the runs out and waits for them. When the caller
// promises a stretch of ticks of the steady schedule (expect_steady), the
// threads render their runs through windows of ticks ahead of the walk, and
// the walk mixes each tick as the runs hand it over: the threads meet a few
// times a window instead of twice a tick.
//
// The records before the first track and from the mixer on (the master
// chain) run on the calling thread. The result is the same to the bit for
// every number of threads. A thread without work sleeps.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/engine.h"

namespace fx {

class TrackThreads final : public TrackWalk {
 public:
  // Attaches to e: from now on every frame_walk(e) renders e's tracks on up
  // to `threads` threads (the calling one included; 1 is the plain walk).
  // Threads start when a walk first needs them. e must outlive this object,
  // which detaches when destroyed.
  TrackThreads(Engine& e, int threads);
  ~TrackThreads();
  TrackThreads(const TrackThreads&) = delete;
  TrackThreads& operator=(const TrackThreads&) = delete;

  int threads() const;
  // The threads started so far (the calling one included).
  int started() const;
  // How the walks went: ticks walked on one thread and on several (alone,
  // or within windows of a promised stretch), and the most runs a tick had.
  struct Stats {
    int64_t alone = 0, split = 0, in_windows = 0;
    int most_runs = 1;
  };
  Stats stats() const;
  // The records' layout changed (a new song loaded in place, an edit): the
  // next walk looks at the stream again. Not within a promised stretch.
  void replan();
  // How runs are placed: by the tracks' measured cost (the default), or, to
  // exercise every way the threads hand tracks over, at every cut the
  // tracks allow on as many threads as there are, or so for every other
  // window (and tick) with the ones between walked on the calling thread.
  enum class Placement { by_cost, every_cut, alternating };
  void set_placement(Placement p);
  // The walk from the resume point (frame_walk's clock step done).
  bool walk(Engine& e) override;
  void expect_steady(int32_t first, int32_t last) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The number of threads this machine runs at once (at least 1).
int machine_threads();
// The threads a song's walk can use: one per track that can run apart from
// the one before it, at most the machine's.
int usable_threads(std::span<const uint8_t> stream);

// Walks ticks first .. last of the steady schedule (after the start-up walks)
// with the tracks on `threads` threads, as a catch-up to a playing position
// does; the same state as walking them one by one on one thread. False at a
// walk error.
bool walk_steady_ticks(Engine& e, int32_t first, int32_t last, int threads);

}  // namespace fx
