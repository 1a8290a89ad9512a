// The rare paths of the exact exponential forms, without the C library.
//
// pow: the correctly rounded double of b^x from log2 b and 2^y in
// double-double (2^-90 relative in all), which is the library's result
// wherever the library rounds correctly (all but about one argument in a
// thousand; the exhaustive checks compare every float exponent for the
// bases the devices use).
//
// expm1, tanh and sinh: the C library's own algorithms (fdlibm's, and for
// sinh beyond 22 glibc's exp, as glibc builds them for processors with FMA,
// whose results the render checksums hold), step for step, so that their
// doubles are the library's for every argument; the exhaustive checks
// compare every float.
#include "arith/exp_exact.h"

#include "arith/accurate.h"

namespace fx {
FX_ISA_BEGIN
namespace exp_exact_detail {

namespace {

using accurate::DD;
using accurate::add;
using accurate::div;
using accurate::mul;
using accurate::neg;
using accurate::two_sum;

constexpr DD kLn2Dd = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr DD kInvLn2Dd = {0x1.71547652b82fep+0, 0x1.777d0ffda0d24p-56};
constexpr double kPowAccuracy = 0x1p-88;

uint32_t high_word(double x) { return uint32_t(__builtin_bit_cast(uint64_t, x) >> 32); }
uint32_t low_word(double x) { return uint32_t(__builtin_bit_cast(uint64_t, x)); }
double with_high_word(double x, uint32_t hi) {
  return __builtin_bit_cast(double, uint64_t(hi) << 32 | low_word(x));
}

// log2 b for a positive finite float b, within 2^-100 absolute: b = 2^e m,
// r = m inv_c - 1 exactly (the table of the fast form), and
// log2(1 + r) = 2 atanh(r / (2 + r)) / ln2 by its series (|s| < 2^-8,
// through s^15, the rest below 2^-132).
DD log2_accurate(float b) {
  int e = 0;
  uint32_t bits = __builtin_bit_cast(uint32_t, b);
  if (bits < 0x00800000u) {  // subnormal: scale into the normal range
    bits = __builtin_bit_cast(uint32_t, b * 0x1p64f);
    e = -64;
  }
  e += int(bits >> 23) - 127;
  const uint32_t mant = bits & 0x7fffffu;
  const LogEntry& t = kLog2[(mant + 0x10000u) >> 17];
  const double m = double(__builtin_bit_cast(float, mant | 0x3f800000u));
  const double r = m * t.inv_c - 1.0;  // exact
  const DD s = div(DD{r, 0.0}, DD{2.0 + r, 0.0});
  const DD s2 = mul(s, s);
  DD series = {1.0 / 15, 0.0};
  for (int k = 13; k >= 1; k -= 2) series = add(div(DD{1.0, 0.0}, DD{double(k), 0.0}), mul(s2, series));
  const DD l = mul(mul(s, series), DD{2.0 * kInvLn2Dd.hi, 2.0 * kInvLn2Dd.lo});
  return add(DD{double(e) + t.t_hi, 0.0}, add(DD{t.t_lo, 0.0}, l));
}

// 2^y for |y| <= 1100 as m 2^k with m a double-double in [0.7, 1.5]:
// y = n/64 + g, |g| <= 1/128, 2^(n/64) from the fast form's table (2^-106)
// and e^(g ln2) by its series through the 13th power (the rest below 2^-130).
DD exp2_accurate(DD y, int& k) {
  const int n = int(std::floor(y.hi * 64.0 + 0.5));  // any nearby n keeps |g| small
  const DD g = add(DD{y.hi - n * (1.0 / 64), 0.0}, y.lo);  // the difference is exact
  const DD z = mul(g, kLn2Dd);
  DD p = {1.0, 0.0};
  for (int j = 13; j >= 1; --j) p = add(DD{1.0, 0.0}, div(mul(z, p), DD{double(j), 0.0}));
  const Exp2Entry& e = kExp2[n & 63];
  k = n >> 6;
  return mul(DD{e.hi, e.lo}, p);
}

// The nearest double to m 2^k: 0 and infinity beyond the double range, and
// below 2^-1000 only roughly (the callers' floats are 0 or infinite there).
double scaled(DD m, int k, double accuracy) {
  if (k > 1024) return __builtin_inf();
  if (k < -1000) return k < -1080 ? 0.0 : (m.hi * 0x1p-100) * accurate::pow2(k + 100);
  const double s = k == 1024 ? 0x1p1023 : accurate::pow2(k);
  const DD v = k == 1024 ? DD{m.hi * 2.0, m.lo * 2.0} : m;
  bool ok;
  return accurate::nearest(DD{v.hi * s, v.lo * s}, ok, accuracy);
}

bool is_integer(double x) { return std::floor(x) == x; }
bool is_odd_integer(double x) {
  return is_integer(x) && std::fabs(x) < 0x1p53 && std::fmod(x, 2.0) != 0.0;
}

// fdlibm's expm1 with the fused steps of glibc's FMA build.
constexpr double kLn2Hi = 0x1.62e42fee00000p-1, kLn2Lo = 0x1.a39ef35793c76p-33;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
constexpr double kQ1 = -0x1.11111111110f4p-5, kQ2 = 0x1.a01a019fe5585p-10,
                 kQ3 = -0x1.4ce199eaadbb7p-14, kQ4 = 0x1.0cfca86e65239p-18,
                 kQ5 = -0x1.afdb76e09c32dp-23;

}  // namespace

double expm1_double(double x) {
  const uint32_t xsb = high_word(x) & 0x80000000u;
  const uint32_t hx = high_word(x) & 0x7fffffffu;
  if (hx >= 0x4043687Au) {    // |x| >= 56 ln2
    if (hx >= 0x40862E42u) {  // |x| >= 709.78
      if (hx >= 0x7ff00000u) {
        if (((hx & 0xfffffu) | low_word(x)) != 0) return x + x;  // NaN
        return xsb == 0 ? x : -1.0;
      }
      if (x > 7.09782712893383973096e+02) return __builtin_inf();
    }
    if (xsb != 0) return -1.0;
  }
  double hi, lo, c = 0.0;
  int k;
  if (hx > 0x3fd62e42u) {  // |x| > ln2 / 2
    if (hx < 0x3FF0A2B2u) {
      if (xsb == 0) {
        hi = x - kLn2Hi;
        lo = kLn2Lo;
        k = 1;
      } else {
        hi = x + kLn2Hi;
        lo = -kLn2Lo;
        k = -1;
      }
    } else {
      k = int(kInvLn2 * x + (xsb == 0 ? 0.5 : -0.5));
      const double t = k;
      hi = x - t * kLn2Hi;  // exact
      lo = t * kLn2Lo;
    }
    x = hi - lo;
    c = (hi - x) - lo;
  } else if (hx < 0x3c900000u) {  // |x| < 2^-54
    return x;
  } else {
    k = 0;
  }
  const double hfx = 0.5 * x;
  const double hxs = x * hfx;
  const double r1a = fma_exact(hxs, kQ1, 1.0);
  const double h2 = hxs * hxs;
  const double r2 = fma_exact(hxs, kQ3, kQ2);
  const double h4 = h2 * h2;
  const double r3 = fma_exact(hxs, kQ5, kQ4);
  const double r1 = fma_exact(h4, r3, fma_exact(h2, r2, r1a));
  double t = fma_exact(-r1, hfx, 3.0);
  double e = hxs * ((r1 - t) / fma_exact(-x, t, 6.0));
  if (k == 0) return x - fma_exact(e, x, -hxs);
  e = fma_exact(e - c, x, -c) - hxs;
  if (k == -1) return fma_exact(0.5, x - e, -0.5);
  if (k == 1) {
    if (x < -0.25) return -2.0 * (e - (x + 0.5));
    return fma_exact(x - e, 2.0, 1.0);
  }
  const uint32_t exp_add = uint32_t(k) << 20;
  if (k <= -2 || k > 56) {
    const double y = 1.0 - (e - x);
    return with_high_word(y, high_word(y) + exp_add) - 1.0;
  }
  double y;
  if (k < 20) {
    t = __builtin_bit_cast(double, uint64_t(0x3ff00000u - (0x200000u >> k)) << 32);  // 1 - 2^-k
    y = t - (e - x);
  } else {
    t = __builtin_bit_cast(double, uint64_t(uint32_t(0x3ff - k) << 20) << 32);  // 2^-k
    y = x - (e + t);
    y += 1.0;
  }
  return with_high_word(y, high_word(y) + exp_add);
}

// fdlibm's tanh: 1 - 2/(expm1(2|x|) + 2) from 1 on, -t/(t + 2) with
// t = expm1(-2|x|) below, 1 from 22 on.
double tanh_double(double x) {
  const uint32_t jx = high_word(x), ix = jx & 0x7fffffffu;
  if (ix >= 0x7ff00000u) return (jx >> 31) ? 1.0 / x - 1.0 : 1.0 / x + 1.0;
  double z;
  if (ix < 0x40360000u) {
    if ((ix | low_word(x)) == 0) return x;
    if (ix < 0x3c800000u) return x * (1.0 + x);
    if (ix >= 0x3ff00000u) {
      const double t = expm1_double(2.0 * std::fabs(x));
      z = 1.0 - 2.0 / (t + 2.0);
    } else {
      const double t = expm1_double(-2.0 * std::fabs(x));
      z = -t / (t + 2.0);
    }
  } else {
    z = 1.0;
  }
  return (jx >> 31) ? -z : z;
}

namespace {

// The library's exp (glibc's, from Arm's optimized routines) for
// 2^-54 <= x < 1024 as its FMA build computes it: x = (k + r/ln2) ln2/128,
// 2^(k/128) from a table as scale (1 + tail), e^r - 1 by a quartic.
// kExpTable[2i] is the tail and kExpTable[2i + 1] the bits of 2^(i/128)
// rounded to double less i << 45: tail = 2^(i/128)/H - 1 rounded, H the
// rounded power (computed so, and equal to the library's own table).
constexpr uint64_t kExpTable[256] = {
    0x0000000000000000u, 0x3ff0000000000000u, 0x3c9b3b4f1a88bf6eu, 0x3feff63da9fb3335u,
    0xbc7160139cd8dc5du, 0x3fefec9a3e778061u, 0xbc905e7a108766d1u, 0x3fefe315e86e7f85u,
    0x3c8cd2523567f613u, 0x3fefd9b0d3158574u, 0xbc8bce8023f98efau, 0x3fefd06b29ddf6deu,
    0x3c60f74e61e6c861u, 0x3fefc74518759bc8u, 0x3c90a3e45b33d399u, 0x3fefbe3ecac6f383u,
    0x3c979aa65d837b6du, 0x3fefb5586cf9890fu, 0x3c8eb51a92fdeffcu, 0x3fefac922b7247f7u,
    0x3c3ebe3d702f9cd1u, 0x3fefa3ec32d3d1a2u, 0xbc6a033489906e0bu, 0x3fef9b66affed31bu,
    0xbc9556522a2fbd0eu, 0x3fef9301d0125b51u, 0xbc5080ef8c4eea55u, 0x3fef8abdc06c31ccu,
    0xbc91c923b9d5f416u, 0x3fef829aaea92de0u, 0x3c80d3e3e95c55afu, 0x3fef7a98c8a58e51u,
    0xbc801b15eaa59348u, 0x3fef72b83c7d517bu, 0xbc8f1ff055de323du, 0x3fef6af9388c8deau,
    0x3c8b898c3f1353bfu, 0x3fef635beb6fcb75u, 0xbc96d99c7611eb26u, 0x3fef5be084045cd4u,
    0x3c9aecf73e3a2f60u, 0x3fef54873168b9aau, 0xbc8fe782cb86389du, 0x3fef4d5022fcd91du,
    0x3c8a6f4144a6c38du, 0x3fef463b88628cd6u, 0x3c807a05b0e4047du, 0x3fef3f49917ddc96u,
    0x3c968efde3a8a894u, 0x3fef387a6e756238u, 0x3c875e18f274487du, 0x3fef31ce4fb2a63fu,
    0x3c80472b981fe7f2u, 0x3fef2b4565e27cddu, 0xbc96b87b3f71085eu, 0x3fef24dfe1f56381u,
    0x3c82f7e16d09ab31u, 0x3fef1e9df51fdee1u, 0xbc3d219b1a6fbffau, 0x3fef187fd0dad990u,
    0x3c8b3782720c0ab4u, 0x3fef1285a6e4030bu, 0x3c6e149289cecb8fu, 0x3fef0cafa93e2f56u,
    0x3c834d754db0abb6u, 0x3fef06fe0a31b715u, 0x3c864201e2ac744cu, 0x3fef0170fc4cd831u,
    0x3c8fdd395dd3f84au, 0x3feefc08b26416ffu, 0xbc86a3803b8e5b04u, 0x3feef6c55f929ff1u,
    0xbc924aedcc4b5068u, 0x3feef1a7373aa9cbu, 0xbc9907f81b512d8eu, 0x3feeecae6d05d866u,
    0xbc71d1e83e9436d2u, 0x3feee7db34e59ff7u, 0xbc991919b3ce1b15u, 0x3feee32dc313a8e5u,
    0x3c859f48a72a4c6du, 0x3feedea64c123422u, 0xbc9312607a28698au, 0x3feeda4504ac801cu,
    0xbc58a78f4817895bu, 0x3feed60a21f72e2au, 0xbc7c2c9b67499a1bu, 0x3feed1f5d950a897u,
    0x3c4363ed60c2ac11u, 0x3feece086061892du, 0x3c9666093b0664efu, 0x3feeca41ed1d0057u,
    0x3c6ecce1daa10379u, 0x3feec6a2b5c13cd0u, 0x3c93ff8e3f0f1230u, 0x3feec32af0d7d3deu,
    0x3c7690cebb7aafb0u, 0x3feebfdad5362a27u, 0x3c931dbdeb54e077u, 0x3feebcb299fddd0du,
    0xbc8f94340071a38eu, 0x3feeb9b2769d2ca7u, 0xbc87deccdc93a349u, 0x3feeb6daa2cf6642u,
    0xbc78dec6bd0f385fu, 0x3feeb42b569d4f82u, 0xbc861246ec7b5cf6u, 0x3feeb1a4ca5d920fu,
    0x3c93350518fdd78eu, 0x3feeaf4736b527dau, 0x3c7b98b72f8a9b05u, 0x3feead12d497c7fdu,
    0x3c9063e1e21c5409u, 0x3feeab07dd485429u, 0x3c34c7855019c6eau, 0x3feea9268a5946b7u,
    0x3c9432e62b64c035u, 0x3feea76f15ad2148u, 0xbc8ce44a6199769fu, 0x3feea5e1b976dc09u,
    0xbc8c33c53bef4da8u, 0x3feea47eb03a5585u, 0xbc845378892be9aeu, 0x3feea34634ccc320u,
    0xbc93cedd78565858u, 0x3feea23882552225u, 0x3c5710aa807e1964u, 0x3feea155d44ca973u,
    0xbc93b3efbf5e2228u, 0x3feea09e667f3bcdu, 0xbc6a12ad8734b982u, 0x3feea012750bdabfu,
    0xbc6367efb86da9eeu, 0x3fee9fb23c651a2fu, 0xbc80dc3d54e08851u, 0x3fee9f7df9519484u,
    0xbc781f647e5a3ecfu, 0x3fee9f75e8ec5f74u, 0xbc86ee4ac08b7db0u, 0x3fee9f9a48a58174u,
    0xbc8619321e55e68au, 0x3fee9feb564267c9u, 0x3c909ccb5e09d4d3u, 0x3feea0694fde5d3fu,
    0xbc7b32dcb94da51du, 0x3feea11473eb0187u, 0x3c94ecfd5467c06bu, 0x3feea1ed0130c132u,
    0x3c65ebe1abd66c55u, 0x3feea2f336cf4e62u, 0xbc88a1c52fb3cf42u, 0x3feea427543e1a12u,
    0xbc9369b6f13b3734u, 0x3feea589994cce13u, 0xbc805e843a19ff1eu, 0x3feea71a4623c7adu,
    0xbc94d450d872576eu, 0x3feea8d99b4492edu, 0x3c90ad675b0e8a00u, 0x3feeaac7d98a6699u,
    0x3c8db72fc1f0eab4u, 0x3feeace5422aa0dbu, 0xbc65b6609cc5e7ffu, 0x3feeaf3216b5448cu,
    0x3c7bf68359f35f44u, 0x3feeb1ae99157736u, 0xbc93091fa71e3d83u, 0x3feeb45b0b91ffc6u,
    0xbc5da9b88b6c1e29u, 0x3feeb737b0cdc5e5u, 0xbc6c23f97c90b959u, 0x3feeba44cbc8520fu,
    0xbc92434322f4f9aau, 0x3feebd829fde4e50u, 0xbc85ca6cd7668e4bu, 0x3feec0f170ca07bau,
    0x3c71affc2b91ce27u, 0x3feec49182a3f090u, 0x3c6dd235e10a73bbu, 0x3feec86319e32323u,
    0xbc87c50422622263u, 0x3feecc667b5de565u, 0x3c8b1c86e3e231d5u, 0x3feed09bec4a2d33u,
    0xbc91bbd1d3bcbb15u, 0x3feed503b23e255du, 0x3c90cc319cee31d2u, 0x3feed99e1330b358u,
    0x3c8469846e735ab3u, 0x3feede6b5579fdbfu, 0xbc82dfcd978e9db4u, 0x3feee36bbfd3f37au,
    0x3c8c1a7792cb3387u, 0x3feee89f995ad3adu, 0xbc907b8f4ad1d9fau, 0x3feeee07298db666u,
    0xbc55c3d956dcaebau, 0x3feef3a2b84f15fbu, 0xbc90a40e3da6f640u, 0x3feef9728de5593au,
    0xbc68d6f438ad9334u, 0x3feeff76f2fb5e47u, 0xbc91eee26b588a35u, 0x3fef05b030a1064au,
    0x3c74ffd70a5fddcdu, 0x3fef0c1e904bc1d2u, 0xbc91bdfbfa9298acu, 0x3fef12c25bd71e09u,
    0x3c736eae30af0cb3u, 0x3fef199bdd85529cu, 0x3c8ee3325c9ffd94u, 0x3fef20ab5fffd07au,
    0x3c84e08fd10959acu, 0x3fef27f12e57d14bu, 0x3c63cdaf384e1a67u, 0x3fef2f6d9406e7b5u,
    0x3c676b2c6c921968u, 0x3fef3720dcef9069u, 0xbc808a1883ccb5d2u, 0x3fef3f0b555dc3fau,
    0xbc8fad5d3ffffa6fu, 0x3fef472d4a07897cu, 0xbc900dae3875a949u, 0x3fef4f87080d89f2u,
    0x3c74a385a63d07a7u, 0x3fef5818dcfba487u, 0xbc82919e2040220fu, 0x3fef60e316c98398u,
    0x3c8e5a50d5c192acu, 0x3fef69e603db3285u, 0x3c843a59ac016b4bu, 0x3fef7321f301b460u,
    0xbc82d52107b43e1fu, 0x3fef7c97337b9b5fu, 0xbc892ab93b470dc9u, 0x3fef864614f5a129u,
    0x3c74b604603a88d3u, 0x3fef902ee78b3ff6u, 0x3c83c5ec519d7271u, 0x3fef9a51fbc74c83u,
    0xbc8ff7128fd391f0u, 0x3fefa4afa2a490dau, 0xbc8dae98e223747du, 0x3fefaf482d8e67f1u,
    0x3c8ec3bc41aa2008u, 0x3fefba1bee615a27u, 0x3c842b94c3a9eb32u, 0x3fefc52b376bba97u,
    0x3c8a64a931d185eeu, 0x3fefd0765b6e4540u, 0xbc8e37bae43be3edu, 0x3fefdbfdad9cbe14u,
    0x3c77893b4d91cd9du, 0x3fefe7c1819e90d8u, 0x3c5305c14160cc89u, 0x3feff3c22b8f71f1u,
};
constexpr double kExpInvLn2N = 0x1.71547652b82fep+7, kExpShift = 0x1.8p52;
constexpr double kExpNegLn2HiN = -0x1.62e42fefa0000p-8, kExpNegLn2LoN = -0x1.cf79abc9e3b3ap-47;
constexpr double kExpC2 = 0x1.ffffffffffdbdp-2, kExpC3 = 0x1.555555555543cp-3,
                 kExpC4 = 0x1.55555cf172b91p-5, kExpC5 = 0x1.1111167a4d017p-7;

double exp_double(double x) {
  const uint32_t abstop = uint32_t(__builtin_bit_cast(uint64_t, x) >> 52) & 0x7ff;
  double kd = fma_exact(x, kExpInvLn2N, kExpShift);
  const uint64_t ki = __builtin_bit_cast(uint64_t, kd);
  kd -= kExpShift;
  const double r = fma_exact(kd, kExpNegLn2LoN, fma_exact(kd, kExpNegLn2HiN, x));
  const uint64_t idx = 2 * (ki % 128);
  const double tail = __builtin_bit_cast(double, kExpTable[idx]);
  uint64_t sbits = kExpTable[idx + 1] + (ki << 45);
  const double r2 = r * r;
  const double tmp = fma_exact(r2 * r2, fma_exact(r, kExpC5, kExpC4),
                              fma_exact(fma_exact(r, kExpC3, kExpC2), r2, tail + r));
  if (abstop >= 0x408) {  // 512 and above: the scale's exponent moved down by 1009
    sbits -= uint64_t(1009) << 52;
    const double scale = __builtin_bit_cast(double, sbits);
    return 0x1p1009 * fma_exact(scale, tmp, scale);
  }
  const double scale = __builtin_bit_cast(double, sbits);
  return fma_exact(scale, tmp, scale);
}

}  // namespace

// fdlibm's sinh: h (2t - t^2/(t + 1)) below 1 and h (t + t/(t + 1)) below
// 22 with t = expm1|x| and h = +-1/2; h e^|x| beyond, and (h w) w with
// w = e^(|x|/2) near the overflow threshold.
double sinh_double(double x) {
  const uint32_t ix = high_word(x) & 0x7fffffffu;
  if (ix >= 0x7ff00000u) return x + x;
  const double h = std::signbit(x) ? -0.5 : 0.5;
  if (ix < 0x40360000u) {
    if (ix < 0x3e300000u) return x;
    const double t = expm1_double(std::fabs(x));
    if (ix < 0x3ff00000u) return h * ((t + t) - t * t / (t + 1.0));
    return h * (t + t / (t + 1.0));
  }
  if (ix < 0x40862E42u) return h * exp_double(std::fabs(x));
  if (ix < 0x408633CEu || (ix == 0x408633CEu && low_word(x) <= 0x8fb9f87du)) {
    const double w = exp_double(0.5 * std::fabs(x));
    return (h * w) * w;
  }
  return x * 1.0e307;
}

// The library's pow for float arguments. The special values in the order and
// form glibc's pow takes them (which fixes the sign of a NaN): y = 0 gives 1;
// y infinite or NaN: 1 for b = 1, b + y for a NaN, else 1, 0 or infinity by
// |b| against 1 (a sum of two NaNs is the first); b zero, infinite or NaN: b^2, negated for a negative b and
// an odd integer y, inverted for y < 0; a negative b with y not an integer:
// the default NaN.
double pow_double(float b, float x) {
  const double bd = b, xd = x;
  if (x == 0.0f) return 1.0;
  if (!std::isfinite(x)) {
    if (b == 1.0f) return 1.0;
    if (b != b || x != x) return b != b ? bd : xd;  // b + y: the first NaN
    const double ab = std::fabs(bd);
    if (ab == 1.0) return 1.0;
    return (ab < 1.0) == (x > 0.0f) ? 0.0 : xd * xd;
  }
  const bool odd = is_odd_integer(xd);
  if (b == 0.0f || !std::isfinite(b)) {
    double b2 = bd * bd;
    if (std::signbit(b) && odd) b2 = -b2;
    return x < 0.0f ? 1.0 / b2 : b2;
  }
  if (b < 0.0f && !is_integer(xd)) return (xd - xd) / (xd - xd);  // the default NaN
  const double sign = b < 0.0f && odd ? -1.0 : 1.0;
  const DD y = mul(log2_accurate(std::fabs(b)), xd);
  if (y.hi > 1100.0) return sign * __builtin_inf();
  if (y.hi < -1100.0) return sign * 0.0;
  int k;
  const DD m = exp2_accurate(y, k);
  return sign * scaled(m, k, kPowAccuracy);
}

void tanh_accurate(double c, double& hi, double& lo) {
  // tanh c = 1 - 2 / (e^(2c) + 1), e^(2c) = 2^(2c / ln2), for 0 < c <= 20.
  int k;
  const DD m = exp2_accurate(mul(DD{2.0 * c, 0.0}, kInvLn2Dd), k);
  const double s = accurate::pow2(k);
  const DD e2 = {m.hi * s, m.lo * s};
  const DD t = add(DD{1.0, 0.0}, neg(div(DD{2.0, 0.0}, add(e2, 1.0))));
  hi = t.hi;
  lo = t.lo;
}

float pow_float_slow(float b, float x) { return float(pow_double(b, x)); }
float pow2_times_slow(float x, double k) { return float(pow_double(2.0f, x) * k); }
float div_pow2_slow(double k, float x) { return float(k / pow_double(2.0f, x)); }
float tanh_float_slow(float u) { return float(tanh_double(u)); }
float tanh_times_slow(float u, double k) { return float(tanh_double(u) * k); }
float sinh_times_slow(float q, float s) { return accurate::times_extended(sinh_double(q), s); }

}  // namespace exp_exact_detail
FX_ISA_END
}  // namespace fx
