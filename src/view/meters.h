// The player's meters: a peak level per track and per output channel in
// dBFS, falling back slowly, with a peak hold and a clip light that stays lit
// until it is cleared. Plain values driven by the caller's clock, so a test
// steps them tick by tick.
#pragma once

#include <cstdint>
#include <vector>

#include "view/view_state.h"

namespace fx {

// dBFS of a peak given as a fraction of full scale (-inf below 1e-9 of it).
double peak_dbfs(double fraction);

// Where a level sits on the drawn scale, 0 (left) to 1 (0 dBFS), after the
// deflection of IEC 60268-18 peak meters: -20 dB at the middle, the top 20 dB
// on the right half, down to -70 dB at the left edge.
double meter_fraction(double db);

// The labelled marks of that scale, in dB.
inline constexpr int kMeterMarks[] = {-40, -20, -10, -5, 0};

class PeakMeter {
 public:
  static constexpr double kHoldMs = 1500.0;
  static constexpr double kFallDbPerS = 24.0;

  // A new peak (fraction of full scale) at time now_ms; `clipped` when it
  // reached full scale.
  void feed(double now_ms, double fraction, bool clipped);
  // Time passes with nothing heard (paused, ended): the level falls, the
  // hold ends.
  void idle(double now_ms);
  void clear_clip() { clip_ = false; }
  ViewMeter view() const { return {level_, hold_, clip_}; }

 private:
  void fall(double now_ms);
  double level_ = -1e9, hold_ = -1e9;
  double last_ms_ = -1.0, hold_ms_ = -1e18;
  bool clip_ = false;
};

// Full scale for a track level (the mixer's peak after volume and pan, as a
// fraction of 32767) and for an output sample.
inline constexpr double kTrackClip = 1.0;
inline constexpr int kSampleClip = 32767;

}  // namespace fx
