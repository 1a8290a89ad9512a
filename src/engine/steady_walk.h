// The walk schedule of a playback that is always on time, without a clock:
// the first walk (tick 0), the transport start's six walks (ticks 0..5),
// then one walk for each of ticks 4, 5, 6, ... The renderer and the player
// of song files both follow it, so that a state reached by walking equals
// the state a continuous render has at the same tick.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace fx {

// The first tick of the steady schedule after the start-up walks.
constexpr int32_t kFirstSteadyTick = 4;

// Runs the first walk and the transport start. The engine's clock (if any)
// must read 0 ms. Returns false if a walk stopped at a kind without a handler.
bool start_steady_walks(Engine& e);
// Runs the walk that renders tick t (t >= kFirstSteadyTick) after the start.
bool walk_steady_tick(Engine& e, int32_t t);
// The frame time at which that walk runs.
double steady_frame_time(int32_t t);

}  // namespace fx
