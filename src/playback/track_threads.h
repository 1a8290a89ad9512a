// Tracks rendered side by side. Within a tick the tracks are independent up
// to the mixer except for what the walk hands from one track to the next:
//  - the random generator's state: a track that draws before it reseeds
//    waits for the state the tracks before it left (a track that never
//    draws leaves the state as it found it, one that reseeds sets it);
//  - a modulation record whose source is another track's tick buffer: the
//    later of the two tracks waits for the earlier one (a source ahead of
//    its reader is read before that track clears it for the tick);
//  - what a track's records see of the one before it when its pattern does
//    not rebuild the note data first (the note data itself, the current
//    pattern, the row rate): such a track runs right after the one before
//    it, on the same thread, as in one walk;
//  - the solo flags and the tempo, which the walk in stream order gives each
//    track and are known before it runs.
// The records before the first track and from the mixer on (the master
// chain) run on the calling thread, after every track. The result is the
// same to the bit for every number of threads.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/engine.h"

namespace fx {

class TrackThreads final : public TrackWalk {
 public:
  // Attaches to e: from now on every frame_walk(e) renders e's tracks on
  // `threads` threads (the calling one included; 1 is the plain walk).
  // e must outlive this object, which detaches when destroyed.
  TrackThreads(Engine& e, int threads);
  ~TrackThreads();
  TrackThreads(const TrackThreads&) = delete;
  TrackThreads& operator=(const TrackThreads&) = delete;

  int threads() const;
  // The records' layout changed (a new song loaded in place, an edit): the
  // next walk looks at the stream again.
  void replan();
  // The walk from the resume point (frame_walk's clock step done).
  bool walk(Engine& e) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The number of threads this machine runs at once (at least 1).
int machine_threads();

// Walks ticks first .. last of the steady schedule (after the start-up walks)
// with the tracks on `threads` threads, as a catch-up to a playing position
// does; the same state as walking them one by one on one thread. False at a
// walk error.
bool walk_steady_ticks(Engine& e, int32_t first, int32_t last, int threads);

}  // namespace fx
