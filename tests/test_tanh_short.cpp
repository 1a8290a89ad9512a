// The short-chain tanh forms against the library expressions, bit for bit:
// float(tanh(double(x * k1)) * k) for k = 32767 and k = 1.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>

#include "arith/tanh_short.h"

namespace fx {
namespace {

constexpr float k1 = 3.0518509e-05f;

float library(float x, double k) { return float(std::tanh(double(x * k1)) * k); }

void expect_same(float x) {
  for (double k : {32767.0, 1.0}) {
    const float want = library(x, k);
    const float got = k == 1.0 ? tanh_of_sample(x) : tanh_times_full_scale(x);
    ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want))
        << "x = " << x << " (" << std::hexfloat << x << "), k = " << k;
  }
}

TEST(TanhShort, SpecialInputs) {
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f,    0x1p-149f, 0x1p-126f, 1.0f,    255.9f,  256.0f,
                            511.99f, 512.0f,    1000.0f,   32767.0f, 311000.0f, 0x1.fffffep18f,
                            0x1p19f, 6e5f,      1e9f,      1e30f,    inf};
  for (float x : specials) {
    expect_same(x);
    expect_same(-x);
  }
  EXPECT_TRUE(std::isnan(tanh_times_full_scale(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_TRUE(std::isnan(tanh_of_sample(std::numeric_limits<float>::quiet_NaN())));
}

// Every bucket boundary of the table (32 per octave of |x|, from the odd
// series' end at 2^9 to the table's end at 2^19) and its float neighbours,
// where two polynomials meet.
TEST(TanhShort, BucketEdges) {
  for (int octave = 8; octave <= 19; ++octave)
    for (int j = 0; j < 32; ++j) {
      const float edge = std::ldexp(1.0f + j / 32.0f, octave);
      for (float x : {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 1e30f)}) {
        expect_same(x);
        expect_same(-x);
      }
    }
}

TEST(TanhShort, RandomSamples) {
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<float> wide(-400000.0f, 400000.0f);
  std::uniform_real_distribution<float> exponent(-20.0f, 20.0f);
  for (int n = 0; n < 1'000'000; ++n) {
    expect_same(wide(rng));
    expect_same(std::exp2(exponent(rng)) * (n % 2 ? 1.0f : -1.0f));
  }
}

// Every float, both factors. Minutes of work: run by hand with
// FX_EXHAUSTIVE=1 (fx-curve-exhaustive runs the same on two threads).
TEST(TanhShort, DISABLED_EveryFloat) {
  if (!std::getenv("FX_EXHAUSTIVE")) GTEST_SKIP();
  for (uint64_t b = 0; b < (uint64_t(1) << 32); ++b) {
    const float x = std::bit_cast<float>(uint32_t(b));
    if (!std::isnan(x)) expect_same(x);
  }
}

}  // namespace
}  // namespace fx
