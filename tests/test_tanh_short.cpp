// The short-chain tanh form against the library expression, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>

#include "devices/tanh_short.h"

namespace fx {
namespace {

float library(float u, double k) { return float(std::tanh(double(u)) * k); }

void expect_same(float u, double k) {
  const float want = library(u, k);
  const float got = tanh_times_short(u, k);
  ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want))
      << "u = " << u << " (" << std::hexfloat << u << "), k = " << k;
}

TEST(TanhShort, SpecialInputs) {
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f,  -0.0f, 0x1p-149f, -0x1p-149f, 0x1p-126f, 0x1p-20f,
                            0x1.fffffep-21f, 1.0f / 32, 1.0f / 16, 0.09375f, 1.0f, 4.0f,
                            9.5f, 9.53125f, 9.53125f + 0x1p-19f, 9.6f, 20.0f, 40.0f,
                            1e30f, inf, -inf, std::numeric_limits<float>::quiet_NaN()};
  for (float u : specials)
    for (double k : {1.0, 32767.0}) {
      expect_same(u, k);
      expect_same(-u, k);
    }
}

// Every interval boundary and its float neighbours: the split point between
// two tables.
TEST(TanhShort, IntervalEdges) {
  for (int i = 0; i <= 154; ++i) {
    const float edge = (float(i) + 0.5f) / 16.0f;
    for (float u : {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 20.0f)})
      for (double k : {1.0, 32767.0}) {
        expect_same(u, k);
        expect_same(-u, k);
      }
  }
}

TEST(TanhShort, RandomArgumentsOfTheCurves) {
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<float> wide(-12.0f, 12.0f);
  std::uniform_real_distribution<float> exponent(-24.0f, 4.0f);
  for (int n = 0; n < 2'000'000; ++n) {
    expect_same(wide(rng), 32767.0);
    const float u = std::exp2(exponent(rng)) * (n % 2 ? 1.0f : -1.0f);
    expect_same(u, n % 3 ? 32767.0 : 1.0);
  }
}

// Every float with |u| below the table's end, both factors. Minutes of work:
// run by hand with FX_EXHAUSTIVE=1.
TEST(TanhShort, DISABLED_EveryFloatOfTheTable) {
  if (!std::getenv("FX_EXHAUSTIVE")) GTEST_SKIP();
  const uint32_t end = std::bit_cast<uint32_t>(9.6f);
  for (uint32_t b = 0; b <= end; ++b) {
    const float u = std::bit_cast<float>(b);
    expect_same(u, 32767.0);
    expect_same(-u, 32767.0);
    expect_same(u, 1.0);
  }
}

}  // namespace
}  // namespace fx
