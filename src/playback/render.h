// The walk schedule of a playback that is always on time, without a clock:
// the first walk (tick 0), the transport start's six walks (ticks 0..5), then
// one walk for each of ticks 4, 5, 6, ... up to the last tick asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/audio_backend.h"
#include "engine/display_backend.h"
#include "engine/engine.h"

namespace fx {

// A clock that the renderer sets so that each walk lands on the tick it wants.
class ScheduleClock final : public Clock {
 public:
  double now_ms() override { return 0.0; }
};

// Draws nothing; calls after_walk (when set) at the end of every walk, where
// the walk binds the display targets, so that a tool can read the tick
// buffers of each tick it renders.
class WalkDisplay final : public DisplayBackend {
 public:
  int create_display() override { return 0; }
  void clear_depth() override {}
  void bind_frame_targets() override {
    if (after_walk && engine) after_walk(*engine);
  }
  void present_frame() override {}
  bool meter_buffer_ready() override { return true; }
  void upload_meter(const MeterBlock&) override {}

  const Engine* engine = nullptr;
  std::function<void(const Engine&)> after_walk;
};

struct Renderer {
  std::unique_ptr<Engine> engine;
  ScheduleClock clock;
  NullAudio audio;
  WalkDisplay display;
  int32_t next_tick = 0;  // next tick for the steady schedule
  bool started = false;
  // Tick 0's slice as playback hears it (see render_start).
  std::vector<int16_t> first_tick;
};

// Loads the song into a fresh engine with null backends and allocates audio
// memory. Returns nullptr with *error on a refused stream.
std::unique_ptr<Renderer> make_renderer(std::span<const uint8_t> song, std::string* error);

// The song buffer holds each tick as the player plays it: its slice as it
// stands when playback reaches it, five ticks after its walk. A walk writes
// its own tick's slice, and a master-chain oscillator rewrites tick 0's slice
// on every walk; so every slice but tick 0's is final once its walk has run,
// and tick 0's is final after the walk for tick 4 (the last before playback
// starts), which the renderer keeps and puts back after each later walk.
//
// Runs the start-up walks (first walk and transport start) and the steady
// walk for tick 4, after which ticks 0..4 are as played. Returns false if a
// walk stopped at a kind without a handler.
bool render_start(Renderer& r);
// Runs the walk that renders tick t of the steady schedule (t >= 4); a tick
// the start already rendered is not walked again.
bool render_tick(Renderer& r, int32_t t);

// Renders ticks 0 .. ticks-1 with the full schedule. progress (may be empty)
// is called with the number of ticks done. Returns false on a walk error.
bool render_song(Renderer& r, int32_t ticks, const std::function<void(int32_t)>& progress);

// "offset N, opcode K" for a walk error.
std::string describe_walk_error(const Engine& e);

}  // namespace fx
