// The six shaping curves, selected by mode; other modes are the identity.
#pragma once

#include "arith/isa.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "arith/fused.h"
#include "arith/tanh_short.h"
#include "arith/trig_exact.h"
#include "arith/memo.h"
#include "arith/shared.h"

namespace fx {
FX_ISA_BEGIN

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

// Curves 3 (quadratic-phase sine) and 4 (asymmetric saturation), inline
// for the filter's feedback loops; shape_curve gives the same floats. The
// asymmetric curve takes tanh_short_detail::unit_table(), fetched once.
using UnitTanhTable = tanh_short_detail::Table;
inline const UnitTanhTable& unit_tanh_table() { return tanh_short_detail::unit_table(); }
[[gnu::always_inline]] inline float quadratic_sine(float x);
[[gnu::always_inline]] inline float asymmetric_saturate(float x, const UnitTanhTable& unit);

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

namespace shape_detail {

constexpr float k2 = 9.313794e-10f;   // 1/32767^2
constexpr float K3 = 1073676288.0f;   // 32767^2
constexpr float k4 = 1.5522991e-10f;  // phase scale of the asymmetric curve
constexpr float d4 = 1.51f;
constexpr float g4 = 8191.75f;

// Power series a^0 .. a^15 in extended precision, for the asymmetric
// curve's phase (built at compile time from the sine and cosine series).
constexpr int kTerms = 16;
struct Series {
  long double c[kTerms] = {};
};
constexpr Series series_mul(const Series& x, const Series& y) {
  Series r;
  for (int i = 0; i < kTerms; ++i)
    for (int j = 0; i + j < kTerms; ++j) r.c[i + j] += x.c[i] * y.c[j];
  return r;
}
constexpr Series series_div(const Series& x, const Series& y) {
  Series r;
  for (int n = 0; n < kTerms; ++n) {
    long double s = x.c[n];
    for (int k = 1; k <= n; ++k) s -= y.c[k] * r.c[n - k];
    r.c[n] = s / y.c[0];
  }
  return r;
}
constexpr Series sine_series() {
  Series s;
  long double f = 1.0L;
  for (int k = 1; k < kTerms; ++k) {
    f /= k;
    if (k % 2) s.c[k] = (k / 2) % 2 ? -f : f;
  }
  return s;
}
constexpr Series cosine_plus(long double d) {
  Series s;
  long double f = 1.0L;
  s.c[0] = 1.0L + d;
  for (int k = 1; k < kTerms; ++k) {
    f /= k;
    if (k % 2 == 0) s.c[k] = (k / 2) % 2 ? -f : f;
  }
  return s;
}

// The phase theta(a) = atan2(sin a, cos a + d4) and its partial
// derivatives in the sine (s) and the cosine term (c):
// ds = (cos a + d4) / W, dc = -sin a / W, W = sin^2 + (cos + d4)^2.
struct PhaseSeries {
  Series theta, ds, dc;
};
constexpr PhaseSeries phase_series() {
  constexpr long double d = (long double)d4;
  const Series s = sine_series(), c = cosine_plus(d);
  const Series r = series_div(s, c);
  const Series r2 = series_mul(r, r);
  // atan r = r - r^3/3 + r^5/5 - ..., r = O(a): seven odd powers reach a^15.
  Series theta, power = r;
  for (int j = 0; 2 * j + 1 < kTerms; ++j) {
    for (int k = 0; k < kTerms; ++k) theta.c[k] += (j % 2 ? -power.c[k] : power.c[k]) / (2 * j + 1);
    power = series_mul(power, r2);
  }
  const Series w = series_mul(s, s);
  Series ww = series_mul(c, c);
  for (int k = 0; k < kTerms; ++k) ww.c[k] += w.c[k];
  Series dc = series_div(s, ww);
  for (long double& v : dc.c) v = -v;
  return {theta, series_div(c, ww), dc};
}

struct PhaseCoefficients {
  double theta[8];  // theta(a) / a in powers of a^2, through a^14
  double ds[5];     // ds(a) in powers of a^2, through a^8
  double dc[5];     // dc(a) / a in powers of a^2, through a^8
};
constexpr PhaseCoefficients phase_coefficients() {
  const PhaseSeries p = phase_series();
  PhaseCoefficients k{};
  for (int i = 0; i < 8; ++i) k.theta[i] = double(p.theta.c[2 * i + 1]);
  for (int i = 0; i < 5; ++i) k.ds[i] = double(p.ds.c[2 * i]);
  for (int i = 0; i < 5; ++i) k.dc[i] = double(p.dc.c[2 * i + 1]);
  return k;
}
#if defined(FX_HOST_TABLES)
// Computed in x87 extended precision on the build machine: this build's long
// double is another format (web/host_tables.cpp).
inline constexpr PhaseCoefficients kPhase =
#include "host_tables/phase.inc"
    ;
#else
inline constexpr PhaseCoefficients kPhase = phase_coefficients();
#endif

// Taylor coefficients of sine (through a^15) and cosine (through a^12).
inline constexpr double kS[8] = {1.0, -1.0 / 6, 1.0 / 120, -1.0 / 5040, 1.0 / 362880,
                                 -1.0 / 39916800, 1.0 / 6227020800, -1.0 / 1307674368000};
inline constexpr double kC[7] = {1.0, -1.0 / 2, 1.0 / 24, -1.0 / 720, 1.0 / 40320,
                                 -1.0 / 3628800, 1.0 / 479001600};

// The asymmetric curve's phase float(atan2(sin_f, cos_f + d4)), sin_f and
// cos_f the library's sine and cosine of a rounded to float, for a = 0 and
// 2^-100 <= a <= 0.3, with short dependency chains. False where a step
// cannot be decided: the caller takes the general path.
//
// The sine (through a^11, remainder a^13/13! < 2^-53 relative) and the
// cosine (through a^12, remainder < 2^-60) in double each round to float
// under the rounding test, which with their errors of a few 2^-53 proves
// sin_f and cos_f; c_f = cos_f + d4 in float as the library expression
// has it. Then atan2(sin_f, c_f) = theta(a) + ds (sin_f - S) + dc (c_f - C)
// with S = sin a, C = cos a + d4: the phase and its derivatives as series
// in a (through a^15, a^8 and a^9; remainders below 2^-58, 2^-34 and 2^-42
// relative at a = 0.3, less below), and the corrections from the two
// float roundings (|sin_f - S| <= 2^-24 S, |c_f - C| <= 1.25 2^-23). The
// second-order terms left out stay below 2^-47 of theta (the worst case of
// both roundings over 0 < a <= 0.3), the correction terms' own errors
// (the double sine and cosine, the series) below 2^-50: in all under
// 2^-46.5 relative, with the library's atan2 within 2^-52, far inside the
// rounding test's 2^-43. Unfused (mul_add without the instruction) the
// series and corrections gain a few roundings of 2^-53 each, which the
// margins above take. No division and no arctangent series on the chain:
// the phase series runs beside the sine and cosine.
[[gnu::always_inline]] inline bool asymmetric_phase(float a, float& theta) {
  if (!(a <= 0.3f && (a >= 0x1p-100f || a == 0.0f))) return false;
  const double r = a;
  const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4, r3 = r * r2;
  // sin a = r + r^3 (s3 + s5 r^2 + ... + s11 r^8)
  const double sp = mul_add(r8, kS[5], mul_add(r4, mul_add(r2, kS[4], kS[3]),
                                                 mul_add(r2, kS[2], kS[1])));
  const double sd = mul_add(r3, sp, r);
  // cos a = 1 + r^2 (c2 + c4 r^2 + ... + c12 r^10)
  const double cp = mul_add(r8, mul_add(r2, kC[6], kC[5]),
                             mul_add(r4, mul_add(r2, kC[4], kC[3]), mul_add(r2, kC[2], kC[1])));
  const double cd = mul_add(r2, cp, 1.0);
  const float sf = float(sd);
  const float cf = float(cd) + d4;
  const double es = double(sf) - sd;
  const double ec = double(cf) - (cd + double(d4));
  const PhaseCoefficients& k = kPhase;
  const double t0 = mul_add(r2, k.theta[1], k.theta[0]), t1 = mul_add(r2, k.theta[3], k.theta[2]);
  const double t2 = mul_add(r2, k.theta[5], k.theta[4]), t3 = mul_add(r2, k.theta[7], k.theta[6]);
  const double th = r * mul_add(r8, mul_add(r4, t3, t2), mul_add(r4, t1, t0));
  const double ds = mul_add(r8, k.ds[4], mul_add(r4, mul_add(r2, k.ds[3], k.ds[2]),
                                                   mul_add(r2, k.ds[1], k.ds[0])));
  const double dc = r * mul_add(r8, k.dc[4], mul_add(r4, mul_add(r2, k.dc[3], k.dc[2]),
                                                       mul_add(r2, k.dc[1], k.dc[0])));
  const double t = mul_add(dc, ec, mul_add(ds, es, th));
  theta = float(t);
  // One branch for the three tests (they almost always pass).
  return (int(trig_detail::rounds_safely(sd)) & int(trig_detail::rounds_safely(cd)) &
          int(trig_detail::rounds_safely(t))) != 0;
}

// sin(a) * g rounded to float for 0 <= a <= 0.78, the library's double sine
// meeting g unrounded: the sine through a^15 (remainder a^17/17! < 2^-54
// relative) with g folded into its two outer terms, r g + (r^3 g) p; the
// three roundings of that add under 2^-51 (about 2^-50 unfused), the
// library's sine and product about 2^-52: inside the rounding test's 2^-43. False where the test
// cannot decide or the product leaves the normal floats.
[[gnu::always_inline]] inline bool sine_times(float a, float g, float& out) {
  if (!(a <= 0.78f)) return false;
  const double r = a, gd = g;
  const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const double p = mul_add(r8, mul_add(r4, kS[7], mul_add(r2, kS[6], kS[5])),
                            mul_add(r4, mul_add(r2, kS[4], kS[3]), mul_add(r2, kS[2], kS[1])));
  const double z = mul_add((r * r2) * gd, p, r * gd);
  out = float(z);
  return (int(std::fabs(z) >= 0x1p-126 && std::fabs(z) <= 0x1p127) &
          int(trig_detail::rounds_safely(z))) != 0;
}

[[gnu::cold, gnu::noinline]] float quadratic_sine_general(float x);
[[gnu::cold, gnu::noinline]] float asymmetric_phase_general(float a);

}  // namespace shape_detail

inline float quadratic_sine(float x) {
  using namespace shape_detail;
  const float a = (x * x) * k2;
  float out;
  if (x != 0.0f && sine_times(a, K3 / x, out)) [[likely]]
    return out;
  return quadratic_sine_general(x);
}

inline float asymmetric_saturate(float x, const UnitTanhTable& unit) {
  using namespace shape_detail;
  const float a = (x * x) * k4;
  float theta;
  if (!asymmetric_phase(a, theta)) [[unlikely]]
    theta = asymmetric_phase_general(a);
  const float h = 2.0f * tanh_short_detail::tanh_sample(x, unit, false);
  return (h + theta) * g4;
}

FX_ISA_END
}  // namespace fx
