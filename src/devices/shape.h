// The six shaping curves, selected by mode; other modes are the identity.
#pragma once

#include <bit>
#include <cstdint>

#include "devices/tanh_short.h"
#include "sequencer/memo.h"
#include "sequencer/shared.h"

namespace fx {

// Curves 1..5, out of line: they call the library.
float shape_curve(uint32_t mode, float x);

// Curve 2, the soft saturation, inline for loops that wait on it. Loops
// fetch the table once (soft_table()) and pass it in.
using SoftTable = tanh_short_detail::Table;
inline const SoftTable& soft_table() { return tanh_short_detail::full_scale_table(); }
[[gnu::always_inline]] inline float soft_saturate(float x, const SoftTable& table) {
  return tanh_short_detail::tanh_sample(x, table, true);
}
inline float soft_saturate(float x) { return tanh_times_full_scale(x); }

// Maps one sample value (16-bit units, +-32767 full scale, any float) to
// another. Modes 0..5 stay within +-32767; modes above 5 return x.
// Pure: no state, no side effects. The hard clip and the identity, which
// the delay, the chorus and many filters use on every sample, are inline.
inline float shape_sample(uint32_t mode, float x) {
  if (mode == 0) return clamp_float(x, -32767.0f, 32767.0f);
  if (mode > 5) return x;
  // The fold leaves full-scale samples (and NaN) as they are.
  if (mode == 1 && !(x < -32767.0f || x > 32767.0f)) return x;
  return shape_curve(mode, x);
}

// shape_sample for one stream of samples that remembers its last input: a
// run of equal inputs (silence, a held value) costs one curve evaluation.
// A float widened to double and back is exact, so the double-keyed memo
// keeps floats apart bit for bit.
struct ShapeMemo {
  explicit ShapeMemo(uint32_t m) : mode(m), curve(Curve{m}) {}

  float operator()(float x) {
    if (mode == 0 || mode > 5 || (mode == 1 && !(x < -32767.0f || x > 32767.0f)))
      return shape_sample(mode, x);
    return float(curve(double(x)));
  }

  struct Curve {
    uint32_t mode;
    double operator()(double x) const { return shape_curve(mode, float(x)); }
  };
  uint32_t mode;
  Memo<Curve> curve;
};

}  // namespace fx
