// The fused multiply-add of floats and the exact products behind the forms,
// against the operations they stand for: std::fma (exact by IEEE, whether the
// instruction or the library computes it) and x87 extended precision. Built
// for both variants: without FMA the fused step is computed in double.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>

#include "arith/accurate.h"
#include "arith/fused.h"

namespace {

using namespace fx;

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
float from_bits(uint32_t b) { return std::bit_cast<float>(b); }
constexpr float kInf = std::numeric_limits<float>::infinity();

bool same(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return bits(a) == bits(b);
}

// A float with a random significand and an exponent in [lo, hi].
float random_float(std::mt19937_64& rng, int lo, int hi) {
  const float m = from_bits(0x3f800000u | (uint32_t(rng()) & 0x7fffffu));
  const float v = std::ldexp(m, lo + int(rng() % uint64_t(hi - lo + 1)));
  return (rng() & 1) ? -v : v;
}

// The cases where the sum rounded in double is not the fused result: the
// double sum lands on a float midpoint (exact sums of short operands, and
// inexact ones that round onto it), and sums below the normal floats.
TEST(FusedMultiplyAdd, MatchesTheExactOperationWhereDoubleRoundingBites) {
  const struct {
    float a, b, c;
  } cases[] = {
      {1.0f, 1.0f, 0x1p-24f},                      // 1 + 2^-24: a midpoint, ties to even
      {1.0f, 1.0f, 0x1.000002p-24f},               // just above the midpoint
      {1.0f + 0x1p-23f, 1.0f, 0x1p-24f},           // a midpoint, tie up to even
      {0x1.000002p0f, 0x1.000002p0f, -1.0f},       // cancellation
      {0x1.fffffep0f, 0x1.fffffep0f, -0x1.fffffcp1f},
      {4097.0f, 4097.0f, 0.0f},                    // 4097^2 = 2^24 + 2^13 + 1: exact in double
      {0x1p-75f, 0x1p-75f, 0x1p-149f},             // subnormal results
      {0x1.8p-75f, 0x1p-75f, -0x1p-149f},
      {0x1p-100f, 0x1p-49f, 0x1p-149f},
      {FLT_MAX, 2.0f, -FLT_MAX},                   // overflowing product, finite result
      {FLT_MAX, 1.0f, 0x1p103f},                   // at the overflow threshold
      {FLT_MAX, 1.0f, 0x1.000002p103f},
      {-0.0f, 1.0f, -0.0f},                        // zeros and their signs
      {0.0f, -1.0f, 0.0f},
      {1.0f, -1.0f, 1.0f},
      {kInf, 0.0f, 1.0f},                          // NaN
      {kInf, 1.0f, -kInf},
      {1.0f, 1.0f, kInf},
      {std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f},
  };
  for (const auto& t : cases)
    EXPECT_TRUE(same(fmaf_exact(t.a, t.b, t.c), std::fma(t.a, t.b, t.c)))
        << std::hexfloat << t.a << " * " << t.b << " + " << t.c << ": " << fmaf_exact(t.a, t.b, t.c)
        << ", exactly " << std::fma(t.a, t.b, t.c);
}

// Random triples of every kind: any bits; c near -a*b (cancellation); short
// significands (sums that land on midpoints); tiny results.
TEST(FusedMultiplyAdd, MatchesTheExactOperationOnRandomTriples) {
  std::mt19937_64 rng(26);
  long bad = 0, midpoints = 0;
  for (int i = 0; i < 2000000; ++i) {
    float a = from_bits(uint32_t(rng())), b = from_bits(uint32_t(rng())), c;
    switch (i % 4) {
      case 0: c = from_bits(uint32_t(rng())); break;
      case 1: c = from_bits(bits(float(-(double(a) * double(b)))) + uint32_t(int(rng() % 5) - 2)); break;
      case 2:
        a = from_bits(bits(random_float(rng, -20, 20)) & 0xffff0000u);
        b = from_bits(bits(random_float(rng, -20, 20)) & 0xffff0000u);
        c = from_bits(bits(random_float(rng, -40, 40)) & 0xfff00000u);
        break;
      default:
        a = random_float(rng, -80, -1);
        b = random_float(rng, -80, -1);
        c = random_float(rng, -160, -100);
    }
    const double s = double(a) * double(b) + double(c);
    midpoints += (std::bit_cast<uint64_t>(s) & 0x1fffffffu) == 0x10000000u;
    if (!same(fmaf_exact(a, b, c), std::fma(a, b, c)) && ++bad <= 5)
      std::printf("%a * %a + %a\n", double(a), double(b), double(c));
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(midpoints, 10000);  // the careful path was taken
}

// The fused multiply-add of doubles (the phase chains, the delay's clock):
// Boldo and Melquiond's emulation against the exact operation, on products
// that cancel against c, on short significands (ties at the last place)
// and over wide ranges; zeros, infinities, NaN and the magnitudes the
// emulation leaves to the exact operation among them.
TEST(FusedMultiplyAdd, DoublesMatchTheExactOperation) {
  std::mt19937_64 rng(29);
  auto any = [&](int lo, int hi) {
    const double v = std::ldexp(1.0 + double(rng() >> 12) * 0x1p-52, lo + int(rng() % uint64_t(hi - lo + 1)));
    return (rng() & 1) ? -v : v;
  };
  const double specials[] = {0.0, -0.0, 1.0, -1.0, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), 0x1p-1074, 0x1p1023,
                             0x1.fffffffffffffp1023, 0x1p-1000, 0x1p970};
  long bad = 0;
  auto check = [&](double a, double b, double c) {
    const double x = fma_exact(a, b, c), y = std::fma(a, b, c);
    if (!(std::isnan(x) ? std::isnan(y) : std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y)) &&
        ++bad <= 5)
      std::printf("%a * %a + %a: %a, exactly %a\n", a, b, c, x, y);
  };
  for (double a : specials)
    for (double b : specials)
      for (double c : specials) check(a, b, c);
  for (int i = 0; i < 2000000; ++i) {
    const double a = any(-40, 40), b = any(-40, 40);
    switch (i % 4) {
      case 0: check(a, b, any(-90, 90)); break;
      case 1:  // c next to -a b: the sum cancels to the product's error
        check(a, b, -std::bit_cast<double>(std::bit_cast<uint64_t>(a * b) + uint64_t(int(rng() % 7) - 3)));
        break;
      case 2:  // short significands: exact sums on ties
        check(std::ldexp(double(rng() % (1u << 26)), int(rng() % 40) - 20),
              std::ldexp(double(rng() % (1u << 27)), int(rng() % 40) - 20),
              std::ldexp(double(rng() % (uint64_t(1) << 40)), int(rng() % 80) - 40));
        break;
      default: check(any(-1000, 1000), any(-1000, 1000), any(-1074, 1023));
    }
  }
  EXPECT_EQ(bad, 0);
}

// Dekker's product without the instruction, the fused step with it: both
// the exact error of the rounded product.
TEST(FusedMultiplyAdd, ProductErrorIsExact) {
  std::mt19937_64 rng(27);
  for (int i = 0; i < 200000; ++i) {
    const double a = std::ldexp(1.0 + double(rng() >> 12) * 0x1p-52, int(rng() % 400) - 200);
    const double b = std::ldexp(1.0 + double(rng() >> 12) * 0x1p-52, int(rng() % 400) - 200);
    const double p = a * b;
    ASSERT_EQ(product_error(a, b, p), std::fma(a, b, -p)) << std::hexfloat << a << " " << b;
  }
}

// The extended product rounded to float, in integers, against x87's long
// double where that is the format: random pairs and pairs whose product
// lies next to a float midpoint (where the two roundings differ from one).
TEST(FusedMultiplyAdd, ExtendedProductRoundsTwiceAsX87Does) {
  if (std::numeric_limits<long double>::digits != 64) GTEST_SKIP() << "long double is not x87's";
  std::mt19937_64 rng(28);
  long bad = 0, twice = 0;
  for (int i = 0; i < 1000000; ++i) {
    double a;
    float b;
    if (i % 2) {
      a = std::bit_cast<double>(rng());
      b = from_bits(uint32_t(rng()));
    } else {
      b = random_float(rng, -60, 60);
      const double mid = double(random_float(rng, -140, 100));
      const double m = mid + std::copysign(std::ldexp(1.0, std::ilogb(mid) - 24), mid);
      a = std::bit_cast<double>(std::bit_cast<uint64_t>(m / double(b)) + uint64_t(int(rng() % 9) - 4));
    }
    const float want = float((long double)a * (long double)b);
    twice += want != float(a * double(b));
    if (!same(accurate::times_extended(a, b), want) && ++bad <= 5)
      std::printf("%a * %a\n", a, double(b));
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(twice, 100);  // cases where rounding twice differs from rounding the double product
}

}  // namespace
