// Shaping curves. Every step is single precision; library functions are
// called in double on float arguments. Where a curve multiplies a library
// result by a float in double precision, the library's double result is used
// unrounded and only the product is rounded to single.
#include "devices/shape.h"

#include <cmath>

#include "sequencer/shared.h"
#include "devices/exp_exact.h"
#include "devices/trig_exact.h"

namespace fx {
namespace {

constexpr float k1 = 3.0518509e-05f;   // 1/32767
constexpr float k2 = 9.313794e-10f;    // 1/32767^2
constexpr float K3 = 1073676288.0f;    // 32767^2
constexpr float k4 = 1.5522991e-10f;   // phase scale of the asymmetric curve
constexpr float kFoldPeriod = 131068.0f;
constexpr float kFoldHalf = 65534.0f;
constexpr float d4 = 1.51f;
constexpr float d5 = 1.9001f;
constexpr float f5 = 1.811f;
constexpr float g4 = 8191.75f;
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


// sin(a) * g rounded to float, where the library's double sine meets g
// unrounded: the sine kernel's double within a few ulps, the product's one
// rounding, and the rounding test that these cannot move the float. False
// where the kernel's bound is not argued or the test cannot decide.
inline bool sine_times(float a, float g, float& out) {
#if defined(__FMA__)
  using namespace trig_detail;
  const double ad = a;
  double sine;
  if (std::fabs(ad) <= 0.78) {
    // Inside +-pi/4 the kernel takes a itself: no reduction on the chain.
    const double a2 = ad * ad, a4 = a2 * a2;
    sine = sin_kernel(ad, 0.0, a2, a4, a4 * a4);
  } else {
    if (!(std::fabs(ad) <= kReduceMax)) return false;
    const Reduced r = reduce(ad);
    if (!(std::fabs(r.rh) >= kReducedMin)) return false;
    sine = quadrant(r.t, r.rh, r.rl);
  }
  const double z = sine * double(g);
  if (!(std::fabs(z) >= 0x1p-126 && std::fabs(z) <= 0x1p127)) return false;
  out = float(z);
  return rounds_safely(z);
#else
  (void)a, (void)g, (void)out;
  return false;
#endif
}

float quadratic_sine(float x) {
  const float a = (x * x) * k2;
  if (x != 0.0f) {
    float out;
    if (sine_times(a, K3 / x, out)) return out;
  }
  const double sa = std::sin(double(a));
  // At a zero of sin(a) the quotient K3/x may be infinite (x = 0, or x so
  // small that x*x underflows); the curve is 0 there, not NaN.
  if (sa == 0.0) return 0.0f;
  const float g = K3 / x;
  return float(sa * double(g));
}

// The asymmetric curve's phase term atan2(sin a, cos a + d4) for 0 <= a
// small enough that the ratio stays below 1/8 (samples up to about 1.3 x full
// scale), with short dependency chains: the curve sits in filter feedback
// loops. sin a and cos a are the sine kernels without a reduction (a is
// inside +-pi/4), each rounded to float under the kernels' rounding test;
// atan2 of a positive x is atan(y/x), here the odd series to r^21 (remainder
// below 2^-69 relative for r <= 1/8) of the double quotient (its rounding
// moves the result by under 2^-53 relative). False where a step cannot be
// decided: the caller takes the general path.
inline bool asymmetric_phase(float a, float& theta) {
#if defined(__FMA__)
  using namespace trig_detail;
  if (!(a >= 0x1p-12f && a <= 0.3f)) return false;
  const double r = a;
  const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const double sd = sin_kernel(r, 0.0, r2, r4, r8);
  const double cd = cos_kernel(r, 0.0, r2, r4, r8);
  if (!(rounds_safely(sd) && rounds_safely(cd))) return false;
  const float sf = float(sd);
  const float cf = float(cd) + d4;
  const double q = double(sf) / double(cf);
  if (!(q <= 0.125)) return false;
  const double q2 = q * q, q4 = q2 * q2, q8 = q4 * q4;
  // 1 - q2/3 + q4/5 - ... + q20/21, by Estrin's scheme.
  const double e0 = std::fma(q2, -1.0 / 3, 1.0), e1 = std::fma(q2, -1.0 / 7, 1.0 / 5);
  const double e2 = std::fma(q2, -1.0 / 11, 1.0 / 9), e3 = std::fma(q2, -1.0 / 15, 1.0 / 13);
  const double e4 = std::fma(q2, -1.0 / 19, 1.0 / 17);
  const double f0 = std::fma(q4, e1, e0), f1 = std::fma(q4, e3, e2);
  const double f2 = std::fma(q4, 1.0 / 21, e4);
  const double g0 = std::fma(q8, f1, f0);
  const double t = q * std::fma(q8 * q8, f2, g0);
  if (!rounds_safely(t)) return false;
  theta = float(t);
  return true;
#else
  (void)a, (void)theta;
  return false;
#endif
}

float asymmetric(float x) {
  const float a = (x * x) * k4;
  float theta;
  if (!asymmetric_phase(a, theta)) {
    float s, c;
    sincos_float(a, s, c);
    theta = f_atan2(s, c + d4);
  }
  // tanh(x * k1) in the short-chain form.
  const float h = 2.0f * tanh_of_sample(x);
  return (h + theta) * g4;
}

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
    case 4: return asymmetric(x);
    case 5: return ripple(x);
    default: return shape_sample(mode, x);
  }
}

}  // namespace fx
