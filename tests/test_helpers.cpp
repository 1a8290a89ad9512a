#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "arith/shared.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(StoreRule, TruncatesAndKeepsLow16Bits) {
  // 60000 wraps to 60000 - 65536 = -5536. Inputs outside int32 give 0, the low half of INT32_MIN;
  // 3e9 taken through 64 bits would give 24064 instead.
  struct Case { float in; int16_t out; } cases[] = {
      {0.0f, 0},          {-0.0f, 0},        {1.9f, 1},          {-1.9f, -1},
      {32767.9f, 32767},  {-32768.0f, -32768}, {32768.0f, -32768}, {60000.0f, -5536},
      {65536.0f, 0},      {kNaN, 0},         {kInf, 0},          {-kInf, 0},
      {2147483648.0f, 0}, {-2147483648.0f, 0}, {3e9f, 0},
  };
  for (auto c : cases) EXPECT_EQ(fx::store_sample(c.in), c.out) << c.in;
}

TEST(StoreRule, Trunc32AtTheEdges) {
  // The largest float below 2^31; the next one up is already out of range.
  EXPECT_EQ(fx::trunc_i32(2147483520.0f), 2147483520);
  EXPECT_EQ(fx::trunc_i32(2147483648.0f), INT32_MIN);
  EXPECT_EQ(fx::trunc_i32(-2147483648.0f), INT32_MIN);
  EXPECT_EQ(fx::trunc_i32(-2147483648.9), INT32_MIN);
  EXPECT_EQ(fx::trunc_i32(-2147483649.0), INT32_MIN);
  // This must stay a double: as a float it would round to 2^31 and give INT32_MIN.
  EXPECT_EQ(fx::trunc_i32(2147483647.9), 2147483647);
  EXPECT_EQ(fx::trunc_i32(kNaN), INT32_MIN);
}

TEST(ClampSample, NeverGivesMinus32768) {
  const int32_t in[] = {INT32_MIN, -32769, -32768, -32767, 0, 32767, 32768, INT32_MAX};
  const int32_t out[] = {-32767, -32767, -32767, -32767, 0, 32767, 32767, 32767};
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(fx::clamp_sample(in[i]), out[i]);
}

TEST(ClampFloat, NaNGoesToLowerBound) {
  // NaN fails both bound comparisons, so a clamp that falls back to its input would let it
  // through.
  EXPECT_EQ(fx::clamp_float(kNaN, -1.0f, 1.0f), -1.0f);
  EXPECT_EQ(fx::clamp_float(kInf, -1.0f, 1.0f), 1.0f);
  EXPECT_EQ(fx::clamp_float(-kInf, -1.0f, 1.0f), -1.0f);
  EXPECT_EQ(fx::clamp_float(0.5f, -1.0f, 1.0f), 0.5f);
}

TEST(Lerp, IsTwoFusedSteps) {
  EXPECT_EQ(fx::lerp(0.0f, 100.0f, 0.25f), 25.0f);
  EXPECT_EQ(fx::lerp(2.0f, 4.0f, 0.0f), 2.0f);
  EXPECT_EQ(fx::lerp(2.0f, 4.0f, 1.0f), 4.0f);
  // The fused form differs from the plain one for values that round.
  const float a = 0.1f, b = 0.7f, t = 0.3f;
  // Rounds once for a - t * a and once more for adding t * b.
  const float fused = std::fma(t, b, std::fma(-t, a, a));
  EXPECT_EQ(fx::lerp(a, b, t), fused);
}

TEST(Modulo, FloorModVariants) {
  EXPECT_DOUBLE_EQ(fx::floor_mod(-1.0, 100.0), 99.0);
  EXPECT_DOUBLE_EQ(fx::floor_mod(250.0, 100.0), 50.0);
  // The result takes the divisor's sign: 5 - (-3) * floor(5 / -3) = 5 - 6 = -1.
  EXPECT_DOUBLE_EQ(fx::floor_mod(5.0, -3.0), -1.0);
  EXPECT_EQ(fx::floor_modf(-1.0f, 100.0f), 99.0f);
  EXPECT_EQ(fx::floor_modf(66151.0f, 66150.0f), 1.0f);
  EXPECT_EQ(fx::floor_mod_int(-1, 44100), 44099);
  EXPECT_EQ(fx::floor_mod_int(44100, 44100), 0);
  // A zero divisor returns the dividend, avoiding an integer division by zero.
  EXPECT_EQ(fx::floor_mod_int(7, 0), 7);
  EXPECT_EQ(fx::floor_mod_int(INT32_MIN, 0), INT32_MIN);
  EXPECT_EQ(fx::floor_mod_int(3, 16), 3);
  EXPECT_EQ(fx::floor_mod_int(17, 16), 1);
}

TEST(Frac, UsesDoubleFloor) {
  EXPECT_EQ(fx::frac(1.25f), 0.25f);
  EXPECT_EQ(fx::frac(-0.25f), 0.75f);
  EXPECT_EQ(fx::frac(-0.0f), 0.0f);
}

TEST(Combine, FiveOperatorsInIndexOrder) {
  EXPECT_EQ(fx::combine(0, 3.0f, 2.0f), 2.0f);
  EXPECT_EQ(fx::combine(1, 3.0f, 2.0f), 5.0f);
  EXPECT_EQ(fx::combine(2, 3.0f, 2.0f), 1.0f);
  EXPECT_EQ(fx::combine(3, 3.0f, 2.0f), 6.0f);
  EXPECT_EQ(fx::combine(4, 3.0f, 2.0f), 1.5f);
  EXPECT_TRUE(std::isinf(fx::combine(4, 3.0f, 0.0f)));
  EXPECT_TRUE(std::isnan(fx::combine(4, 0.0f, 0.0f)));
}

}  // namespace
