// Products in x87 extended precision, rounded to double or float: what
// `R((long double)a * (long double)b)` gives on x86-64, where long double
// has a 64-bit significand. Where long double is another format
// (WebAssembly's is IEEE quad, whose 113 bits hold the product exactly and
// would round it only once), the two roundings are made by hand, so that
// every build stores the same bits.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace fx {

namespace extended_detail {

// m * 2^e rounded to `bits` significant bits, to nearest with ties to even.
inline void round_bits(unsigned __int128& m, int& e, int bits) {
  int length = 0;
  for (unsigned __int128 v = m; v; v >>= 1) ++length;
  if (length <= bits) return;
  const int shift = length - bits;
  const unsigned __int128 one = 1;
  const unsigned __int128 rest = m & ((one << shift) - 1);
  const unsigned __int128 half = one << (shift - 1);
  m >>= shift;
  e += shift;
  if (rest > half || (rest == half && (m & 1))) {
    ++m;
    if (m >> bits) {  // carried into a new leading bit
      m >>= 1;
      ++e;
    }
  }
}

}  // namespace extended_detail

// The portable form: the exact product (two significands of at most 53 bits
// multiply into at most 106), rounded to 64 bits, then to R's precision at
// the result's exponent (fewer bits where R's result is subnormal).
template <class R>
R extended_product_portable(double a, double b) {
  static_assert(std::numeric_limits<R>::is_iec559);
  if (!std::isfinite(a) || !std::isfinite(b) || a == 0.0 || b == 0.0) return R(a * b);
  int ea, eb;
  const double fa = std::frexp(std::fabs(a), &ea), fb = std::frexp(std::fabs(b), &eb);
  unsigned __int128 m = (unsigned __int128)(uint64_t)std::ldexp(fa, 53) *
                        (unsigned __int128)(uint64_t)std::ldexp(fb, 53);
  int e = ea + eb - 106;
  extended_detail::round_bits(m, e, 64);
  // R's precision at this exponent: the leading bit is at 2^(e + length - 1).
  int length = 0;
  for (unsigned __int128 v = m; v; v >>= 1) ++length;
  constexpr int kDigits = std::numeric_limits<R>::digits;
  constexpr int kMinExp = std::numeric_limits<R>::min_exponent - 1;  // of the smallest normal
  const int lead = e + length - 1;
  const int bits = lead >= kMinExp ? kDigits : kDigits - (kMinExp - lead);
  if (bits <= 0) {
    // Below half the smallest subnormal (or at it: ties go to even, 0).
    const bool above_half = bits == 0 && (m & (m - 1)) != 0;
    const R tiny = above_half ? std::numeric_limits<R>::denorm_min() : R(0);
    return (a < 0) != (b < 0) ? -tiny : tiny;
  }
  extended_detail::round_bits(m, e, bits);
  const R magnitude = std::ldexp(R(uint64_t(m)), e);  // exact: m has `bits` bits
  return (a < 0) != (b < 0) ? -magnitude : magnitude;
}

template <class R>
R extended_product(double a, double b) {
#if LDBL_MANT_DIG == 64
  return R((long double)a * (long double)b);
#else
  return extended_product_portable<R>(a, b);
#endif
}

}  // namespace fx
