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

namespace fused_detail {
// Operands outside the range the emulation below is shown for (a zero, an
// infinity or NaN, or magnitudes where Dekker's product would overflow or
// underflow): the plain sum where it is the fused result, else the exact
// operation as the library computes it (never reached from song data: the
// engine's fused doubles are phases, times and their products with floats).
[[gnu::cold, gnu::noinline]] inline double fma_rare(double a, double b, double c) {
  if (!std::isfinite(a) || !std::isfinite(b) || std::isnan(c)) return a * b + c;
  if (std::isinf(c)) return c;  // a finite product, even one that overflows, leaves it
  if (a == 0.0 || b == 0.0) return a * b + c;  // an exact zero product
  return std::fma(a, b, c);
}
}  // namespace fused_detail

// a * b + c rounded once, in double. Without the instruction, Boldo and
// Melquiond's emulation through rounding to odd: uh + ul = a b exactly
// (Dekker's product), th + tl = c + uh exactly (two-sum), v = tl + ul
// rounded to odd (rounded to nearest, then moved one place towards the
// two-sum's error when that is not zero and the last bit even), and the
// result th + v rounded to nearest, which is the fused result for every
// binary format of 5 bits or more when nothing underflows (proved in their
// "Emulation of FMA and correctly rounded sums", 2008). The operands are
// kept where no step can underflow or overflow.
inline double fma_exact(double a, double b, double c) {
#if defined(__FMA__)
  return std::fma(a, b, c);
#else
  const double aa = std::fabs(a), ab = std::fabs(b), uh = a * b, ap = std::fabs(uh);
  if (!(aa >= 0x1p-960 && aa <= 0x1p995 && ab >= 0x1p-960 && ab <= 0x1p995 && ap >= 0x1p-900 &&
        ap <= 0x1p900 && std::fabs(c) <= 0x1p1000)) [[unlikely]]
    return fused_detail::fma_rare(a, b, c);
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double ca = kSplit * a, cb = kSplit * b;
  const double ah = ca - (ca - a), bh = cb - (cb - b);
  const double al = a - ah, bl = b - bh;
  const double ul = ((ah * bh - uh) + ah * bl + al * bh) + al * bl;
  const double th = c + uh;
  const double uv = th - c;
  const double tl = (c - (th - uv)) + (uh - uv);
  const double s = tl + ul;
  const double lv = s - tl;
  const double err = (tl - (s - lv)) + (ul - lv);
  uint64_t bits = __builtin_bit_cast(uint64_t, s);
  if (err != 0.0 && !(bits & 1)) bits += (err > 0.0) == (s > 0.0) ? 1 : uint64_t(-1);
  return th + __builtin_bit_cast(double, bits);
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
