#include "engine/steady_walk.h"

namespace fx {

bool start_steady_walks(Engine& e) {
  const bool ok = frame_walk(e);
  transport_start(e, 0);
  return ok && !e.error.set;
}

double steady_frame_time(int32_t t) {
  // The rebase reads the clock as 0 ms, so a frame time of (t - 4.5) ticks
  // puts the song position half a tick before t - 4, and the walk renders
  // trunc(position + 5) = t.
  return (double(t) - 4.5) / 0.06;
}

bool walk_steady_tick(Engine& e, int32_t t) {
  e.frame_time = steady_frame_time(t);
  return frame_walk(e);
}

}  // namespace fx
