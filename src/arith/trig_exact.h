// Fast sine, cosine and arctangent that return exactly the float the library
// expression gives, e.g. sin_float(x) == float(std::sin(double(x))) for every
// x, including NaN, infinities and subnormals.
//
// How: each function computes the double result Y with a relative error far
// below 2^-50 (argued at each kernel), then checks that Y is not within 2^10
// double ulps (>= 2^-43 relative) of a float rounding midpoint. The library's
// double result is within a few double ulps of the true value, ours within
// 2^-50 relative, so both lie on the same side of every midpoint and round to
// the same float. When the check fails (about one call in 2^18) or the
// argument is outside the proven domain, the library expression itself runs.
//
// The scalar paths are the same steps with or without the fused multiply-add
// instruction: the polynomial steps take mul_add (fused or rounded twice,
// both inside the bounds argued below), the steps that must be exact are
// written for each. The array forms are AVX with FMA only; elsewhere they
// loop over the scalar functions.
#pragma once

#include "arith/isa.h"

#include <cmath>
#include <cstdint>

#include "arith/accurate.h"
#include "arith/fused.h"

// The array forms use FMA and AVX (the first implies the second on x86).
#if defined(__FMA__) && defined(__AVX__)
#define FX_TRIG_FAST 1
#include <immintrin.h>
#endif

namespace fx {
FX_ISA_BEGIN

namespace trig_detail {

// True when the double z rounds to float the same way as every double within
// 2^10 ulps of it: its 29 bits below float precision are not within 2^10 of
// the half-way pattern. z must be finite and round to a normal float.
inline bool rounds_safely(double z) {
  const uint32_t low = uint32_t(__builtin_bit_cast(uint64_t, z)) & 0x1FFFFFFFu;
  return low - (0x10000000u - 0x400u) >= 0x800u;
}

}  // namespace trig_detail

namespace trig_detail {

using DD = accurate::DD;

// pi/2 in three parts; the remainder is below 2^-163.
inline constexpr double kPio2_1 = 0x1.921fb54442d18p+0;
inline constexpr double kPio2_2 = 0x1.1a62633145c07p-54;
inline constexpr double kPio2_3 = -0x1.f1976b7ed8fbcp-110;
inline constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// Largest |x| the reduction is argued for: k = round(2x/pi) < 2^22.
inline constexpr double kReduceMax = 0x1p23;

// x = k*pi/2 + (rh + rl), |rh + rl| <= pi/4 + 2^-30, for |x| <= 2^23, so
// k < 2^22.4 and |k P2| < 2^-31.5. r1 = x - k P1 is exact: a multiple of
// 2^-52 below 1 in magnitude. rh = r1 - k P2 rounds once; when
// |rh| >= kReducedMin, r1 and rh are within a factor 2, so r1 - rh is exact
// and the fma gives rh's rounding error to one more rounding. With k P3 and
// the remainder of pi/2 (k 2^-163) the absolute error is below 2^-100, under
// 2^-71 relative. For smaller |rh| the absolute error is still below 2^-84.
inline constexpr double kReducedMin = 0x1p-29;

struct Reduced {
  double rh, rl;
  double t;  // 1.5 * 2^52 + k: its low mantissa bits are k
};

#if defined(__FMA__)
inline Reduced reduce(double x) {
  constexpr double shift = 0x1.8p52;
  const double t = std::fma(x, kTwoOverPi, shift);
  const double k = t - shift;
  const double r1 = std::fma(-k, kPio2_1, x);
  const double rh = std::fma(-k, kPio2_2, r1);
  const double e = std::fma(-k, kPio2_2, r1 - rh);
  const double rl = std::fma(-k, kPio2_3, e);
  return {rh, rl, t};
}
#else
// Without the fused step: P1 and P2 split into a float and the rest (at most
// 30 bits), so that k times each part is exact (|k| < 2^22.4). k comes from
// two roundings, which leave |x 2/pi - k| <= 1/2 + 2^-30.6 and so
// |r| <= pi/4 + 2^-30 as above. r1 = (x - k P1a) - k P1b is the same exact
// r1: both differences are multiples of x's last place (or of 2^-53) below
// max(|x|, 1), so representable. Then a two-sum with k P2a, the rest of k P2
// and k P3 into the low part (each term below 2^-53, rounding by under
// 2^-105), and a fast two-sum to renormalise: below 2^-104 absolute with
// pi/2's remainder, for |rh| >= kReducedMin under 2^-75 relative.
inline constexpr double kPio2_1a = double(float(kPio2_1));
inline constexpr double kPio2_1b = kPio2_1 - kPio2_1a;
inline constexpr double kPio2_2a = double(float(kPio2_2));
inline constexpr double kPio2_2b = kPio2_2 - kPio2_2a;
inline Reduced reduce(double x) {
  constexpr double shift = 0x1.8p52;
  const double t = x * kTwoOverPi + shift;
  const double k = t - shift;
  const double r1 = (x - k * kPio2_1a) - k * kPio2_1b;
  const double q = -(k * kPio2_2a);
  const double s = r1 + q;
  const double qv = s - r1;
  const double e = (r1 - (s - qv)) + (q - qv);
  const double low = (e - k * kPio2_2b) - k * kPio2_3;
  const double rh = s + low;
  return {rh, low - (rh - s), t};
}
#endif

// Taylor coefficients 1/n! with alternating signs. For |r| <= pi/4 + 2^-30:
// sine through r^17 leaves r^19/19! < 2^-62 |sin r|, cosine through r^16
// leaves r^18/18! < 2^-57 |cos r|. The rounding of the evaluation adds about
// 3 ulps; the rl terms left out (rl r^2/2 in the sine, rl^2 in the cosine)
// less than 2^-54 relative: below 2^-50 in all.
inline constexpr double kS3 = -1.0 / 6;
inline constexpr double kS5 = 1.0 / 120;
inline constexpr double kS7 = -1.0 / 5040;
inline constexpr double kS9 = 1.0 / 362880;
inline constexpr double kS11 = -1.0 / 39916800;
inline constexpr double kS13 = 1.0 / 6227020800;
inline constexpr double kS15 = -1.0 / 1307674368000;
inline constexpr double kS17 = 1.0 / 355687428096000;
inline constexpr double kC4 = 1.0 / 24;
inline constexpr double kC6 = -1.0 / 720;
inline constexpr double kC8 = 1.0 / 40320;
inline constexpr double kC10 = -1.0 / 3628800;
inline constexpr double kC12 = 1.0 / 479001600;
inline constexpr double kC14 = -1.0 / 87178291200;
inline constexpr double kC16 = 1.0 / 20922789888000;

// Both kernels in Estrin form (short dependency chains, same terms). Without
// the fused step every product of the correction term rounds once more: its
// relative error grows from about 3 to about 8 ulps, of a term at most
// 0.11 |sin r| (0.31 for the cosine, whose 1 - r^2/2 adds two roundings of
// 2^-54): still under 2^-51 of the result.
inline double sin_kernel(double rh, double rl, double r2, double r4, double r8) {
  const double a = mul_add(r2, kS5, kS3);
  const double b = mul_add(r2, kS9, kS7);
  const double c = mul_add(r2, kS13, kS11);
  const double d = mul_add(r2, kS17, kS15);
  const double p = mul_add(r8, mul_add(r4, d, c), mul_add(r4, b, a));
  return rh + mul_add(rh * r2, p, rl);
}

inline double cos_kernel(double rh, double rl, double r2, double r4, double r8) {
  const double a = mul_add(r2, kC6, kC4);
  const double b = mul_add(r2, kC10, kC8);
  const double c = mul_add(r2, kC14, kC12);
  const double p = mul_add(r8, mul_add(r4, kC16, c), mul_add(r4, b, a));
  const double w = mul_add(r4, p, -rh * rl);
  return 1.0 + mul_add(-0.5, r2, w);
}

// sin(k pi/2 + r), k from the low bits of t. The kernel is chosen by a
// branch (phases change quadrant every few dozen frames, so it predicts
// well and saves evaluating the other kernel); the sign flip has none.
inline constexpr double kQuadrantSign[2] = {1.0, -1.0};
inline double quadrant(double t, double rh, double rl) {
  const uint64_t tb = __builtin_bit_cast(uint64_t, t);
  const double r2 = rh * rh, r4 = r2 * r2, r8 = r4 * r4;
  const double y = (tb & 1) ? cos_kernel(rh, rl, r2, r4, r8) : sin_kernel(rh, rl, r2, r4, r8);
  return y * kQuadrantSign[(tb >> 1) & 1];
}

// The four octant bases at c = i/16, as double-doubles (accurate.h), and the sign of
// atan t in each: atan(c); pi/2 - atan(c); pi - atan(c); pi/2 + atan(c).
inline constexpr double kAtanSign[4] = {1.0, -1.0, -1.0, 1.0};
using accurate::kAtanBase;

// base + s atan(num / den), s = +-1, for |num / den| <= 0.0318. num and den
// are exact (see callers), so t has one rounding. atan t - t by Taylor
// through t^11 leaves t^13/13 < 2^-63 |t|. base is 0 or at least
// atan(1/16) > 1.96 |atan t|, so the result is at least |atan t| / 1.04 and
// the three roundings here (t, the inner sum, the outer sum) stay below
// 2^-51 of it; the table entries are exact to 2^-106.
inline double atan_assemble(const DD& base, double s, double num, double den) {
  const double t = num / den;
  const double t2 = t * t, t4 = t2 * t2;
  const double a = mul_add(t2, 1.0 / 5, -1.0 / 3);
  const double b = mul_add(t2, 1.0 / 9, -1.0 / 7);
  const double p = mul_add(t4, mul_add(t4, -1.0 / 11, b), a);
  const double st = s * t;
  return base.hi + (st + mul_add(st * t2, p, base.lo));
}

// a * b + c for a product and a sum that are exact in double (c = i/16
// times a float, plus a float): the fused and the plain form agree.
inline double exact_sum(double a, double b, double c) { return mul_add(a, b, c); }

// The table index round(q) for q in [0, 16.01] and c = index / 16. Any
// nearby index would do: it only has to keep |t| within the bound above.
struct Index {
  int i;
  double c;
};
inline Index table_index(float q) {
  const float r = (q + 0x1.8p23f) - 0x1.8p23f;
  return {int(r), double(r) * 0.0625};
}

// 1/v to about 12 bits (for the table index only; the result does not
// depend on it beyond the bound on |t|). 0 for v >= 2^126 with the
// instruction; the division gives the exact quotient's float.
inline float approx_recip(float v) {
#if defined(FX_TRIG_FAST)
  return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(v)));
#else
  return 1.0f / v;
#endif
}

// The rare path: the accurate forms, which need no library.
[[gnu::cold, gnu::noinline]] inline float sin_slow(float x) { return float(accurate::sin(x)); }
[[gnu::cold, gnu::noinline]] inline float sin_double_slow(double x) {
  return float(accurate::sin(x));
}
[[gnu::cold, gnu::noinline]] inline float cos_slow(float x) { return float(accurate::cos(x)); }
[[gnu::cold, gnu::noinline]] inline float atan_slow(float u) { return float(accurate::atan(u)); }
[[gnu::cold, gnu::noinline]] inline float atan2_slow(float y, float x) {
  return float(accurate::atan2(y, x));
}
[[gnu::cold, gnu::noinline]] inline float asin_slow(float a) { return float(accurate::asin(a)); }
// fma(s, 0.25, 0.5) is one rounding of s/4 + 1/2, s/4 being exact.
[[gnu::cold, gnu::noinline]] inline float sin_quarter_half_slow(float a) {
  return float(accurate::sin(a) * 0.25 + 0.5);
}

// ---- Fast paths: true and the exact float, or false when the library
// expression must run (kept apart so tests can count the fallbacks).

inline bool try_sin(float x, float& out) {
  const double xd = x;
  const double ax = std::fabs(xd);
  // Below 2^-12, x^3/6 is under a quarter of x's rounding step: the float is
  // x itself (also for +-0 and subnormals).
  if (ax < 0x1p-12) {
    out = x;
    return true;
  }
  if (!(ax <= kReduceMax)) return false;  // NaN, infinities, huge
  const Reduced r = reduce(xd);
  const double y = quadrant(r.t, r.rh, r.rl);
  out = float(y);
  return rounds_safely(y) & (std::fabs(r.rh) >= kReducedMin);
}

// The same for a double argument (the vibrato's phase). The reduction's
// argument holds for any double up to 2^23: x - k P1 is then a multiple of
// 2^-52 (or x itself for k = 0) below 1, so exact. No shortcut for tiny x:
// a double near a float midpoint could be moved across it by x^3/6, and
// the reduced argument's lower limit sends those to the library anyway.
inline bool try_sin_double(double x, float& out) {
  if (!(std::fabs(x) <= kReduceMax)) return false;  // NaN, infinities, huge
  const Reduced r = reduce(x);
  const double y = quadrant(r.t, r.rh, r.rl);
  out = float(y);
  return rounds_safely(y) & (std::fabs(r.rh) >= kReducedMin);
}

inline bool try_cos(float x, float& out) {
  const double xd = x;
  const double ax = std::fabs(xd);
  // Below 2^-12, 1 - x^2/2 rounds to 1.
  if (ax < 0x1p-12) {
    out = 1.0f;
    return true;
  }
  if (!(ax <= kReduceMax)) return false;
  const Reduced r = reduce(xd);
  // cos x = sin(x + pi/2): one quadrant on.
  const double y = quadrant(r.t + 1.0, r.rh, r.rl);
  out = float(y);
  return rounds_safely(y) & (std::fabs(r.rh) >= kReducedMin);
}

// Bit 0: the sine is exact, bit 1: the cosine is.
inline int try_sincos(float x, float& s, float& c) {
  const double xd = x;
  const double ax = std::fabs(xd);
  if (ax < 0x1p-12) {
    s = x;
    c = 1.0f;
    return 3;
  }
  if (!(ax <= kReduceMax)) return 0;
  const Reduced r = reduce(xd);
  const double r2 = r.rh * r.rh, r4 = r2 * r2, r8 = r4 * r4;
  const double ks = sin_kernel(r.rh, r.rl, r2, r4, r8);
  const double kc = cos_kernel(r.rh, r.rl, r2, r4, r8);
  // Quadrant q: (sin, cos) = (ks, kc), (kc, -ks), (-ks, -kc), (-kc, ks).
  const uint64_t tb = __builtin_bit_cast(uint64_t, r.t);
  const bool odd = tb & 1;
  const double sign = kQuadrantSign[(tb >> 1) & 1];
  const double ys = (odd ? kc : ks) * sign;
  const double yc = (odd ? -ks : kc) * sign;
  s = float(ys);
  c = float(yc);
  if (std::fabs(r.rh) < kReducedMin) return 0;
  return int(rounds_safely(ys)) | (int(rounds_safely(yc)) << 1);
}

// The result lies in [0.25, 0.75], so only the absolute error of the sine
// matters (below 2^-50 with any reduced argument). Ours and the library's
// fma results differ by at most 2^-50.7, under 2^3.3 ulps of a result
// >= 0.25.
inline bool try_sin_quarter_half(float a, float& out) {
  const double xd = a;
  if (!(std::fabs(xd) <= kReduceMax)) return false;
  const Reduced r = reduce(xd);
  const double y = quadrant(r.t, r.rh, r.rl);
  const double z = y * 0.25 + 0.5;  // the product is exact: one rounding, as fused
  out = float(z);
  return rounds_safely(z);
}

inline bool try_atan(float u, float& out) {
  const float au = std::fabs(u);
  // Below 2^-12, u^3/3 is under a quarter of u's rounding step.
  if (au < 0x1p-12f) {
    out = u;
    return true;
  }
  if (!(au <= 0x1.fffffep127f)) return false;  // NaN, infinities
  // With P = max(|u|, 1), Q = min(|u|, 1) and c = i/16 near Q/P:
  // |u| <= 1: atan(c) + atan((Q - c P) / (P + c Q)),
  // |u| > 1:  pi/2 - atan(c) - atan((Q - c P) / (P + c Q)).
  // Numerator and denominator are exact: |u| has 24 bits, c 5, and the
  // results fit 53 bits. |t| <= (0.5 + 0.006) / 16 with the approximate
  // reciprocal. No branch: real signals cross |u| = 1 all the time.
  const float pf = au > 1.0f ? au : 1.0f, qf = au > 1.0f ? 1.0f : au;
  const Index x = table_index(16.0f * qf * approx_recip(pf));
  const int big = au > 1.0f;
  const double P = pf, Q = qf;
  const double y = atan_assemble(kAtanBase[big][x.i], kAtanSign[big], exact_sum(-x.c, P, Q),
                                 exact_sum(x.c, Q, P));
  const float f = float(y);
  out = std::copysign(f, u);
  return rounds_safely(y);
}

inline bool try_atan2(float y, float x, float& out) {
  const float ay = std::fabs(y), ax = std::fabs(x);
  // atan2(+-0, x > 0) is +-0.
  if (y == 0.0f && x > 0.0f) {
    out = y;
    return true;
  }
  // Both normal floats (subnormals would upset the approximate reciprocal;
  // zeros, NaN and infinities are the library's).
  constexpr float kMax = 0x1.fffffep127f, kMin = 0x1p-126f;
  if (!(ay <= kMax && ax <= kMax && ay >= kMin && ax >= kMin)) return false;
  // Octant reduction: n/d <= 1 with c = i/16 near n/d, then
  // atan(n/d) = atan(c) + atan((n - c d) / (d + c n)). n - c d and d + c n
  // are exact in double (n >= d/33 when c > 0, so the bits span < 32).
  const float nf = ay > ax ? ax : ay, df = ay > ax ? ay : ax;
  const float q = nf * approx_recip(df);
  // Results below about 2^-60 (and a ratio that underflows) take the library.
  if (!(q >= 0x1p-60f)) return false;
  const Index k = table_index(16.0f * q);
  const double n = nf, d = df;
  // Octants: x > 0: atan(n/d), or pi/2 - atan(n/d) when |y| > |x|;
  // x < 0: pi - atan(n/d), or pi/2 + atan(n/d) when |y| > |x|.
  const int oct = (x < 0.0f ? 2 : 0) + (ay > ax ? 1 : 0);
  const double r = atan_assemble(kAtanBase[oct][k.i], kAtanSign[oct], exact_sum(-k.c, d, n),
                                 exact_sum(k.c, n, d));
  const float f = float(r);
  out = std::copysign(f, y);
  return rounds_safely(r);
}

// asin a = atan2(|a|, d), d = sqrt(1 - a^2) in double (a^2 is exact, the
// difference and the root round by 2^-53 each, which moves the arctangent
// by at most 2^-53.5 of it), through the octant table as atan2: the
// numerator |a| - c d and the denominator d + c |a| are no longer exact
// but within 2^-52 (c d's rounding error taken back by product_error),
// under 2^-50.5 relative in all. Below 2^-12 the float of asin a is a
// (a^3/6 is under a quarter of a's rounding step); +-1, |a| > 1 and NaN
// go to the accurate form.
inline bool try_asin(float a, float& out) {
  const float aa = std::fabs(a);
  if (aa < 0x1p-12f) {
    out = a;
    return true;
  }
  if (!(aa < 1.0f)) return false;
  const double n0 = aa, d0 = std::sqrt(1.0 - n0 * n0);
  const int big = n0 > d0;
  const double n = big ? d0 : n0, d = big ? n0 : d0;
  const Index k = table_index(float(16.0 * (n / d)));
  const double cd = k.c * d;
  const double num = (n - cd) - product_error(k.c, d, cd);
  const double den = d + k.c * n;
  const double y = atan_assemble(kAtanBase[big][k.i], kAtanSign[big], num, den);
  out = std::copysign(float(y), a);
  return rounds_safely(y);
}

}  // namespace trig_detail

// float(std::sin(double(x)))
inline float sin_float(float x) {
  float r;
  if (trig_detail::try_sin(x, r)) [[likely]]
    return r;
  return trig_detail::sin_slow(x);
}

// float(std::sin(x)) for a double x
inline float sin_float_of(double x) {
  float r;
  if (trig_detail::try_sin_double(x, r)) [[likely]]
    return r;
  return trig_detail::sin_double_slow(x);
}

// float(std::cos(double(x)))
inline float cos_float(float x) {
  float r;
  if (trig_detail::try_cos(x, r)) [[likely]]
    return r;
  return trig_detail::cos_slow(x);
}

// Both of the above from one reduction.
inline void sincos_float(float x, float& s, float& c) {
  const int ok = trig_detail::try_sincos(x, s, c);
  if (ok != 3) [[unlikely]] {
    if (!(ok & 1)) s = trig_detail::sin_slow(x);
    if (!(ok & 2)) c = trig_detail::cos_slow(x);
  }
}

// float(std::fma(std::sin(double(a)), 0.25, 0.5))
inline float sin_quarter_half(float a) {
  float r;
  if (trig_detail::try_sin_quarter_half(a, r)) [[likely]]
    return r;
  return trig_detail::sin_quarter_half_slow(a);
}

// float(std::atan(double(u)))
inline float atan_float(float u) {
  float r;
  if (trig_detail::try_atan(u, r)) [[likely]]
    return r;
  return trig_detail::atan_slow(u);
}

// float(std::asin(double(a)))
inline float asin_float(float a) {
  float r;
  if (trig_detail::try_asin(a, r)) [[likely]]
    return r;
  return trig_detail::asin_slow(a);
}

// float(std::atan2(double(y), double(x)))
inline float atan2_float(float y, float x) {
  float r;
  if (trig_detail::try_atan2(y, x, r)) [[likely]]
    return r;
  return trig_detail::atan2_slow(y, x);
}

#if defined(FX_TRIG_FAST)

// ---- Array variants: four lanes in double with AVX. Every lane that the
// vector path cannot prove (outside the domain, tiny reduced argument, close
// to a rounding midpoint) is redone by the scalar function. Rounding test:
// float(z - m) == float(z + m) with m = |z| 2^-43, which by monotonic
// rounding fixes the float of everything in between. Outputs may alias x.

namespace trig_detail {

inline __m256d v_set(double v) { return _mm256_set1_pd(v); }
inline __m256d v_abs(__m256d v) {
  return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff)));
}
inline __m256d v_neg(__m256d v) {
  return _mm256_xor_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MIN)));
}

// The float of z in each lane and the lanes whose float is proven (bit j).
inline int v_round(__m256d z, __m128& f) {
  const __m256d m = _mm256_mul_pd(v_abs(z), v_set(0x1p-43));
  f = _mm256_cvtpd_ps(_mm256_sub_pd(z, m));
  const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(z, m));
  return _mm_movemask_ps(_mm_cmpeq_ps(f, hi));
}

// Stores f and redoes the lanes not in good with the scalar function.
template <class Scalar>
inline void v_store(float* out, __m128 f, int good, __m128 xf, Scalar scalar) {
  _mm_storeu_ps(out, f);
  if (good != 15) [[unlikely]] {
    alignas(16) float xs[4];
    _mm_store_ps(xs, xf);
    for (int j = 0; j < 4; ++j)
      if (!(good & (1 << j))) out[j] = scalar(xs[j]);
  }
}

// blendv(a, b, m): b where m's sign bit is set. Written as the instruction
// itself: GCC 12 turns the intrinsic with a comparison mask into a choice
// per lane and, without AVX2, into a branch per lane (which mispredicts on
// every quadrant change).
inline __m256d v_blend(__m256d a, __m256d b, __m256d m) {
  __m256d r;
  asm("vblendvpd %3, %2, %1, %0" : "=x"(r) : "x"(a), "x"(b), "x"(m));
  return r;
}

// sin(k pi/2 + r) in each lane, the quadrant from k itself (no 256-bit
// integer shifts without AVX2): q/4 = frac(k/4) in {0, 1/4, 1/2, 3/4}; odd q
// takes the cosine kernel, q >= 2 flips the sign.
inline __m256d v_quadrant(__m256d k, __m256d ks, __m256d kc) {
  const __m256d k4 = _mm256_mul_pd(k, v_set(0.25));
  const __m256d m4 = _mm256_sub_pd(k4, _mm256_floor_pd(k4));
  const __m256d k2 = _mm256_mul_pd(k, v_set(0.5));
  const __m256d odd = _mm256_cmp_pd(_mm256_sub_pd(k2, _mm256_floor_pd(k2)), v_set(0.5), _CMP_EQ_OQ);
  const __m256d neg = _mm256_cmp_pd(m4, v_set(0.5), _CMP_GE_OQ);
  const __m256d y = v_blend(ks, kc, odd);
  return v_blend(y, v_neg(y), neg);
}

// The scalar reduction and both kernels (as sin_kernel and cos_kernel),
// lane by lane: k the quadrant count, ks and kc the kernels at the reduced
// argument. With kCheckReduced, lanes whose reduced argument is below the
// kernels' proven range leave ok.
struct VKernels {
  __m256d k, ks, kc;
};
template <bool kCheckReduced>
inline VKernels v_kernels(__m256d xd, __m256d& ok) {
  const __m256d shift = v_set(0x1.8p52);
  const __m256d t = _mm256_fmadd_pd(xd, v_set(kTwoOverPi), shift);
  const __m256d k = _mm256_sub_pd(t, shift);
  const __m256d nk = v_neg(k);
  const __m256d r1 = _mm256_fmadd_pd(nk, v_set(kPio2_1), xd);
  const __m256d rh = _mm256_fmadd_pd(nk, v_set(kPio2_2), r1);
  const __m256d e = _mm256_fmadd_pd(nk, v_set(kPio2_2), _mm256_sub_pd(r1, rh));
  const __m256d rl = _mm256_fmadd_pd(nk, v_set(kPio2_3), e);
  if constexpr (kCheckReduced)
    ok = _mm256_and_pd(ok, _mm256_cmp_pd(v_abs(rh), v_set(kReducedMin), _CMP_GE_OQ));
  const __m256d r2 = _mm256_mul_pd(rh, rh);
  const __m256d r4 = _mm256_mul_pd(r2, r2);
  const __m256d r8 = _mm256_mul_pd(r4, r4);
  __m256d ks;
  {
    const __m256d a = _mm256_fmadd_pd(r2, v_set(kS5), v_set(kS3));
    const __m256d b = _mm256_fmadd_pd(r2, v_set(kS9), v_set(kS7));
    const __m256d c = _mm256_fmadd_pd(r2, v_set(kS13), v_set(kS11));
    const __m256d d = _mm256_fmadd_pd(r2, v_set(kS17), v_set(kS15));
    const __m256d p = _mm256_fmadd_pd(r8, _mm256_fmadd_pd(r4, d, c), _mm256_fmadd_pd(r4, b, a));
    ks = _mm256_add_pd(rh, _mm256_fmadd_pd(_mm256_mul_pd(rh, r2), p, rl));
  }
  __m256d kc;
  {
    const __m256d a = _mm256_fmadd_pd(r2, v_set(kC6), v_set(kC4));
    const __m256d b = _mm256_fmadd_pd(r2, v_set(kC10), v_set(kC8));
    const __m256d c = _mm256_fmadd_pd(r2, v_set(kC14), v_set(kC12));
    const __m256d p =
        _mm256_fmadd_pd(r8, _mm256_fmadd_pd(r4, v_set(kC16), c), _mm256_fmadd_pd(r4, b, a));
    const __m256d w = _mm256_fmadd_pd(r4, p, v_neg(_mm256_mul_pd(rh, rl)));
    kc = _mm256_add_pd(v_set(1.0), _mm256_fmadd_pd(v_set(-0.5), r2, w));
  }
  return {k, ks, kc};
}

enum class Kind { sin, cos, sincos, sin_quarter_half };

// out = sin (cos for Kind::cos); for Kind::sincos out = sin, out2 = cos.
template <Kind kind>
inline void trig_n(const float* x, float* out, float* out2, int n) {
  constexpr bool sqh = kind == Kind::sin_quarter_half;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 xf = _mm_loadu_ps(x + i);
    const __m256d xd = _mm256_cvtps_pd(xf);
    const __m256d ax = v_abs(xd);
    __m256d ok = _mm256_cmp_pd(ax, v_set(kReduceMax), _CMP_LE_OQ);
    if constexpr (!sqh) ok = _mm256_and_pd(ok, _mm256_cmp_pd(ax, v_set(0x1p-12), _CMP_GE_OQ));
    const auto [k, ks, kc] = v_kernels<!sqh>(xd, ok);
    const int lanes = _mm256_movemask_pd(ok);
    if constexpr (kind == Kind::sin || kind == Kind::sincos) {
      __m128 f;
      const int good = lanes & v_round(v_quadrant(k, ks, kc), f);
      v_store(out + i, f, good, xf, [](float v) { return sin_float(v); });
    }
    if constexpr (kind == Kind::cos || kind == Kind::sincos) {
      __m128 f;
      const int good = lanes & v_round(v_quadrant(_mm256_add_pd(k, v_set(1.0)), ks, kc), f);
      float* dst = kind == Kind::cos ? out : out2;
      v_store(dst + i, f, good, xf, [](float v) { return cos_float(v); });
    }
    if constexpr (sqh) {
      const __m256d z = _mm256_fmadd_pd(v_quadrant(k, ks, kc), v_set(0.25), v_set(0.5));
      __m128 f;
      const int good = lanes & v_round(z, f);
      v_store(out + i, f, good, xf, [](float v) { return sin_quarter_half(v); });
    }
  }
  for (; i < n; ++i) {
    const float v = x[i];
    if constexpr (kind == Kind::sin) out[i] = sin_float(v);
    if constexpr (kind == Kind::cos) out[i] = cos_float(v);
    if constexpr (kind == Kind::sincos) {
      out[i] = sin_float(v);
      out2[i] = cos_float(v);
    }
    if constexpr (sqh) out[i] = sin_quarter_half(v);
  }
}

// sin_float_of on four double lanes: trig_n's reduction and kernels with
// the argument taken as it is (try_sin_double's steps, no tiny shortcut).
inline void sin_of_n(const double* x, float* out, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d xd = _mm256_loadu_pd(x + i);
    __m256d ok = _mm256_cmp_pd(v_abs(xd), v_set(kReduceMax), _CMP_LE_OQ);
    const auto [k, ks, kc] = v_kernels<true>(xd, ok);
    __m128 f;
    const int good = _mm256_movemask_pd(ok) & v_round(v_quadrant(k, ks, kc), f);
    _mm_storeu_ps(out + i, f);
    if (good != 15) [[unlikely]]
      for (int j = 0; j < 4; ++j)
        if (!(good & (1 << j))) out[i + j] = sin_float_of(x[i + j]);
  }
  for (; i < n; ++i) out[i] = sin_float_of(x[i]);
}

// try_atan on four lanes; the table entries are read lane by lane (no
// gathers without AVX2).
inline void atan_n(const float* x, float* out, int n) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 one = _mm_set1_ps(1.0f);
  const DD* flat = &kAtanBase[0][0];
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 xf = _mm_loadu_ps(x + i);
    const __m128 au = _mm_andnot_ps(sign, xf);
    const __m128 okf = _mm_and_ps(_mm_cmpge_ps(au, _mm_set1_ps(0x1p-12f)),
                                  _mm_cmple_ps(au, _mm_set1_ps(0x1.fffffep127f)));
    const __m128 pf = _mm_max_ps(au, one), qf = _mm_min_ps(au, one);
    const __m128 q = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(16.0f), qf), _mm_rcp_ps(pf));
    const __m128 magic = _mm_set1_ps(0x1.8p23f);
    const __m128 r = _mm_sub_ps(_mm_add_ps(q, magic), magic);
    const __m128 big = _mm_cmpgt_ps(au, one);
    // Row 1 of the table (pi/2 - atan c) for |u| > 1.
    // Lanes the scalar path redoes read entry 0, whatever their input.
    const __m128i idx = _mm_and_si128(
        _mm_add_epi32(_mm_cvttps_epi32(r), _mm_and_si128(_mm_castps_si128(big), _mm_set1_epi32(17))),
        _mm_castps_si128(okf));
    alignas(16) int ix[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ix), idx);
    const __m256d hi = _mm256_set_pd(flat[ix[3]].hi, flat[ix[2]].hi, flat[ix[1]].hi, flat[ix[0]].hi);
    const __m256d lo = _mm256_set_pd(flat[ix[3]].lo, flat[ix[2]].lo, flat[ix[1]].lo, flat[ix[0]].lo);
    const __m256d c = _mm256_mul_pd(_mm256_cvtps_pd(r), v_set(0.0625));
    const __m256d P = _mm256_cvtps_pd(pf), Q = _mm256_cvtps_pd(qf);
    const __m256d t = _mm256_div_pd(_mm256_fmadd_pd(v_neg(c), P, Q), _mm256_fmadd_pd(c, Q, P));
    // atan_assemble, lane by lane.
    const __m256d t2 = _mm256_mul_pd(t, t), t4 = _mm256_mul_pd(t2, t2);
    const __m256d a = _mm256_fmadd_pd(t2, v_set(1.0 / 5), v_set(-1.0 / 3));
    const __m256d b = _mm256_fmadd_pd(t2, v_set(1.0 / 9), v_set(-1.0 / 7));
    const __m256d p = _mm256_fmadd_pd(t4, _mm256_fmadd_pd(t4, v_set(-1.0 / 11), b), a);
    const __m256d st = v_blend(t, v_neg(t), _mm256_cmp_pd(P, v_set(1.0), _CMP_GT_OQ));
    const __m256d y =
        _mm256_add_pd(hi, _mm256_add_pd(st, _mm256_fmadd_pd(_mm256_mul_pd(st, t2), p, lo)));
    __m128 f;
    const int good = _mm_movemask_ps(okf) & v_round(y, f);
    v_store(out + i, _mm_or_ps(f, _mm_and_ps(xf, sign)), good, xf,
            [](float v) { return atan_float(v); });
  }
  for (; i < n; ++i) out[i] = atan_float(x[i]);
}

}  // namespace trig_detail

// out[i] = sin_float(x[i]), cos_float(x[i]), sin_quarter_half(x[i]),
// atan_float(x[i]); sincos_float_n gives both sin_float and cos_float.
inline void sin_float_n(const float* x, float* out, int n) {
  trig_detail::trig_n<trig_detail::Kind::sin>(x, out, nullptr, n);
}
inline void cos_float_n(const float* x, float* out, int n) {
  trig_detail::trig_n<trig_detail::Kind::cos>(x, out, nullptr, n);
}
inline void sincos_float_n(const float* x, float* s, float* c, int n) {
  trig_detail::trig_n<trig_detail::Kind::sincos>(x, s, c, n);
}
inline void sin_quarter_half_n(const float* x, float* out, int n) {
  trig_detail::trig_n<trig_detail::Kind::sin_quarter_half>(x, out, nullptr, n);
}
inline void atan_float_n(const float* x, float* out, int n) { trig_detail::atan_n(x, out, n); }
// out[i] = sin_float_of(x[i]) for doubles x.
inline void sin_float_of_n(const double* x, float* out, int n) { trig_detail::sin_of_n(x, out, n); }

#else  // the array forms over the scalar functions

inline void sin_float_n(const float* x, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = sin_float(x[i]);
}
inline void cos_float_n(const float* x, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = cos_float(x[i]);
}
inline void sin_quarter_half_n(const float* x, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = sin_quarter_half(x[i]);
}
inline void sincos_float_n(const float* x, float* s, float* c, int n) {
  for (int i = 0; i < n; ++i) sincos_float(x[i], s[i], c[i]);
}
inline void atan_float_n(const float* x, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = atan_float(x[i]);
}
inline void sin_float_of_n(const double* x, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = sin_float_of(x[i]);
}

#endif

FX_ISA_END
}  // namespace fx
