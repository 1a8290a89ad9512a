// tanh(u) * k rounded to float for u = x * k1, a sample value x scaled to
// unit range in float, with a short dependency chain: the soft shaping
// curve (k = 32767) and the asymmetric one (k = 1) sit inside filter
// feedback loops, where each frame waits for the previous frame's curve
// value, so latency rather than throughput sets the cost. Same contract as
// tanh_times (exactly the library expression's float
// float(tanh(double(u)) * k)), by the same rounding test; what the test
// cannot decide goes to tanh_times.
//
// Buckets come from the bits of x itself, so that the table load does not
// wait for the product u: 32 per octave of |x| from 2^9 up to 2^19 (|u|
// below 16), each with the degree-7 Taylor polynomial of tanh(u) * k around
// the bucket's centre c_u, and below 2^9 the odd series around 0. The
// centre of |x|'s bucket is |x| with its mantissa cut to 5 bits and the
// next bit set, and c_u = that times 2^-15 (exact); |u| = |x| k1 (1 + e),
// k1 2^15 = 1 + 3.05e-5, so |u| and c_u are within 1.6 % of each other and
// d = |u| - c_u is exact in float (Sterbenz). Below 2^9 the centre is 0
// and d = |u|. The polynomial is evaluated by Estrin's scheme (three fused
// steps deep) while its coefficients load.
//
// Error of the polynomial (relative to tanh|u|): with r = |d| <= 0.0157 2^e
// for |x| in [2^(e+15), 2^(e+16)), tanh's Mittag-Leffler sum over its poles
// p_n = i (n + 1/2) pi bounds the Taylor remainder of degree 7 by
// sum_n 2 (r / D_n)^8 / (D_n - r), D_n = |c_u - p_n| >= (n + 1/2) pi:
// below 2^-49.5 relative in every octave (worst at the top, where
// r = 0.125 and many poles are about equally far). Below 2^9 the odd series
// stops before 62 u^9 / 2835, under 2^-53 relative for |u| < 2^-6 (1 + 1e-4).
// The coefficients (extended precision from f' = 1 - f^2, times k, then
// rounded to double) add 2^-53 relative each, the evaluation a few 2^-53,
// the library's tanh and product about 2^-52: all far inside the test's
// 2^-44.
#pragma once

#include "arith/isa.h"

#include <cmath>
#include <cstdint>

#include "arith/exp_exact.h"
#include "arith/fused.h"

#if defined(__FMA__) && defined(__AVX__)
#include <immintrin.h>
#endif

namespace fx {
FX_ISA_BEGIN

namespace tanh_short_detail {

constexpr int kDegree = 7;
constexpr int kPerOctave = 32;
// Octave 8 (|x| in [2^8, 2^9)) holds the odd series in all its buckets:
// every |x| below 2^9 reads one of them.
constexpr int kFirstOctave = 8;
constexpr int kLastOctave = 18;
constexpr int kEntries = (kLastOctave - kFirstOctave + 1) * kPerOctave;
constexpr float kSeriesEnd = 512.0f;   // 2^9: below, the centre is 0
constexpr float kLimit = 524288.0f;    // 2^19: the table's end
constexpr float kK1 = 3.0518509e-05f;  // 1/32767, as the curves scale samples

struct alignas(64) Entry {
  double c[kDegree + 1];
};
struct Table {
  Entry e[kEntries];
};

// The centre of |x|'s bucket in u units, as float bits, for |x| >= 2^9.
constexpr uint32_t centre_bits(uint32_t abs_x_bits) {
  return ((abs_x_bits & 0x7FFC0000u) | 0x00020000u) - (15u << 23);
}

inline Table build(long double scale) {
  Table t{};
  for (int i = 0; i < kEntries; ++i) {
    long double a[kDegree + 1] = {};
    if (i < kPerOctave) {
      // tanh u = u - u^3/3 + 2u^5/15 - 17u^7/315 + ...
      a[1] = 1.0L;
      a[3] = -1.0L / 3.0L;
      a[5] = 2.0L / 15.0L;
      a[7] = -17.0L / 315.0L;
    } else {
      const uint32_t x_bits = uint32_t(127 + kFirstOctave + i / kPerOctave) << 23 |
                              uint32_t(i % kPerOctave) << 18;
      const double c = double(__builtin_bit_cast(float, centre_bits(x_bits)));
      double hi, lo;
      exp_exact_detail::tanh_accurate(c, hi, lo);
      a[0] = (long double)hi + (long double)lo;
      a[1] = 1.0L - a[0] * a[0];
      for (int k = 1; k < kDegree; ++k) {
        long double s = 0.0L;
        for (int j = 0; j <= k; ++j) s += a[j] * a[k - j];
        a[k + 1] = -s / (long double)(k + 1);
      }
    }
    for (int k = 0; k <= kDegree; ++k) t.e[i].c[k] = double(a[k] * scale);
  }
  return t;
}

// The polynomials for k = 1 and, for the soft curve, times full scale: its
// product with 32767 then costs no step of the chain. Loops fetch the
// table once, outside the loop.
constexpr double kFullScale = 32767.0;
// A build whose long double is not x87's compiles in the tables the x86
// build computes (web/host_tables.cpp), so that both hold the same bits.
inline const Table& unit_table() {
#if defined(FX_HOST_TABLES)
  static constexpr Table t =
#include "host_tables/tanh_unit.inc"
      ;
#else
  static const Table t = build(1.0L);
#endif
  return t;
}
inline const Table& full_scale_table() {
#if defined(FX_HOST_TABLES)
  static constexpr Table t =
#include "host_tables/tanh_full.inc"
      ;
#else
  static const Table t = build((long double)kFullScale);
#endif
  return t;
}

// What the short form cannot decide, out of the loop's way.
[[gnu::cold, gnu::noinline]] inline float general(float x, double k) { return tanh_times(x * kK1, k); }

#if defined(__FMA__) && defined(__AVX__)

// tanh(x * k1) times 32767 (full_scale, with full_scale_table()) or 1 (with
// unit_table()), rounded to float.
[[gnu::always_inline]] inline float tanh_sample(float x, const Table& table, bool full_scale) {
  const double k = full_scale ? kFullScale : 1.0;
  const float ax = std::fabs(x);
  // NaN fails the test and goes to the general path too.
  if (!(ax < kLimit)) [[unlikely]]
    return general(x, k);
  // The bucket: |x| cut to its exponent and 5 mantissa bits, at least 2^8;
  // its bits over 2^12 are the byte offset of its entry (64 bytes each).
  // The centre, 0 below 2^9, and d = |u| - c_u (exact). (In asm: with
  // intrinsics the compiler first clears x's upper lanes, a step more on
  // the chain, or goes through integer registers.)
  float cut, key, centre, big;
  asm("vandps %2, %1, %0" : "=x"(cut) : "x"(x), "x"(__builtin_bit_cast(float, 0x7FFC0000u)));
  asm("vmaxss %2, %1, %0" : "=x"(key) : "x"(cut), "x"(0x1p8f));
  const double* c = reinterpret_cast<const Entry*>(
                        uintptr_t(table.e) - ((127u + kFirstOctave) << 11) +
                        (__builtin_bit_cast(uint32_t, key) >> 12))->c;
  asm("vpor %2, %1, %0\n\tvpaddd %3, %0, %0"
      : "=&x"(centre)
      : "x"(cut), "x"(__builtin_bit_cast(float, 0x00020000u)), "x"(__builtin_bit_cast(float, -(15 << 23))));
  asm("vcmpless %2, %1, %0\n\tvandps %3, %0, %0"
      : "=&x"(big)
      : "x"(kSeriesEnd), "x"(ax), "x"(centre));
  const float u = x * kK1;
  const float d = std::fabs(u) - big;
  const double dd = d;
  const double d2 = dd * dd, d4 = d2 * d2;
  const double q0 = std::fma(c[1], dd, c[0]);
  const double q1 = std::fma(c[3], dd, c[2]);
  const double q2 = std::fma(c[5], dd, c[4]);
  const double q3 = std::fma(c[7], dd, c[6]);
  const double r0 = std::fma(q1, d2, q0);
  const double r1 = std::fma(q3, d2, q2);
  const double p = std::fma(r1, d4, r0);  // tanh|u| * k, not negative
  // The rounding test of rounds_alike on p (rounding is symmetric in sign);
  // the result takes x's sign by one exclusive or.
  const double m = p * 0x1p-44;
  const double sign = std::copysign(0.0, double(x));
  double z;
  asm("vxorpd %2, %1, %0" : "=x"(z) : "x"(p), "x"(sign));
  if (float(p - m) == float(p + m)) [[likely]]
    return float(z);
  return general(x, k);
}

#else

// The same steps in plain code: the bucket from x's bits, d = |u| - c_u,
// the polynomial by Estrin's scheme with mul_add (unfused, its seven
// roundings add a few 2^-53 to the bound above) and the rounding test.
inline float tanh_sample(float x, const Table& table, bool full_scale) {
  const double k = full_scale ? kFullScale : 1.0;
  const float ax = std::fabs(x);
  if (!(ax < kLimit)) [[unlikely]]
    return general(x, k);
  const uint32_t xb = __builtin_bit_cast(uint32_t, ax);
  const uint32_t cut = xb & 0x7FFC0000u;
  const uint32_t key = cut > 0x43800000u ? cut : 0x43800000u;  // at least 2^8
  const double* c = table.e[(key >> 18) - ((127u + kFirstOctave) << 5)].c;
  const float centre = ax >= kSeriesEnd ? __builtin_bit_cast(float, centre_bits(xb)) : 0.0f;
  const float u = x * kK1;
  const double dd = std::fabs(u) - centre;
  const double d2 = dd * dd, d4 = d2 * d2;
  const double q0 = mul_add(c[1], dd, c[0]);
  const double q1 = mul_add(c[3], dd, c[2]);
  const double q2 = mul_add(c[5], dd, c[4]);
  const double q3 = mul_add(c[7], dd, c[6]);
  const double r0 = mul_add(q1, d2, q0);
  const double r1 = mul_add(q3, d2, q2);
  const double p = mul_add(r1, d4, r0);
  const double m = p * 0x1p-44;
  if (float(p - m) == float(p + m)) [[likely]]
    return float(std::copysign(p, double(x)));
  return general(x, k);
}

#endif

}  // namespace tanh_short_detail

// float(tanh(double(x * k1)) * 32767): the soft curve.
[[gnu::always_inline]] inline float tanh_times_full_scale(float x) {
  using namespace tanh_short_detail;
  return tanh_sample(x, full_scale_table(), true);
}

// float(tanh(double(x * k1))): the asymmetric curve's odd part.
[[gnu::always_inline]] inline float tanh_of_sample(float x) {
  using namespace tanh_short_detail;
  return tanh_sample(x, unit_table(), false);
}

FX_ISA_END
}  // namespace fx
