// The stream's time base: every song plays at 44,100 frames a second and is
// walked once per tick, 1/60 s, of 735 frames.
#pragma once

namespace fx {

constexpr int kSampleRate = 44100;  // frames per second
constexpr int kTicksPerSecond = 60;
constexpr int kFrames = kSampleRate / kTicksPerSecond;  // frames per tick
static_assert(kFrames * kTicksPerSecond == kSampleRate);

}  // namespace fx
