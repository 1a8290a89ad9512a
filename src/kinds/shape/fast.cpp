// Shaping curves. Every step is single precision; library functions are
// called in double on float arguments. Where a curve multiplies a library
// result by a float in double precision, the library's double result is used
// unrounded and only the product is rounded to single.
#include "kinds/shape/shape.h"

#include <cmath>

#include "arith/shared.h"
#include "arith/exp_exact.h"
#include "arith/trig_exact.h"

namespace fx {
FX_ISA_BEGIN
namespace {

using namespace shape_detail;  // the constants of curves 3 and 4

constexpr float k1 = 3.0518509e-05f;   // 1/32767
constexpr float kFoldPeriod = 131068.0f;
constexpr float kFoldHalf = 65534.0f;
constexpr float d5 = 1.9001f;
constexpr float f5 = 1.811f;
constexpr float g5a = 12135.926f;
constexpr float g5b = 9708.74f;

// The library forms the curves use, computed exactly by the fast versions.
inline float f_tanh(float u) { return tanh_float(u); }
inline float f_atan2(float y, float x) { return atan2_float(y, x); }

float fold_back(float x) {
  // NaN fails both comparisons and is returned as is.
  if (!(x < -32767.0f || x > 32767.0f)) return x;
  const float t = x - 32767.0f;
  const float r = std::fabs(float(std::fmod(double(t), double(kFoldPeriod))));
  return std::fabs(r - kFoldHalf) - 32767.0f;
}

}  // namespace

namespace shape_detail {

// The quadratic sine where the short form does not decide: beyond 0.78 the
// sine kernel after an exact reduction (the same argument and rounding test
// as the short form), else the library.
float quadratic_sine_general(float x) {
  const float a = (x * x) * k2;
  if (x != 0.0f && a > 0.78f && std::fabs(double(a)) <= trig_detail::kReduceMax) {
    using namespace trig_detail;
    const Reduced r = reduce(double(a));
    const double z = quadrant(r.t, r.rh, r.rl) * double(K3 / x);
    if (std::fabs(r.rh) >= kReducedMin && std::fabs(z) >= 0x1p-126 && std::fabs(z) <= 0x1p127 &&
        rounds_safely(z))
      return float(z);
  }
  const double sa = accurate::sin(double(a));
  // At a zero of sin(a) the quotient K3/x may be infinite (x = 0, or x so
  // small that x*x underflows); the curve is 0 there, not NaN.
  if (sa == 0.0) return 0.0f;
  const float g = K3 / x;
  return float(sa * double(g));
}

// The asymmetric curve's phase through the exact sine, cosine and atan2.
float asymmetric_phase_general(float a) {
  float s, c;
  sincos_float(a, s, c);
  return f_atan2(s, c + d4);
}

}  // namespace shape_detail

namespace {

float ripple(float x) {
  const float u = x * k1;
  const float a = (x * x) * k2;
  const float c = cos_float(a);
  const float s = sin_float(a * f5);
  const float theta = f_atan2(s, c + d5);
  const float q = theta == 0.0f ? 0.0f : (theta / u) * g5b;
  const float h = 2.0f * f_tanh(u);
  return h * g5a + q;
}

}  // namespace

float shape_curve(uint32_t mode, float x) {
  switch (mode) {
    case 1: return fold_back(x);
    case 2: return soft_saturate(x);
    case 3: return quadratic_sine(x);
    case 4: return asymmetric_saturate(x, unit_tanh_table());
    case 5: return ripple(x);
    default: return shape_sample(mode, x);
  }
}

FX_ISA_END
}  // namespace fx
