// Exact fast forms of the library expressions the devices evaluate per frame.
//
// Every function here returns exactly the float the expression in its comment
// gives with the C library, for every input. The fast path computes the
// double the library would produce to within a relative error far below 2^-50,
// applies the same following operation, and then checks that the whole
// interval z * (1 +- 2^-44) rounds to one float. The library's own error
// (a few double ulps), ours and the rounding of the following operation
// together stay below 2^-48, so the library's double lies inside that interval
// and float rounding, being monotonic, gives it the same float. When the
// interval straddles a float rounding boundary (about one call in a million)
// or the argument lies outside the range the bound is shown for, the rare
// path (exp_exact.cpp) computes the library's double without the library.
//
// The scalar paths are the same steps with or without the fused
// multiply-add instruction: polynomial and correction steps take mul_add
// (fused, or rounded twice within the bounds argued at each), the exact
// product errors product_error, and the Cody-Waite reduction its own split
// constant. Only the array forms need AVX with FMA.
//
// The array forms (pow_float_n with one exponent or one per element,
// pow2_times_n, tanh_float_n, tanh_times_n) give the same floats four lanes at a time; they pay off on
// runs of samples, the scalar forms on single values.
#pragma once

#include "arith/fused.h"
#include "arith/isa.h"

#include <cmath>
#include <cstdint>

#if defined(__FMA__) && defined(__AVX__)
#include <immintrin.h>
#endif

namespace fx {
FX_ISA_BEGIN

namespace exp_exact_detail {

// The rare path, out of line (exp_exact.cpp): the library expressions
// without the library.
[[gnu::cold]] float pow_float_slow(float b, float x);
[[gnu::cold]] float pow2_times_slow(float x, double k);
[[gnu::cold]] float div_pow2_slow(double k, float x);
[[gnu::cold]] float tanh_float_slow(float u);
[[gnu::cold]] float tanh_times_slow(float u, double k);
[[gnu::cold]] float sinh_times_slow(float q, float s);

// The C library's doubles: std::pow of float arguments, std::expm1,
// std::tanh and std::sinh (exp_exact.cpp says how each is made exact).
double pow_double(float b, float x);
double expm1_double(double x);
double tanh_double(double x);
double sinh_double(double x);
// tanh c to 2^-100 as hi + lo, for 0 < c <= 20 (the short form's table).
void tanh_accurate(double c, double& hi, double& lo);

// 2^(j/64) as hi + lo, |error| < 2^-106 relative.
struct alignas(16) Exp2Entry {
  double hi, lo;
};
inline constexpr Exp2Entry kExp2[64] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},
    {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
};

// For m in [1 + (j - 1/2)/64, 1 + (j + 1/2)/64): inv_c, a multiple of 2^-20
// near 1/(1 + j/64), and -log2(inv_c) = t_hi + t_lo where t_hi is a multiple
// of 2^-45 (so an exponent in [-127, 127] adds to it exactly) and
// |t_lo| < 2^-45, |error| < 2^-100.
struct alignas(32) LogEntry {
  double inv_c, t_hi, t_lo, unused;  // four wide for the array forms' loads
};
inline constexpr LogEntry kLog2[65] = {
    {0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0, 0.0},
    {0x1.f81f800000000p-1, 0x1.6e79c4b14a000p-6, 0x1.cae28387f4209p-47, 0.0},
    {0x1.f07c200000000p-1, 0x1.6bad2043a8000p-5, 0x1.e43388e6d806fp-47, 0.0},
    {0x1.e913200000000p-1, 0x1.0eb34a7fa6000p-4, -0x1.50fd7b3b4b639p-50, 0.0},
    {0x1.e1e1e00000000p-1, 0x1.663f86c1d8800p-4, 0x1.10ef9becb90f1p-47, 0.0},
    {0x1.dae6000000000p-1, 0x1.bc84805ff9000p-4, 0x1.1fd08750a121fp-49, 0.0},
    {0x1.d41d400000000p-1, 0x1.08c594584b400p-3, 0x1.69475d7f67af1p-47, 0.0},
    {0x1.cd85600000000p-1, 0x1.32aed4fa15000p-3, -0x1.7c556e4c6b9bfp-48, 0.0},
    {0x1.c71c800000000p-1, 0x1.5c01474aa1400p-3, 0x1.48172a524a168p-49, 0.0},
    {0x1.c0e0800000000p-1, 0x1.84c2552330c00p-3, 0x1.d6ba9dbdd5d48p-49, 0.0},
    {0x1.bacfa00000000p-1, 0x1.acf580c0e1000p-3, -0x1.e4cf269e14a09p-50, 0.0},
    {0x1.b4e8200000000p-1, 0x1.d49ec505e3800p-3, 0x1.784f5d939e390p-47, 0.0},
    {0x1.af28600000000p-1, 0x1.fbc1bc5aa1800p-3, -0x1.40659d14b5d8cp-50, 0.0},
    {0x1.a98f000000000p-1, 0x1.11305b0d46000p-2, 0x1.decaf069d0e11p-48, 0.0},
    {0x1.a41a400000000p-1, 0x1.2440807632400p-2, 0x1.f8b5c1358f270p-47, 0.0},
    {0x1.9ec8e00000000p-1, 0x1.37126e18e3e00p-2, -0x1.77a086e0bdcddp-52, 0.0},
    {0x1.9999a00000000p-1, 0x1.49a76da78a800p-2, 0x1.aeefe3e2d8207p-50, 0.0},
    {0x1.948b000000000p-1, 0x1.5c01dd54f1000p-2, 0x1.7c315c08f48c9p-48, 0.0},
    {0x1.8f9c200000000p-1, 0x1.6e2202e1e0c00p-2, -0x1.2fb3cffda4582p-47, 0.0},
    {0x1.8acba00000000p-1, 0x1.800a1ded84e00p-2, -0x1.e1821ed5fc568p-47, 0.0},
    {0x1.8618600000000p-1, 0x1.91bbae5743400p-2, 0x1.971a9b2d02b57p-47, 0.0},
    {0x1.8181800000000p-1, 0x1.a337666d47e00p-2, 0x1.37617225386d2p-50, 0.0},
    {0x1.7d06000000000p-1, 0x1.b47e9148fa200p-2, -0x1.e8a359311b12ap-48, 0.0},
    {0x1.78a4c00000000p-1, 0x1.c5931a8fd8400p-2, -0x1.067997b699ea1p-47, 0.0},
    {0x1.745d200000000p-1, 0x1.d6751b6344000p-2, -0x1.de341d2f99618p-47, 0.0},
    {0x1.702e000000000p-1, 0x1.e726c133bce00p-2, 0x1.db5d75af57d9fp-52, 0.0},
    {0x1.6c16c00000000p-1, 0x1.f7a85c5202400p-2, 0x1.234d6825f7e71p-47, 0.0},
    {0x1.6816800000000p-1, 0x1.03fdab9c22800p-1, 0x1.827f869487f40p-47, 0.0},
    {0x1.642c800000000p-1, 0x1.0c105b9807700p-1, 0x1.042451ce9f437p-47, 0.0},
    {0x1.6058200000000p-1, 0x1.140c8abed5f00p-1, -0x1.d0539f8dd9170p-48, 0.0},
    {0x1.5c98800000000p-1, 0x1.1bf317aeaee00p-1, -0x1.1920e42e0fcc9p-53, 0.0},
    {0x1.58ed200000000p-1, 0x1.23c423c06ea00p-1, -0x1.ef61a672fb735p-47, 0.0},
    {0x1.5555600000000p-1, 0x1.2b801d5eb0a00p-1, 0x1.0e35fa8f0980ap-47, 0.0},
    {0x1.51d0800000000p-1, 0x1.3327c3c8a0e00p-1, -0x1.8f2a628c1ee89p-50, 0.0},
    {0x1.4e5e000000000p-1, 0x1.3abb56bf49d00p-1, 0x1.fb5bca968eea0p-47, 0.0},
    {0x1.4afd600000000p-1, 0x1.423b1e4624300p-1, -0x1.3021785010f39p-47, 0.0},
    {0x1.47ae200000000p-1, 0x1.49a76ac4e1e00p-1, -0x1.115606053d751p-47, 0.0},
    {0x1.446f800000000p-1, 0x1.510126ddd7500p-1, 0x1.6d283cd7d0447p-48, 0.0},
    {0x1.4141400000000p-1, 0x1.5848254c32c00p-1, 0x1.52fdafc908503p-49, 0.0},
    {0x1.3e22c00000000p-1, 0x1.5f7d1aab25e00p-1, 0x1.50d08bac0fc65p-47, 0.0},
    {0x1.3b13c00000000p-1, 0x1.669fe6448e400p-1, 0x1.2ec2a047318f5p-47, 0.0},
    {0x1.3813800000000p-1, 0x1.6db1998a0a800p-1, 0x1.5a2e5b09e1682p-48, 0.0},
    {0x1.3521c00000000p-1, 0x1.74b222e775700p-1, -0x1.460936f45d949p-48, 0.0},
    {0x1.323e400000000p-1, 0x1.7ba1742a0bf00p-1, -0x1.ebc2590e4ee25p-47, 0.0},
    {0x1.2f68400000000p-1, 0x1.8280ba3680d00p-1, 0x1.7a48ddfef1414p-47, 0.0},
    {0x1.2c9fc00000000p-1, 0x1.894f59472ab00p-1, 0x1.622f6d3da7f75p-48, 0.0},
    {0x1.29e4200000000p-1, 0x1.900e40316a500p-1, -0x1.74b2e91ec9572p-47, 0.0},
    {0x1.2735000000000p-1, 0x1.96bdca0565300p-1, -0x1.e59b83b55422bp-49, 0.0},
    {0x1.2492400000000p-1, 0x1.9d5db6ea48d00p-1, -0x1.a47b959be5d02p-48, 0.0},
    {0x1.21fb800000000p-1, 0x1.a3ee6b0643500p-1, 0x1.81e566cf78818p-53, 0.0},
    {0x1.1f70400000000p-1, 0x1.aa70a38aa0100p-1, -0x1.c879c73a1b6c3p-48, 0.0},
    {0x1.1cf0600000000p-1, 0x1.b0e42e8dbc100p-1, 0x1.97f9600630172p-48, 0.0},
    {0x1.1a7ba00000000p-1, 0x1.b7492efd63500p-1, 0x1.5ef0187f9b350p-50, 0.0},
    {0x1.1811800000000p-1, 0x1.bda074af10d00p-1, 0x1.3c85913b182c0p-47, 0.0},
    {0x1.15b1e00000000p-1, 0x1.c3e9da0cbb400p-1, 0x1.a15710ac095efp-47, 0.0},
    {0x1.135c800000000p-1, 0x1.ca2590ad3c200p-1, -0x1.0bb6757628f76p-50, 0.0},
    {0x1.1111200000000p-1, 0x1.d053ce6d24b00p-1, 0x1.8fd64a7b56e22p-48, 0.0},
    {0x1.0ecf600000000p-1, 0x1.d67524c3e9000p-1, -0x1.d0b8cecfbb6f7p-47, 0.0},
    {0x1.0c97200000000p-1, 0x1.dc897c6812400p-1, 0x1.0b6621e6752cep-49, 0.0},
    {0x1.0a68200000000p-1, 0x1.e2911851a5b00p-1, -0x1.297c8666be234p-47, 0.0},
    {0x1.0842200000000p-1, 0x1.e88c3fee42100p-1, -0x1.ebc4318b68dd9p-49, 0.0},
    {0x1.0624e00000000p-1, 0x1.ee7b3f2bea100p-1, 0x1.4a7c1fe603329p-47, 0.0},
    {0x1.0410400000000p-1, 0x1.f45e0b9f99500p-1, 0x1.b5d4d6651774fp-48, 0.0},
    {0x1.0204000000000p-1, 0x1.fa34f82cc3e00p-1, 0x1.2db2e9fc06a32p-47, 0.0},
    {0x1.0000000000000p-1, 0x1.0000000000000p+0, 0x0.0p+0, 0.0},
};

inline constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer
inline constexpr double kLn2 = 0x1.62e42fefa39efp-1;
inline constexpr double k64ByLn2 = 0x1.71547652b82fep+6;
inline constexpr double kLn2By64Hi = 0x1.62e42fefa39efp-7;
inline constexpr double kLn2By64Lo = 0x1.abc9e3b39803fp-62;
inline constexpr double kInvLn2Hi = 0x1.71547652b82fep+0;
inline constexpr double kInvLn2Lo = 0x1.777d0ffda0d24p-56;
// ln2/64 in a head of 32 bits and a tail, for the reduction without fma.
inline constexpr double kLn2By64Head = 0x1.62e42fefp-7;
inline constexpr double kLn2By64Tail = (kLn2By64Hi - kLn2By64Head) + kLn2By64Lo;

// 2^k for an integer k in [-1022, 1023].
inline double pow2i(int32_t k) {
  return __builtin_bit_cast(double, uint64_t(int64_t(k) + 1023) << 52);
}

// The integer nearest to v (ties to even), |v| < 2^31: n and n as a double.
inline int32_t round_int(double v, double& nd) {
  const double kd = v + kShift;
  nd = kd - kShift;
  return int32_t(uint32_t(__builtin_bit_cast(uint64_t, kd)));
}

// expm1(r) for |r| <= 0.00545. Truncation after r^6: |r|^6/5040 < 2^-57.4
// relative; the Horner steps round terms of relative size |r|/2 < 2^-8, so
// with the last fma the result is within 1.01 * 2^-53 + 2^-57.4 relative.
inline double expm1_small(double r) {
  double q = mul_add(r, 1.0 / 720, 1.0 / 120);
  q = mul_add(q, r, 1.0 / 24);
  q = mul_add(q, r, 1.0 / 6);
  q = mul_add(q, r, 0.5);
  return mul_add(q, r * r, r);
}

// 2^(th + tl) for |th| <= 1000, |tl| <= 2^-30, within 2^-52.4 relative.
// n = round(64 th), f = th - n/64 is exact (a multiple of ulp(th) below
// 2^-7), f + tl rounds by 2^-60, r = f ln2 by 2^-53 |r| < 2^-60.5, so
// 2^(k + j/64) e^r with the table's 2^-106 and the polynomial's 2^-53 |p|
// inside the fma leaves the last addition's 2^-53 as the main term.
inline double exp2_dd(double th, double tl) {
  double nd;
  const int32_t n = round_int(th * 64.0, nd);
  const double f = (th - nd * (1.0 / 64)) + tl;
  const double p = expm1_small(f * kLn2);
  const Exp2Entry& e = kExp2[n & 63];
  return (e.hi + mul_add(e.hi, p, e.lo)) * pow2i(n >> 6);
}

// expm1(w) for 0 <= w <= 90, within 3.2 * 2^-53 relative.
// Cody-Waite: r = w - n ln2/64 with two fmas (exact for n = 0, else within
// 2^-52 |r|), |r| <= 0.00545. With S = 2^k hi_j, S - 1 is exact (S >= 1 has
// at most 53 bits above 1's last place); |S p| <= 1.03 |result| for w >= 0,
// so the inner fma, p and the reduction add 1.03 * 2.1 * 2^-53 to the
// outer fma's 2^-53.
inline double expm1_pos(double w) {
  double nd;
  const int32_t n = round_int(w * k64ByLn2, nd);
#if defined(__FMA__)
  double r = std::fma(-nd, kLn2By64Hi, w);
  r = std::fma(-nd, kLn2By64Lo, r);
#else
  // n times a 32-bit head is exact (n < 2^14 here) and w - n head is too
  // (Sterbenz); the tail's product and the difference round by 2^-53 |r|
  // and 2^-78 absolute, which moves the result by under 2^-70 relative
  // (w >= ln2/128 whenever n != 0).
  const double r = (w - nd * kLn2By64Head) - nd * kLn2By64Tail;
#endif
  const double p = expm1_small(r);
  const Exp2Entry& e = kExp2[n & 63];
  const double sc = pow2i(n >> 6);
  return mul_add(sc, mul_add(e.hi, p, e.lo), sc * e.hi - 1.0);
}

// log2(b) as hi + lo for a positive normal float b, within 2^-64 absolute.
// b = 2^e m, j = round(64 (m - 1)), r = m inv_c - 1 exactly (m has 24 bits,
// inv_c 21, and |r| < 2^-6.99 makes the subtraction exact):
// log2 b = (e + t_hi) + r/ln2 + r^2 Q(r) + t_lo, the series cut after r^8
// (|r|^9 / (9 ln2) < 2^-65.5). e + t_hi is exact; |e + t_hi| >= |r/ln2|
// unless it is 0, so the fast two-sum of the two leading terms is exact; the
// rest are below 2^-45 and round by less than 2^-97 each, r^2 Q(r) by 2^-66.
inline void log2_dd(uint32_t bits, double& hi, double& lo) {
  const int32_t e = int32_t(bits >> 23) - 127;
  const uint32_t mant = bits & 0x7fffffu;
  const LogEntry& t = kLog2[(mant + 0x10000u) >> 17];
  const double m = double(__builtin_bit_cast(float, mant | 0x3f800000u));
  const double r = m * t.inv_c - 1.0;  // exact: the product has 45 bits
  const double a = double(e) + t.t_hi;
  const double p1 = r * kInvLn2Hi;
  const double p1_lo = product_error(r, kInvLn2Hi, p1);
  // (-1)^(k+1) / (k ln2), k = 2..8
  double q = mul_add(r, -0x1.71547652b82fep-3, 0x1.a61762a7aded9p-3);
  q = mul_add(q, r, -0x1.ec709dc3a03fdp-3);
  q = mul_add(q, r, 0x1.2776c50ef9bfep-2);
  q = mul_add(q, r, -0x1.71547652b82fep-2);
  q = mul_add(q, r, 0x1.ec709dc3a03fdp-2);
  q = mul_add(q, r, -0x1.71547652b82fep-1);
  const double tail = mul_add(r, kInvLn2Lo, (r * r) * q);
  hi = a + p1;
  const double hi_lo = p1 - (hi - a);
  lo = hi_lo + (t.t_lo + (p1_lo + tail));
}

// out = float(z) when every double within 2^-44 relative of z rounds to the
// same float. NaN and infinite z fail.
inline bool rounds_alike(double z, float& out) {
  const double d = std::fabs(z) * 0x1p-44;
  const float lo = float(z - d);
  const float hi = float(z + d);
  out = lo;
  return lo == hi;
}

// The fast paths: true and the result, or false where the library must
// decide.

// |x| <= 1024 keeps |x| * 2^-64 of the log's error below 2^-54, so
// t = x log2 b is within 2^-53.9 absolute and 2^t within 2^-52.2 relative.
inline bool pow_float_fast(float b, float x, float& out) {
  const uint32_t bb = __builtin_bit_cast(uint32_t, b);
  const uint32_t xa = __builtin_bit_cast(uint32_t, x) & 0x7fffffffu;
  if (bb - 0x00800000u < 0x7f000000u && xa <= 0x44800000u) [[likely]] {
    double lh, ll;
    log2_dd(bb, lh, ll);
    const double xd = double(x);
    const double th = xd * lh;
    const double tl = mul_add(xd, ll, product_error(xd, lh, th));
    if (th < -152.0) {  // below 2^-151.9: rounds to +0
      out = 0.0f;
      return true;
    }
    if (th > 1000.0) return false;
    return rounds_alike(exp2_dd(th, tl), out);
  }
  if (bb == 0 && x > 0.0f) {  // pow(+0, y > 0) = +0
    out = 0.0f;
    return true;
  }
  return false;
}

inline bool pow2_times_fast(float x, double k, float& out) {
  if ((__builtin_bit_cast(uint32_t, x) & 0x7fffffffu) > 0x43480000u) return false;  // |x| > 200
  return rounds_alike(exp2_dd(double(x), 0.0) * k, out);
}

// k / 2^x and k 2^-x differ by the library's pow error only.
inline bool div_pow2_fast(double k, float x, float& out) {
  if ((__builtin_bit_cast(uint32_t, x) & 0x7fffffffu) > 0x43480000u) return false;
  return rounds_alike(k * exp2_dd(-double(x), 0.0), out);
}

// tanh |u| = em / (em + 2), em = expm1(2 |u|): within 3.2 * 2^-53 + 2 * 2^-53.
// Beyond |u| = 40 the double result is 1 (tanh 40 = 1 - 2^-114), which is
// the library's ±1 (or its last-ulp neighbour) for every larger |u| and inf.
inline bool tanh_core(float u, double& t) {
  double a = std::fabs(double(u));
  if (!(a <= 40.0)) {
    if (std::isnan(u)) return false;
    a = 40.0;
  }
  const double em = expm1_pos(a + a);
  t = std::copysign(em / (em + 2.0), double(u));
  return true;
}

inline bool tanh_float_fast(float u, float& out) {
  double t;
  return tanh_core(u, t) && rounds_alike(t, out);
}

inline bool tanh_times_fast(float u, double k, float& out) {
  double t;
  return tanh_core(u, t) && rounds_alike(t * k, out);
}

// sinh q for |q| <= 1: q + q^3 S(q^2), the series cut after q^19/19!
// (|q|^20/21! < 2^-65 relative). q^3 S is at most 0.18 q, so its few
// roundings count a fifth; with the last fma within 2^-51.9.
inline double sinh_small(double q) {
  const double s = q * q;
  double p = mul_add(s, 0x1.2f49b46814157p-57, 0x1.952c77030ad4ap-49);
  p = mul_add(p, s, 0x1.ae7f3e733b81fp-41);
  p = mul_add(p, s, 0x1.6124613a86d09p-33);
  p = mul_add(p, s, 0x1.ae64567f544e4p-26);
  p = mul_add(p, s, 0x1.71de3a556c734p-19);
  p = mul_add(p, s, 0x1.a01a01a01a01ap-13);
  p = mul_add(p, s, 0x1.1111111111111p-7);
  p = mul_add(p, s, 0x1.5555555555555p-3);
  return mul_add(q * s, p, q);
}

// Above 1: sinh |q| = (em + em / (em + 1)) / 2, em = expm1(|q|), within
// 3.2 * 2^-53 + 3 * 2^-53. The product with s in double instead of the
// extended one adds 2^-53, and the final float rounding of the extended
// product is the same monotonic rounding.
inline bool sinh_times_fast(float q, float s, float& out) {
  const double a = std::fabs(double(q));
  double y;
  if (a <= 1.0) [[likely]] {
    y = sinh_small(double(q));
  } else {
    if (!(a <= 88.0)) return false;
    const double em = expm1_pos(a);
    y = std::copysign(0.5 * (em + em / (em + 1.0)), double(q));
  }
  return rounds_alike(y * double(s), out);
}


}  // namespace exp_exact_detail

// float(std::pow(double(b), double(x)))
inline float pow_float(float b, float x) {
  float out;
  if (exp_exact_detail::pow_float_fast(b, x, out)) [[likely]]
    return out;
  return exp_exact_detail::pow_float_slow(b, x);
}

// float(std::pow(2.0, double(x)) * k)
inline float pow2_times(float x, double k) {
  float out;
  if (exp_exact_detail::pow2_times_fast(x, k, out)) [[likely]]
    return out;
  return exp_exact_detail::pow2_times_slow(x, k);
}

// float(k / std::pow(2.0, double(x)))
inline float div_pow2(double k, float x) {
  float out;
  if (exp_exact_detail::div_pow2_fast(k, x, out)) [[likely]]
    return out;
  return exp_exact_detail::div_pow2_slow(k, x);
}

// float(std::tanh(double(u)))
inline float tanh_float(float u) {
  float out;
  if (exp_exact_detail::tanh_float_fast(u, out)) [[likely]]
    return out;
  return exp_exact_detail::tanh_float_slow(u);
}

// float(std::tanh(double(u)) * k)
inline float tanh_times(float u, double k) {
  float out;
  if (exp_exact_detail::tanh_times_fast(u, k, out)) [[likely]]
    return out;
  return exp_exact_detail::tanh_times_slow(u, k);
}

// float((long double)std::sinh(double(q)) * (long double)s)
inline float sinh_times(float q, float s) {
  float out;
  if (exp_exact_detail::sinh_times_fast(q, s, out)) [[likely]]
    return out;
  return exp_exact_detail::sinh_times_slow(q, s);
}


#if defined(__FMA__) && defined(__AVX__)

// ---- Array forms: four lanes in double, the same steps as the scalar
// paths, a lane the rounding test or the domain refuses goes through the
// scalar function.

namespace exp_exact_detail {

inline __m256d v4(double c) { return _mm256_set1_pd(c); }

// The low 32 bits of each double's pattern.
inline __m128i low_dwords(__m256d v) {
  const __m128 lo = _mm_castpd_ps(_mm256_castpd256_pd128(v));
  const __m128 hi = _mm_castpd_ps(_mm256_extractf128_pd(v, 1));
  return _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
}

// 2^k for four k in [-1022, 1023].
inline __m256d pow2i4(__m128i k) {
  const __m128i b = _mm_add_epi32(k, _mm_set1_epi32(1023));
  const __m128i lo = _mm_slli_epi64(_mm_cvtepu32_epi64(b), 52);
  const __m128i hi = _mm_slli_epi64(_mm_cvtepu32_epi64(_mm_srli_si128(b, 8)), 52);
  return _mm256_castsi256_pd(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
}

inline void exp2_entries4(__m128i j, __m256d& hi, __m256d& lo) {
  const Exp2Entry* t = kExp2;
  const __m128d e0 = _mm_load_pd(&t[_mm_cvtsi128_si32(j)].hi);
  const __m128d e1 = _mm_load_pd(&t[_mm_extract_epi32(j, 1)].hi);
  const __m128d e2 = _mm_load_pd(&t[_mm_extract_epi32(j, 2)].hi);
  const __m128d e3 = _mm_load_pd(&t[_mm_extract_epi32(j, 3)].hi);
  const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(e0), e2, 1);
  const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(e1), e3, 1);
  hi = _mm256_unpacklo_pd(a, b);
  lo = _mm256_unpackhi_pd(a, b);
}

inline __m256d expm1_small4(__m256d r) {
  __m256d q = _mm256_fmadd_pd(r, v4(1.0 / 720), v4(1.0 / 120));
  q = _mm256_fmadd_pd(q, r, v4(1.0 / 24));
  q = _mm256_fmadd_pd(q, r, v4(1.0 / 6));
  q = _mm256_fmadd_pd(q, r, v4(0.5));
  return _mm256_fmadd_pd(q, _mm256_mul_pd(r, r), r);
}

inline __m256d round_int4(__m256d v, __m128i& n) {
  const __m256d kd = _mm256_add_pd(v, v4(kShift));
  n = low_dwords(kd);
  return _mm256_sub_pd(kd, v4(kShift));
}

inline __m256d exp2_dd4(__m256d th, __m256d tl) {
  __m128i n;
  const __m256d nd = round_int4(_mm256_mul_pd(th, v4(64.0)), n);
  const __m256d f = _mm256_add_pd(_mm256_sub_pd(th, _mm256_mul_pd(nd, v4(1.0 / 64))), tl);
  const __m256d p = expm1_small4(_mm256_mul_pd(f, v4(kLn2)));
  __m256d hi, lo;
  exp2_entries4(_mm_and_si128(n, _mm_set1_epi32(63)), hi, lo);
  const __m256d y = _mm256_add_pd(hi, _mm256_fmadd_pd(hi, p, lo));
  return _mm256_mul_pd(y, pow2i4(_mm_srai_epi32(n, 6)));
}

inline __m256d expm1_pos4(__m256d w) {
  __m128i n;
  const __m256d nd = round_int4(_mm256_mul_pd(w, v4(k64ByLn2)), n);
  __m256d r = _mm256_fnmadd_pd(nd, v4(kLn2By64Hi), w);
  r = _mm256_fnmadd_pd(nd, v4(kLn2By64Lo), r);
  const __m256d p = expm1_small4(r);
  __m256d hi, lo;
  exp2_entries4(_mm_and_si128(n, _mm_set1_epi32(63)), hi, lo);
  const __m256d sc = pow2i4(_mm_srai_epi32(n, 6));
  return _mm256_fmadd_pd(sc, _mm256_fmadd_pd(hi, p, lo),
                         _mm256_sub_pd(_mm256_mul_pd(sc, hi), v4(1.0)));
}

// Stores the four floats and returns the mask of lanes whose interval
// z (1 +- 2^-44) rounds to one float.
inline int rounds_alike4(__m256d z, float* out) {
  const __m256d d = _mm256_mul_pd(_mm256_andnot_pd(v4(-0.0), z), v4(0x1p-44));
  const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(z, d));
  const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(z, d));
  _mm_storeu_ps(out, lo);
  return _mm_movemask_ps(_mm_cmpeq_ps(lo, hi));
}

inline __m256d tanh4(__m128 u) {
  const __m256d ud = _mm256_cvtps_pd(u);
  const __m256d sign = _mm256_and_pd(ud, v4(-0.0));
  const __m256d a = _mm256_min_pd(_mm256_andnot_pd(v4(-0.0), ud), v4(40.0));  // NaN -> 40
  const __m256d em = expm1_pos4(_mm256_add_pd(a, a));
  return _mm256_or_pd(_mm256_div_pd(em, _mm256_add_pd(em, v4(2.0))), sign);
}

inline void log2_dd4(__m128i bb, __m256d& hi, __m256d& lo) {
  const __m256d e = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_srli_epi32(bb, 23), _mm_set1_epi32(127)));
  const __m128i mant = _mm_and_si128(bb, _mm_set1_epi32(0x7fffff));
  const __m128i j = _mm_srli_epi32(_mm_add_epi32(mant, _mm_set1_epi32(0x10000)), 17);
  const __m256d m = _mm256_cvtps_pd(_mm_castsi128_ps(_mm_or_si128(mant, _mm_set1_epi32(0x3f800000))));
  const __m256d r0 = _mm256_load_pd(&kLog2[_mm_cvtsi128_si32(j)].inv_c);
  const __m256d r1 = _mm256_load_pd(&kLog2[_mm_extract_epi32(j, 1)].inv_c);
  const __m256d r2 = _mm256_load_pd(&kLog2[_mm_extract_epi32(j, 2)].inv_c);
  const __m256d r3 = _mm256_load_pd(&kLog2[_mm_extract_epi32(j, 3)].inv_c);
  const __m256d u0 = _mm256_unpacklo_pd(r0, r1), u1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d u2 = _mm256_unpacklo_pd(r2, r3), u3 = _mm256_unpackhi_pd(r2, r3);
  const __m256d inv_c = _mm256_permute2f128_pd(u0, u2, 0x20);
  const __m256d t_hi = _mm256_permute2f128_pd(u1, u3, 0x20);
  const __m256d t_lo = _mm256_permute2f128_pd(u0, u2, 0x31);
  const __m256d r = _mm256_fmsub_pd(m, inv_c, v4(1.0));
  const __m256d a = _mm256_add_pd(e, t_hi);
  const __m256d p1 = _mm256_mul_pd(r, v4(kInvLn2Hi));
  const __m256d p1_lo = _mm256_fmsub_pd(r, v4(kInvLn2Hi), p1);
  __m256d q = _mm256_fmadd_pd(r, v4(-0x1.71547652b82fep-3), v4(0x1.a61762a7aded9p-3));
  q = _mm256_fmadd_pd(q, r, v4(-0x1.ec709dc3a03fdp-3));
  q = _mm256_fmadd_pd(q, r, v4(0x1.2776c50ef9bfep-2));
  q = _mm256_fmadd_pd(q, r, v4(-0x1.71547652b82fep-2));
  q = _mm256_fmadd_pd(q, r, v4(0x1.ec709dc3a03fdp-2));
  q = _mm256_fmadd_pd(q, r, v4(-0x1.71547652b82fep-1));
  const __m256d tail = _mm256_fmadd_pd(r, v4(kInvLn2Lo), _mm256_mul_pd(_mm256_mul_pd(r, r), q));
  hi = _mm256_add_pd(a, p1);
  const __m256d hi_lo = _mm256_sub_pd(p1, _mm256_sub_pd(hi, a));
  lo = _mm256_add_pd(hi_lo, _mm256_add_pd(t_lo, _mm256_add_pd(p1_lo, tail)));
}

// b^x on four lanes before the rounding test: z (0 where the product of x
// and log2 b is far below the float range), that product th, and the lanes
// whose base is a normal positive float.
struct Pow4 {
  __m256d z, th;
  __m128i normal;
};
inline Pow4 pow4(__m128i bb, __m256d xd) {
  __m256d lh, ll;
  log2_dd4(bb, lh, ll);
  const __m256d th = _mm256_mul_pd(xd, lh);
  const __m256d tl = _mm256_fmadd_pd(xd, ll, _mm256_fmsub_pd(xd, lh, th));
  const __m256d zero = _mm256_cmp_pd(th, v4(-152.0), _CMP_LT_OQ);
  const __m256d z = _mm256_andnot_pd(zero, exp2_dd4(th, tl));
  const __m128i normal = _mm_and_si128(_mm_cmpgt_epi32(bb, _mm_set1_epi32(0x007fffff)),
                                       _mm_cmplt_epi32(bb, _mm_set1_epi32(0x7f800000)));
  return {z, th, normal};
}

}  // namespace exp_exact_detail

// out[i] = pow_float(b[i], x), one exponent for the whole array. out must
// not overlap b: a lane that falls back reads b after the vector store.
inline void pow_float_n(const float* b, float x, float* out, int n) {
  using namespace exp_exact_detail;
  int i = 0;
  if ((__builtin_bit_cast(uint32_t, x) & 0x7fffffffu) <= 0x44800000u) {
    const __m256d xd = v4(double(x));
    for (; i + 4 <= n; i += 4) {
      const __m128i bb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const auto [z, th, normal] = pow4(bb, xd);
      const int ok = rounds_alike4(z, out + i) & _mm_movemask_ps(_mm_castsi128_ps(normal)) &
                     _mm256_movemask_pd(_mm256_cmp_pd(th, v4(1000.0), _CMP_LE_OQ));
      if (ok != 15) [[unlikely]]
        for (int l = 0; l < 4; ++l)
          if (!(ok >> l & 1)) out[i + l] = pow_float(b[i + l], x);
    }
  }
  for (; i < n; ++i) out[i] = pow_float(b[i], x);
}

// out[i] = pow_float(b[i], x[i]), an exponent per element: the steps of the
// one-exponent form, with each lane's own x and its own domain test. out
// must not overlap b or x.
inline void pow_float_n(const float* b, const float* x, float* out, int n) {
  using namespace exp_exact_detail;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i bb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i xa = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                                     _mm_set1_epi32(0x7fffffff));
    const __m256d xd = _mm256_cvtps_pd(_mm_loadu_ps(x + i));
    const auto [z, th, normal] = pow4(bb, xd);
    const __m128i in_range = _mm_and_si128(normal, _mm_cmplt_epi32(xa, _mm_set1_epi32(0x44800001)));
    const int ok = rounds_alike4(z, out + i) & _mm_movemask_ps(_mm_castsi128_ps(in_range)) &
                   _mm256_movemask_pd(_mm256_cmp_pd(th, v4(1000.0), _CMP_LE_OQ));
    if (ok != 15) [[unlikely]]
      for (int l = 0; l < 4; ++l)
        if (!(ok >> l & 1)) out[i + l] = pow_float(b[i + l], x[i + l]);
  }
  for (; i < n; ++i) out[i] = pow_float(b[i], x[i]);
}

// out[i] = pow2_times(x[i], k); out must not overlap x.
inline void pow2_times_n(const float* x, double k, float* out, int n) {
  using namespace exp_exact_detail;
  const __m256d kv = v4(k);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i xa = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                                     _mm_set1_epi32(0x7fffffff));
    const __m128i in_range = _mm_cmplt_epi32(xa, _mm_set1_epi32(0x43480001));  // |x| <= 200
    const __m256d z = _mm256_mul_pd(exp2_dd4(_mm256_cvtps_pd(_mm_loadu_ps(x + i)), v4(0.0)), kv);
    const int ok = rounds_alike4(z, out + i) & _mm_movemask_ps(_mm_castsi128_ps(in_range));
    if (ok != 15) [[unlikely]]
      for (int l = 0; l < 4; ++l)
        if (!(ok >> l & 1)) out[i + l] = pow2_times(x[i + l], k);
  }
  for (; i < n; ++i) out[i] = pow2_times(x[i], k);
}

// out[i] = tanh_float(u[i]); out must not overlap u.
inline void tanh_float_n(const float* u, float* out, int n) {
  using namespace exp_exact_detail;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(u + i);
    const int ok = rounds_alike4(tanh4(x), out + i) & _mm_movemask_ps(_mm_cmpord_ps(x, x));
    if (ok != 15) [[unlikely]]
      for (int l = 0; l < 4; ++l)
        if (!(ok >> l & 1)) out[i + l] = tanh_float(u[i + l]);
  }
  for (; i < n; ++i) out[i] = tanh_float(u[i]);
}

// out[i] = tanh_times(u[i], k); out must not overlap u.
inline void tanh_times_n(const float* u, double k, float* out, int n) {
  using namespace exp_exact_detail;
  int i = 0;
  const __m256d kv = v4(k);
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(u + i);
    const int ok = rounds_alike4(_mm256_mul_pd(tanh4(x), kv), out + i) &
                   _mm_movemask_ps(_mm_cmpord_ps(x, x));
    if (ok != 15) [[unlikely]]
      for (int l = 0; l < 4; ++l)
        if (!(ok >> l & 1)) out[i + l] = tanh_times(u[i + l], k);
  }
  for (; i < n; ++i) out[i] = tanh_times(u[i], k);
}

// out[i] = sinh_times(q[i], s[i]); the series of sinh_small lane by lane
// (the same operations, so the same double), |q| > 1 through the scalar
// form. out must not overlap q or s.
inline void sinh_times_n(const float* q, const float* s, float* out, int n) {
  using namespace exp_exact_detail;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(q + i));
    const __m256d x2 = _mm256_mul_pd(x, x);
    __m256d p = _mm256_fmadd_pd(x2, v4(0x1.2f49b46814157p-57), v4(0x1.952c77030ad4ap-49));
    p = _mm256_fmadd_pd(p, x2, v4(0x1.ae7f3e733b81fp-41));
    p = _mm256_fmadd_pd(p, x2, v4(0x1.6124613a86d09p-33));
    p = _mm256_fmadd_pd(p, x2, v4(0x1.ae64567f544e4p-26));
    p = _mm256_fmadd_pd(p, x2, v4(0x1.71de3a556c734p-19));
    p = _mm256_fmadd_pd(p, x2, v4(0x1.a01a01a01a01ap-13));
    p = _mm256_fmadd_pd(p, x2, v4(0x1.1111111111111p-7));
    p = _mm256_fmadd_pd(p, x2, v4(0x1.5555555555555p-3));
    const __m256d y = _mm256_fmadd_pd(_mm256_mul_pd(x, x2), p, x);
    const __m256d z = _mm256_mul_pd(y, _mm256_cvtps_pd(_mm_loadu_ps(s + i)));
    const __m256d small = _mm256_cmp_pd(_mm256_andnot_pd(v4(-0.0), x), v4(1.0), _CMP_LE_OQ);
    const int ok = rounds_alike4(z, out + i) & _mm256_movemask_pd(small);
    if (ok != 15) [[unlikely]]
      for (int l = 0; l < 4; ++l)
        if (!(ok >> l & 1)) out[i + l] = sinh_times(q[i + l], s[i + l]);
  }
  for (; i < n; ++i) out[i] = sinh_times(q[i], s[i]);
}

#else

inline void pow_float_n(const float* b, float x, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = pow_float(b[i], x);
}
inline void pow_float_n(const float* b, const float* x, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = pow_float(b[i], x[i]);
}
inline void pow2_times_n(const float* x, double k, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = pow2_times(x[i], k);
}
inline void sinh_times_n(const float* q, const float* s, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = sinh_times(q[i], s[i]);
}
inline void tanh_float_n(const float* u, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = tanh_float(u[i]);
}
inline void tanh_times_n(const float* u, double k, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = tanh_times(u[i], k);
}

#endif

FX_ISA_END
}  // namespace fx
