// The shell's millisecond clock: the performance counter since start().
#pragma once

#include <SDL.h>

#include <cstdint>

#include "engine/engine.h"

namespace fx {

class SdlClock final : public Clock {
 public:
  // Reports "timer fail" when the counter has no frequency, and then counts
  // whole milliseconds instead.
  void start(SDL_Window* window);
  double now_ms() override;

 private:
  double rate_ = 0.0;  // counter ticks per millisecond
  uint64_t base_ = 0;
  bool counter_ = true;
};

}  // namespace fx
