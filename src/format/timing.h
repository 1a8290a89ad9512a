// The stream's time base: every song plays at 44,100 frames a second and is
// walked once per tick, 1/60 s, of 735 frames.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fx {

constexpr int kSampleRate = 44100;  // frames per second
constexpr int kTicksPerSecond = 60;
constexpr int kFrames = kSampleRate / kTicksPerSecond;  // frames per tick
static_assert(kFrames * kTicksPerSecond == kSampleRate);

// How a time is cut to the last digit shown: a playing clock shows the
// time reached (down), a report the nearest.
enum class ClockRound { down, nearest };

// A time of `frames` as minutes and seconds, "M:SS" with `decimals` (0 to
// 6) digits after the second's point: "1:05.3". The frames are made whole
// units of the last digit first and split into minutes, seconds and the
// fraction after, so a time just short of a minute reads "1:00.0", never
// "0:60.0". Negative times get a '-'.
inline std::string clock_text(double frames, int decimals = 1,
                              ClockRound round = ClockRound::nearest) {
  decimals = decimals < 0 ? 0 : decimals > 6 ? 6 : decimals;
  int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  double units = frames * double(scale) / double(kSampleRate);
  units = round == ClockRound::down ? std::floor(units) : std::floor(units + 0.5);
  // Beyond any song (a day of sound), and NaN, kept inside int64_t.
  constexpr double kMostUnits = 1e15;
  if (!(units > -kMostUnits)) units = -kMostUnits;
  if (units > kMostUnits) units = kMostUnits;
  const bool negative = units < 0;
  const int64_t whole = int64_t(negative ? -units : units);
  const int64_t minute = 60 * scale;
  char b[64];
  const int n = std::snprintf(b, sizeof b, "%s%lld:%02lld", negative ? "-" : "",
                              (long long)(whole / minute), (long long)(whole % minute / scale));
  if (decimals > 0)
    std::snprintf(b + n, sizeof b - size_t(n), ".%0*lld", decimals, (long long)(whole % scale));
  return b;
}

// A playing clock, "1:23.4": the time reached, in tenths; from 0.
inline std::string play_time_text(int64_t frame) {
  return clock_text(double(frame < 0 ? 0 : frame), 1, ClockRound::down);
}

}  // namespace fx
