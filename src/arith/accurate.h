// Sine, cosine and arctangent to about 2^-100 relative, and from them the
// double the library's correctly rounded result would be: the rare path of the
// exact forms, where the fast path's rounding test cannot decide, and the
// whole computation for arguments outside the fast paths' domains. Plain
// C++ (double-double arithmetic, 64-bit integers for the reduction), no call
// into the C library, so it gives the same bits on every platform.
//
// The fast paths hand over only arguments whose float result lies within
// about 2^-43 of a float rounding midpoint (or outside their domains). There
// the float depends on the library's double to its last bits: the library's
// functions return the correctly rounded double for all but about one
// argument in a thousand, and the double to float rounding of that is what
// these functions give. An argument where the two differ and the difference
// reaches the float is found by the exhaustive checks (bench/), which compare
// every float argument with the library.
//
// Accuracy: every double-double step below rounds by at most 2^-104 of its
// result (two-sum, Dekker's product, the division's one correction), and no
// step cancels: the reduction is exact to 2^-202 absolute (Payne and Hanek's
// with 1344 bits of 2/pi, enough for every double), so the reduced argument,
// at least 2^-61 for every double (Kahan and McDonald's bound), is known to
// 2^-140 relative; the series and the table sums add fewer than thirty such
// roundings. kAccuracy bounds the whole.
#pragma once

#include "arith/fused.h"
#include "arith/isa.h"

#include <cmath>
#include <cstdint>

namespace fx {
FX_ISA_BEGIN
namespace accurate {

inline constexpr double kAccuracy = 0x1p-98;

struct DD {
  double hi, lo;
};

inline DD two_sum(double a, double b) {
  const double s = a + b;
  const double bv = s - a;
  return {s, (a - (s - bv)) + (b - bv)};
}
inline DD fast_two_sum(double a, double b) {  // |a| >= |b| or a == 0
  const double s = a + b;
  return {s, b - (s - a)};
}
inline DD two_prod(double a, double b) {
  const double p = a * b;
  return {p, product_error(a, b, p)};
}
inline DD add(DD a, DD b) {
  const DD s = two_sum(a.hi, b.hi);
  const DD t = two_sum(a.lo, b.lo);
  const DD u = fast_two_sum(s.hi, s.lo + t.hi);
  return fast_two_sum(u.hi, u.lo + t.lo);
}
inline DD add(DD a, double b) { return add(a, DD{b, 0.0}); }
inline DD mul(DD a, DD b) {
  const DD p = two_prod(a.hi, b.hi);
  return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}
inline DD mul(DD a, double b) { return mul(a, DD{b, 0.0}); }
inline DD neg(DD a) { return {-a.hi, -a.lo}; }
// a / b: the quotient's double and one correction from the exact remainder.
inline DD div(DD a, DD b) {
  const double q1 = a.hi / b.hi;
  const DD r = add(a, neg(mul(b, q1)));
  const double q2 = r.hi / b.hi;
  const DD r2 = add(r, neg(mul(b, q2)));
  const double q3 = r2.hi / b.hi;
  return add(fast_two_sum(q1, q2), q3);
}
// sqrt(a) for a > 0: the double square root and one Newton correction.
inline DD sqrt(DD a) {
  const double s = std::sqrt(a.hi);  // correctly rounded by IEEE
  const DD r = add(a, neg(two_prod(s, s)));
  return fast_two_sum(s, (r.hi + r.lo) / (2.0 * s));
}

// 2^e for e in [-1022, 1023].
inline double pow2(int e) { return __builtin_bit_cast(double, uint64_t(1023 + e) << 52); }

inline constexpr DD kPio2 = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
inline constexpr DD kPi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};
inline constexpr DD kPio4 = {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55};

// ---- The correctly rounded double of a double-double ------------------

// The double nearest to the true value, given a within kAccuracy |v| of it:
// r, the double nearest to a, unless a lies that close to the midpoint
// between r and its neighbour on a's side. ok is false then (the exhaustive
// checks count such arguments; none is known), and r is returned.
inline double nearest(DD a, bool& ok, double accuracy = kAccuracy) {
  const DD n = two_sum(a.hi, a.lo);
  const double r = n.hi, err = n.lo;
  ok = true;
  if (err == 0.0) return r;
  const uint64_t b = __builtin_bit_cast(uint64_t, r);
  const bool away = (err > 0.0) == (r > 0.0);
  const double next = __builtin_bit_cast(double, away ? b + 1 : b - 1);
  const double half = std::fabs(next - r) * 0.5;  // exact
  ok = std::fabs(err) < half - std::fabs(r) * accuracy;
  return r;
}

// ---- A product in x87 extended precision --------------------------------

// float((long double)a * (long double)b) as x86's 64-bit extended format
// gives it: the exact product (77 bits) rounded to 64 bits, then to float
// (subnormals included; the extended exponent range never overflows here).
// Done in integers, so that it is the same where long double is another
// format.
inline float times_extended(double a, float b) {
  const double bd = b;
  if (a != a || bd != bd) {
    // x87 returns the NaN of larger significand, a positive one on a tie.
    if (!(a == a || bd == bd)) {
      const uint64_t sa = __builtin_bit_cast(uint64_t, a) << 12;
      const uint64_t sb = uint64_t(__builtin_bit_cast(uint32_t, b) & 0x7fffffu) << 41;
      if (sa == sb) return float(std::fabs(a));
      return sa > sb ? float(a) : float(bd);
    }
    return a != a ? float(a) : float(bd);
  }
  if (!(std::isfinite(a) && std::isfinite(bd)) || a == 0.0 || bd == 0.0) return float(a * bd);
  const uint64_t ab = __builtin_bit_cast(uint64_t, a);
  const uint32_t bb = __builtin_bit_cast(uint32_t, b);
  const bool negative = (ab >> 63) != (bb >> 31);
  // a = ma 2^ea, b = mb 2^eb with integer significands.
  const int ea_raw = int(ab >> 52 & 0x7ff), eb_raw = int(bb >> 23 & 0xff);
  const uint64_t ma = (ab & 0xfffffffffffffu) | (ea_raw ? uint64_t(1) << 52 : 0);
  const uint32_t mb = (bb & 0x7fffffu) | (eb_raw ? 1u << 23 : 0);
  int e = (ea_raw ? ea_raw : 1) - 1075 + (eb_raw ? eb_raw : 1) - 150;
  unsigned __int128 m = (unsigned __int128)ma * mb;
  auto bit_length = [](unsigned __int128 v) {
    const uint64_t hi = uint64_t(v >> 64);
    return hi ? 128 - __builtin_clzll(hi) : 64 - __builtin_clzll(uint64_t(v));
  };
  // Round m to `keep` bits (ties to even), moving e.
  auto round_to = [&](int keep) {
    const int drop = bit_length(m) - keep;
    if (drop <= 0) return;
    const unsigned __int128 half = (unsigned __int128)1 << (drop - 1);
    const unsigned __int128 rest = m & ((half << 1) - 1);
    m >>= drop;
    e += drop;
    if (rest > half || (rest == half && (m & 1))) ++m;
  };
  round_to(64);
  // The float's precision at this magnitude: 24 bits, fewer below 2^-126.
  const int top = bit_length(m) - 1 + e;  // m 2^e lies in [2^top, 2^(top+1))
  if (top > 127) return negative ? -__builtin_inff() : __builtin_inff();
  const int keep = top >= -126 ? 24 : 24 - (-126 - top);
  if (keep <= 0) {
    // Below half the smallest subnormal: 0, or the subnormal above 2^-150.
    const bool up = keep == 0 && bit_length(m) - 1 + e == -150 &&
                    (m & ((((unsigned __int128)1) << (bit_length(m) - 1)) - 1)) != 0;
    const float r = up ? 0x1p-149f : 0.0f;
    return negative ? -r : r;
  }
  round_to(keep);
  if (bit_length(m) - 1 + e > 127) return negative ? -__builtin_inff() : __builtin_inff();
  const float r = float(double(uint64_t(m)) * pow2(e));  // exact
  return negative ? -r : r;
}

// ---- Reduction modulo pi/2 ---------------------------------------------

// 2/pi in 1344 bits: bit i (from 1) of the fraction is bit 63 - (i - 1) % 64
// of word (i - 1) / 64.
inline constexpr uint64_t kTwoOverPiBits[21] = {
    0xa2f9836e4e441529u, 0xfc2757d1f534ddc0u, 0xdb6295993c439041u, 0xfe5163abdebbc561u,
    0xb7246e3a424dd2e0u, 0x06492eea09d1921cu, 0xfe1deb1cb129a73eu, 0xe88235f52ebb4484u,
    0xe99c7026b45f7e41u, 0x3991d639835339f4u, 0x9c845f8bbdf9283bu, 0x1ff897ffde05980fu,
    0xef2f118b5a0a6d1fu, 0x6d367ecf27cb09b7u, 0x4f463f669e5fea2du, 0x7527bac7ebe5f17bu,
    0x3d0739f78a5292eau, 0x6bfb5fb11f8d5d08u, 0x56033046fc7b6babu, 0xf0cfbc209af4361du,
    0xa9e391615ee61b08u};

// 64 bits of 2/pi from fraction bit `first` (from 1) on; zeros past the table.
inline uint64_t two_over_pi_word(int first) {
  const int i = first - 1, w = i / 64, s = i % 64;
  auto word = [](int k) { return k < 21 ? kTwoOverPiBits[k] : 0u; };
  return s == 0 ? word(w) : (word(w) << s) | (word(w + 1) >> (64 - s));
}

struct Reduction {
  int quadrant;  // k mod 4
  DD r;          // x - k pi/2, |r| <= pi/4
};

// x = k pi/2 + r for a finite double x with |x| >= pi/4. x = M 2^E with M a
// 53-bit integer; the bits of 2/pi above 2^-(E-2) add multiples of 4 to
// x 2/pi and are left out, the 320 bits from there on give x 2/pi mod 4 to
// 2^-202: its two integer bits are k mod 4, its fraction f times pi/2 is r.
inline Reduction reduce(double x) {
  const uint64_t bits = __builtin_bit_cast(uint64_t, x);
  const int exponent = int(bits >> 52 & 0x7ff);
  const uint64_t M = (bits & 0xfffffffffffffu) | (uint64_t(1) << 52);
  const int E = exponent - 1075;
  const int first = E - 1 > 1 ? E - 1 : 1;
  // W = 320 bits of 2/pi from `first`; P = M W, 373 bits, in 6 words
  // (least significant first); x 2/pi = P 2^(E - first - 319).
  uint64_t W[5];
  for (int j = 0; j < 5; ++j) W[j] = two_over_pi_word(first + 64 * (4 - j));
  uint64_t P[6] = {};
  unsigned __int128 carry = 0;
  for (int j = 0; j < 5; ++j) {
    const unsigned __int128 t = (unsigned __int128)M * W[j] + carry;
    P[j] = uint64_t(t);
    carry = t >> 64;
  }
  P[5] = uint64_t(carry);
  // The binary point lies `point` bits up from P's bottom.
  const int point = first + 319 - E;  // 318 when first = E - 1, more below
  auto bit_window = [&](int from) {  // the 64 bits P[from .. from + 63]
    if (from < 0) return uint64_t(0);
    const int w = from / 64, s = from % 64;
    const uint64_t lo = w < 6 ? P[w] : 0, hi = w + 1 < 6 ? P[w + 1] : 0;
    return s == 0 ? lo : (lo >> s) | (hi << (64 - s));
  };
  int quadrant = int(bit_window(point) & 3);
  // The fraction's 192 bits below the point, most significant first.
  uint64_t f[3] = {bit_window(point - 64), bit_window(point - 128), bit_window(point - 192)};
  bool negative = false;
  if (f[0] >> 63) {  // f >= 1/2: the next quadrant, less 1 - f
    quadrant = (quadrant + 1) & 3;
    negative = true;
    // 2^192 - f, in three words
    f[2] = ~f[2] + 1;
    f[1] = ~f[1] + (f[2] == 0);
    f[0] = ~f[0] + (f[2] == 0 && f[1] == 0);
  }
  // f as a double-double: each word's top 53 and low 11 bits are exact
  // doubles; their sum rounds by 2^-106 relative (f >= 2^-61 pi/2).
  auto part = [](uint64_t w, double scale) {
    return two_sum(double(w >> 11) * (scale * 0x1p11), double(w & 0x7ff) * scale);
  };
  const DD frac = add(add(part(f[0], 0x1p-64), part(f[1], 0x1p-128)), part(f[2], 0x1p-192));
  DD r = mul(frac, kPio2);
  if (negative) r = neg(r);
  if (x < 0) {
    r = neg(r);
    quadrant = (4 - quadrant) & 3;
  }
  return {quadrant, r};
}

// ---- Kernels on |r| <= pi/4 + 2^-30 --------------------------------------

// sin r = r (1 - r^2/(2 3) (1 - r^2/(4 5) (1 - ...))), 15 factors (the next
// term is below 2^-110 of the sum); cos r likewise from 1 - r^2/(1 2) (...).
inline DD sin_kernel(DD r) {
  const DD r2 = mul(r, r);
  DD t = {1.0, 0.0};
  for (int k = 15; k >= 1; --k) {
    const double d = double(2 * k) * double(2 * k + 1);
    t = add(DD{1.0, 0.0}, neg(div(mul(r2, t), DD{d, 0.0})));
  }
  return mul(r, t);
}
inline DD cos_kernel(DD r) {
  const DD r2 = mul(r, r);
  DD t = {1.0, 0.0};
  for (int k = 15; k >= 1; --k) {
    const double d = double(2 * k - 1) * double(2 * k);
    t = add(DD{1.0, 0.0}, neg(div(mul(r2, t), DD{d, 0.0})));
  }
  return t;
}

// sin x (which = 0) or cos x (which = 1) of a finite double, to kAccuracy.
inline DD sin_or_cos(double x, int which) {
  int q = 0;
  DD r = {x, 0.0};
  if (!(std::fabs(x) <= 0.78539816339744828)) {  // not below pi/4 (as a double)
    const Reduction red = reduce(x);
    q = red.quadrant;
    r = red.r;
  }
  q = (q + which) & 3;
  const DD y = (q & 1) ? cos_kernel(r) : sin_kernel(r);
  return (q & 2) ? neg(y) : y;
}

// ---- Arctangent ------------------------------------------------------------

// The octant bases at c = i/16, to 2^-106: atan(c); pi/2 - atan(c);
// pi - atan(c); pi/2 + atan(c) (the fast forms take them too).
inline constexpr DD kAtanBase[4][17] = {
    {
        {0x0.0p+0, 0x0.0p+0},
        {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
        {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
        {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
        {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
        {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
        {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
        {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
        {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
        {0x1.0657e94db30d0p-1, -0x1.d5b495f6349e6p-56},
        {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
        {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
        {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
        {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
        {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
        {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
        {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
    },
    {
        {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54},
        {0x1.82250768ac529p+0, -0x1.e78c96d05afcbp-58},
        {0x1.7249faa996a21p+0, 0x1.a8cc1e7480c68p-54},
        {0x1.62acbeaca61b8p+0, 0x1.c6ac9f134fa91p-60},
        {0x1.5368c951e9cfdp+0, -0x1.96f47948a99f1p-54},
        {0x1.4495d86823225p+0, 0x1.4d29adbab2a62p-54},
        {0x1.3647503caf55cp+0, 0x1.17e21d9a42c9ap-55},
        {0x1.288bfa3512419p+0, 0x1.8e684e7a2281bp-56},
        {0x1.1b6e192ebbe44p+0, 0x1.b1b466a88828ep-54},
        {0x1.0ef3c09d694b0p+0, 0x1.8fcf88aed2e80p-54},
        {0x1.031f57e54adbep+0, 0x1.338b4259c0270p-54},
        {0x1.efe068bba2275p-1, 0x1.24a3b2e61a70bp-55},
        {0x1.dac670561bb4fp-1, 0x1.a2b7f222f65e2p-55},
        {0x1.c6e6d2171bf18p-1, 0x1.f4ba8d3373e1bp-55},
        {0x1.b434ee31013fdp-1, -0x1.0520d0701d877p-55},
        {0x1.a2a25f172cfe4p-1, -0x1.d700509dad6cep-56},
        {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
    },
    {
        {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},
        {0x1.8a225e5677921p+1, -0x1.820b331ddff7bp-53},
        {0x1.8234d7f6ecb9dp+1, -0x1.3cd17e5a39792p-54},
        {0x1.7a6639f874768p+1, 0x1.217d15ad92ff1p-54},
        {0x1.72c43f4b1650ap+1, 0x1.c1b6f4f44e10bp-53},
        {0x1.6b5ac6d632f9fp+1, -0x1.9873ef1407997p-54},
        {0x1.643382c07913ap+1, 0x1.a65371fe67254p-54},
        {0x1.5d55d7bcaa899p+1, -0x1.4101c49818cf9p-53},
        {0x1.56c6e7397f5aep+1, 0x1.660b64ece6f4bp-53},
        {0x1.5089baf0d60e4p+1, 0x1.5518f5f00c544p-53},
        {0x1.4a9f8694c6d6bp+1, 0x1.26f6d2c582f3bp-53},
        {0x1.4507f4d109f29p+1, 0x1.d65a1e52297c6p-53},
        {0x1.3fc176b7a8560p+1, -0x1.441a3bd3f1083p-58},
        {0x1.3ac98f27e8652p+1, 0x1.0a5fd4e57fd8ap-53},
        {0x1.361d162e61b8bp+1, 0x1.4be8fd7c9b7e6p-53},
        {0x1.31b87267eca85p+1, 0x1.49449e13b4ca7p-55},
        {0x1.2d97c7f3321d2p+1, 0x1.a79394c9e8a0ap-54},
    },
    {
        {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54},
        {0x1.a21a631fd9508p+0, -0x1.acc270306ecf6p-54},
        {0x1.b1f56fdeef00fp+0, 0x1.17f14fdc1574cp-55},
        {0x1.c192abdbdf879p+0, -0x1.d255ec19c1bddp-54},
        {0x1.d0d6a1369bd34p+0, -0x1.a23602a65700cp-57},
        {0x1.dfa992206280bp+0, 0x1.cf36314fb1b58p-55},
        {0x1.edf81a4bd64d4p+0, 0x1.a8d3b7956a1c1p-54},
        {0x1.fbb3705373617p+0, 0x1.d12ab2c402e07p-54},
        {0x1.0468a8ace4df6p+1, 0x1.0620bf7406affp-55},
        {0x1.0aa5d4f58e2c0p+1, 0x1.49ea7b677131bp-55},
        {0x1.109009519d639p+1, 0x1.01398408cb59ep-54},
        {0x1.16279b155a47bp+1, -0x1.76344c4206ddfp-56},
        {0x1.1b6e192ebbe44p+1, 0x1.b1b466a88828ep-53},
        {0x1.206600be7bd52p+1, 0x1.3a677fc8d1900p-54},
        {0x1.251279b802819p+1, 0x1.6eaa5d3534893p-55},
        {0x1.29771d7e7791fp+1, 0x1.55426d44fb6e1p-53},
        {0x1.2d97c7f3321d2p+1, 0x1.a79394c9e8a0ap-54},
    },
};

// atan(n / d) for 0 <= n <= d, d > 0: c = i/16 nearest n/d, then
// atan c + atan((n - c d) / (d + c n)), whose argument is below 1/31 in
// magnitude; its series through t^23 leaves t^25/25 < 2^-128.
inline DD atan_ratio(DD n, DD d) {
  const double q = n.hi / d.hi;
  const int i = int(q * 16.0 + 0.5);
  const double c = i * 0.0625;
  const DD t = div(add(n, neg(mul(d, c))), add(d, mul(n, c)));
  const DD t2 = mul(t, t);
  DD s = {1.0 / 23, 0.0};
  for (int k = 21; k >= 1; k -= 2)
    s = add(div(DD{1.0, 0.0}, DD{double(k), 0.0}), neg(mul(t2, s)));
  return add(kAtanBase[0][i], mul(t, s));
}

// atan2(y, x) for finite doubles y, x, not both zero, to kAccuracy (the
// quadrant's pi or pi/2 plus or minus the reduced arctangent: no
// cancellation, the reduced part being at most pi/4 and the base at least
// pi/2).
inline DD atan2_dd(DD y, DD x) {
  const bool neg_y = y.hi < 0, neg_x = x.hi < 0;
  const DD ay = neg_y ? neg(y) : y, ax = neg_x ? neg(x) : x;
  const bool swap = ay.hi > ax.hi || (ay.hi == ax.hi && ay.lo > ax.lo);
  const DD a = swap ? atan_ratio(ax, ay) : atan_ratio(ay, ax);
  // Octants as in the fast form: atan, pi/2 - atan, pi - atan, pi/2 + atan.
  DD r = a;
  if (swap) r = add(kPio2, neg(a));
  if (neg_x) r = add(kPi, neg(r));
  return neg_y ? neg(r) : r;
}

// ---- The library expressions' results --------------------------------------
// ok is false where nearest() cannot decide (see there).

// std::sin, std::cos of a finite double.
inline double sin_double(double x, bool& ok) {
  if (x == 0.0) {
    ok = true;
    return x;
  }
  return nearest(sin_or_cos(x, 0), ok);
}
inline double cos_double(double x, bool& ok) { return nearest(sin_or_cos(x, 1), ok); }

// std::atan2 of doubles, with the C library's special values: zeros give
// +-0 or +-pi, infinities +-pi/4, +-3pi/4, +-pi/2, 0 or pi; NaN propagates.
inline double atan2_double(double y, double x, bool& ok) {
  ok = true;
  if (y != y || x != x) return x != x ? x : y;  // x + y: the first NaN
  const double pi = kPi.hi, pio2 = kPio2.hi, pio4 = kPio4.hi;
  const bool xneg = std::signbit(x);
  const double sy = std::signbit(y) ? -1.0 : 1.0;
  if (std::isinf(x) && std::isinf(y)) return sy * (xneg ? 3.0 * pio4 : pio4);
  if (y == 0.0) return xneg ? sy * pi : y;
  if (x == 0.0 || std::isinf(y)) return sy * pio2;
  if (std::isinf(x)) return xneg ? sy * pi : sy * 0.0;
  return nearest(atan2_dd(DD{y, 0.0}, DD{x, 0.0}), ok);
}

inline double atan_double(double u, bool& ok) {
  ok = true;
  if (u != u) return u;
  if (u == 0.0) return u;
  if (std::isinf(u)) return u > 0 ? kPio2.hi : -kPio2.hi;
  return nearest(atan2_dd(DD{u, 0.0}, DD{1.0, 0.0}), ok);
}

// std::asin of a double: a positive quiet NaN outside [-1, 1], as the
// library gives.
inline double asin_double(double a, bool& ok) {
  ok = true;
  if (a != a) return a;
  if (!(std::fabs(a) <= 1.0)) return __builtin_nan("");
  if (a == 0.0) return a;
  if (std::fabs(a) == 1.0) return a > 0 ? kPio2.hi : -kPio2.hi;
  // asin a = atan2(a, sqrt(1 - a^2)); 1 - a^2 exact as a double-double.
  const DD a2 = two_prod(a, a);
  const DD c = add(two_sum(1.0, -a2.hi), -a2.lo);
  return nearest(atan2_dd(DD{a, 0.0}, sqrt(c)), ok);
}

// The library's functions whole, every double argument: NaN and infinities
// as the library treats them (sin and cos of an infinity are the default
// NaN, x - x), the rest through the functions above.
inline double sin(double x) {
  bool ok;
  return std::isfinite(x) ? sin_double(x, ok) : x - x;
}
inline double cos(double x) {
  bool ok;
  return std::isfinite(x) ? cos_double(x, ok) : x - x;
}
inline double atan(double u) {
  bool ok;
  return atan_double(u, ok);
}
inline double atan2(double y, double x) {
  bool ok;
  return atan2_double(y, x, ok);
}
inline double asin(double a) {
  bool ok;
  return asin_double(a, ok);
}

}  // namespace accurate
FX_ISA_END
}  // namespace fx
