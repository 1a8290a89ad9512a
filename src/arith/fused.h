// The fused multiply-add of single precision, a * b + c rounded once to float,
// on every processor. With the FMA instruction it is that instruction; without
// it, it is computed in double precision, with no library call:
//
// The product p = a * b of two floats is exact in double (24 + 24 bits), so
// only the sum rounds. s = p + c rounded to double gives the fused float by a
// second rounding unless that first rounding moved the sum onto a float
// rounding midpoint: rounding is monotonic and every float midpoint is itself
// a double, so the exact sum and s lie on the same side of each midpoint
// whenever s is not one. The test is one look at s's 29 bits below float
// precision. On a midpoint (about one sum in 2^28, or when s falls below the
// normal floats, where midpoints lie elsewhere) the sum's exact error e comes
// from Knuth's two-sum and s is rounded to odd: kept when e is 0 or s is odd,
// else moved one double towards e. A sum rounded to odd in double rounds to
// the fused float (53 >= 24 + 2 bits), subnormal floats included.
//
// No step can overflow or underflow in double: products and sums of floats
// are multiples of 2^-298 below 2^257, so the two-sum is exact and a zero s
// means an exact zero with the fused result's sign. Infinities and NaNs take
// the plain sum, which gives the fused result's infinity or NaN.
#pragma once

#include "arith/isa.h"

#include <cmath>
#include <cstdint>

namespace fx {
FX_ISA_BEGIN

namespace fused_detail {

// Infinities, NaNs and sums below the normal floats: out of the way.
[[gnu::cold, gnu::noinline]] inline float fused_rare(double p, double c, double s) {
  if (!(std::fabs(s) <= 0x1.fffffffffffffp+1023)) return float(s);  // inf or NaN
  const double pv = s - c;
  const double e = (p - pv) + (c - (s - pv));
  uint64_t bits = __builtin_bit_cast(uint64_t, s);
  if (e != 0.0 && !(bits & 1)) bits += (e > 0.0) == (s > 0.0) ? 1 : uint64_t(-1);
  return float(__builtin_bit_cast(double, bits));
}

}  // namespace fused_detail

// a * b + c rounded once to float.
inline float fmaf_exact(float a, float b, float c) {
#if defined(__FMA__)
  return std::fma(a, b, c);
#else
  const double p = double(a) * double(b);
  const double cd = c;
  const double s = p + cd;
  const uint64_t bits = __builtin_bit_cast(uint64_t, s);
  if ((bits << 1) - 1 < (uint64_t(1023 - 126) << 53) - 1 ||
      (bits & 0x7FF0000000000000u) == 0x7FF0000000000000u) [[unlikely]]
    return fused_detail::fused_rare(p, cd, s);
  if ((bits & 0x1FFFFFFFu) == 0x10000000u) [[unlikely]] {
    // On a midpoint (exact sums of short operands land there often): the
    // two-sum's error says which way the fused result lies.
    const double pv = s - cd;
    const double e = (p - pv) + (cd - (s - pv));
    if (e != 0.0) {
      const uint64_t odd = bits + ((e > 0.0) == (s > 0.0) ? 1 : uint64_t(-1));
      return float(__builtin_bit_cast(double, odd));
    }
  }
  return float(s);
#endif
}

// a * b + c in double: fused where the processor has the instruction, else
// rounded twice. For the steps of a polynomial or a correction term whose
// error bound is argued for the unfused form (the fused one is never less
// accurate).
inline double mul_add(double a, double b, double c) {
#if defined(__FMA__)
  return std::fma(a, b, c);
#else
  return a * b + c;
#endif
}

// The exact error a * b - p of a product p = a * b rounded to double (no
// overflow, and |a b| above 2^-969 so that no part underflows): one fused
// step, or Dekker's product of the halves of a and b (Veltkamp's split at
// 27 bits), which is exact in double.
inline double product_error(double a, double b, double p) {
#if defined(__FMA__)
  return std::fma(a, b, -p);
#else
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double ca = kSplit * a, cb = kSplit * b;
  const double ah = ca - (ca - a), bh = cb - (cb - b);
  const double al = a - ah, bl = b - bh;
  return ((ah * bh - p) + ah * bl + al * bh) + al * bl;
#endif
}

FX_ISA_END
}  // namespace fx
