// The shell's main loop and frame tick, free of any window system so that the
// timing rules can be driven by a scripted clock. The player wires them to
// SDL in main.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/pace.h"
#include "engine/display_backend.h"
#include "arith/shared.h"
#include "engine/engine.h"

namespace fx {

constexpr double kTickIntervalMs = 1000.0 / 60.0;  // 16.666666666666668
constexpr double kPlaySeconds = 105.0;

struct ShellState {
  int32_t last_rendered_tick = 0;  // truncated song position of the last due frame
  bool transport_started = false;
  bool quit = false;  // a quit request is waiting in the event record, undispatched
  // Mean time of the start-up walks (the first due frame's and the transport
  // start's), on the steady clock; negative until they have run.
  double startup_walk_ms = -1.0;
};

// What the loop needs from the window system.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // Escape is down now, or was pressed since the last call.
  virtual bool escape_pressed() = 0;
  // Handles every pending event up to a quit request; a quit request is not
  // handled but recorded in s.quit, and pumping stops there.
  virtual void pump(ShellState& s) = 0;
};

// Runs one walk (and, the first time, the transport start) when a tick is
// due. Returns whether it did.
inline bool frame_tick(Engine& e, ShellState& s, Clock& clock) {
  const double now = clock.now_ms();
  const int32_t candidate =
      trunc_i32(e.start_offset + (now - e.play_start_time) * double(e.playing) * 0.06);
  const bool due = e.playing == 0 ? now - e.frame_time >= kTickIntervalMs
                                  : candidate != s.last_rendered_tick;
  if (!due) return false;
  s.last_rendered_tick = candidate;
  e.frame_time = now;
  if (e.display) e.display->clear_depth();
  const auto began = std::chrono::steady_clock::now();
  frame_walk(e);
  if (!s.transport_started) {
    transport_start(e, trunc_i32(e.start_offset));
    s.transport_started = true;
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - began;
    s.startup_walk_ms = spent.count() / (kLookahead + 2);
    if (const std::string w = pace_warning(s.startup_walk_ms, kTickIntervalMs); !w.empty())
      std::fprintf(stderr, "fx: %s\n", w.c_str());
  }
  if (e.display) e.display->present_frame();
  return true;
}

// Spins until a quit request, Escape or the end of the play time. Never
// sleeps: a due frame's present waits for the vertical blank instead.
inline void main_loop(Engine& e, ShellState& s, Clock& clock, EventSource& events) {
  for (;;) {
    if (s.quit) return;
    if (events.escape_pressed()) return;
    if (!(clock.now_ms() * 0.001 < kPlaySeconds)) return;
    events.pump(s);
    frame_tick(e, s, clock);
  }
}

}  // namespace fx
