#include "platform/sdl_clock.h"

#include "platform/report.h"

namespace fx {

void SdlClock::start(SDL_Window* window) {
  const uint64_t frequency = SDL_GetPerformanceFrequency();
  if (frequency == 0) {
    report_box(window, "timer fail", "");
    counter_ = false;
    base_ = SDL_GetTicks64();
    return;
  }
  rate_ = double(frequency) * 0.001;
  base_ = SDL_GetPerformanceCounter();
}

double SdlClock::now_ms() {
  if (!counter_) return double(int64_t(SDL_GetTicks64() - base_));
  return double(int64_t(SDL_GetPerformanceCounter() - base_)) / rate_;
}

}  // namespace fx
