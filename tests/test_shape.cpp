// The shaping curves at the values that pin down each curve's formula.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "kinds/shape/shape.h"

namespace {

using fx::shape_sample;

struct Case {
  uint32_t mode;
  float x;
  float want;
  float tol;  // 0: exact
};

// An exact row uses ==, under which 0.0 equals -0.0 and NaN equals nothing, so NaN results need
// their own isnan lines.
void check(const Case& c) {
  const float y = shape_sample(c.mode, c.x);
  if (c.tol == 0.0f)
    EXPECT_EQ(y, c.want) << "mode " << c.mode << " x " << c.x;
  else
    EXPECT_NEAR(y, c.want, c.tol) << "mode " << c.mode << " x " << c.x;
}

TEST(Shape, ZeroMapsToZeroInEveryMode) {
  for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 255u}) {
    EXPECT_EQ(shape_sample(mode, 0.0f), 0.0f) << mode;
    EXPECT_EQ(shape_sample(mode, -0.0f), 0.0f) << mode;
  }
}

// The lower bound is -32767, so an input of -32768 moves by one. NaN has to land on that lower
// bound, which fixes how the clip's comparisons treat unordered values.
TEST(Shape, HardClipBoundsAndNaN) {
  const Case cases[] = {
      {0, 40000.0f, 32767.0f, 0}, {0, -40000.0f, -32767.0f, 0}, {0, -32768.0f, -32767.0f, 0},
      {0, 1234.5f, 1234.5f, 0},   {0, 32767.0f, 32767.0f, 0},
  };
  for (const Case& c : cases) check(c);
  EXPECT_EQ(shape_sample(0, std::numeric_limits<float>::quiet_NaN()), -32767.0f);
  EXPECT_EQ(shape_sample(0, std::numeric_limits<float>::infinity()), 32767.0f);
}

// The wave repeats after 4 * 32767 = 131068. Past the peak at 32767 it falls as 65534 - x, so
// 40000 gives 25534, and it reaches -32767 at 98301.
TEST(Shape, FoldBackIsAnOddTriangle) {
  const Case cases[] = {
      {1, 32767.0f, 32767.0f, 0}, {1, 32768.0f, 32766.0f, 0}, {1, 40000.0f, 25534.0f, 0},
      {1, 65534.0f, 0.0f, 0},     {1, 98301.0f, -32767.0f, 0}, {1, 131068.0f, 0.0f, 0},
      {1, 163835.0f, 32767.0f, 0}, {1, 1000.0f, 1000.0f, 0},
  };
  for (const Case& c : cases) {
    check(c);
    check({c.mode, -c.x, -c.want, c.tol});
  }
  EXPECT_TRUE(std::isnan(shape_sample(1, std::numeric_limits<float>::quiet_NaN())));
}

// The curve is 32767 * tanh(x / 32767) to within rounding: full scale in gives tanh(1) = 0.7616,
// hence 24955.2. By 1e9 the result rounds to full scale itself, so those rows are exact.
TEST(Shape, SoftSaturationApproachesFullScale) {
  const Case cases[] = {
      {2, 32767.0f, 24955.2f, 0.1f},
      {2, 200000.0f, 32766.7f, 0.1f},
      {2, 1e9f, 32767.0f, 0},
      {2, -1e9f, -32767.0f, 0},
      {2, 1.0f, 1.0f, 1e-6f},
  };
  for (const Case& c : cases) check(c);
}

// With u = x / 32767 the curve is 32767 * sin(u * u) / u. At 65534, u is 2, and sin(4) / 2 =
// -0.3784 gives -12399.1. The 35381 row lies at the curve's highest point, where the phase is
// about 1.166.
TEST(Shape, QuadraticPhaseSine) {
  const Case cases[] = {
      {3, 1000.0f, 1000.0f, 0.05f},
      {3, 32767.0f, 27572.5f, 0.1f},
      {3, 65534.0f, -12399.1f, 0.1f},
      {3, -32767.0f, -27572.5f, 0.1f},
      {3, 35381.0f, 27893.0f, 1.0f},
      // x*x underflows to 0 while K3/x is infinite: still 0, not NaN.
      {3, 1e-30f, 0.0f, 0},
      {3, std::numeric_limits<float>::denorm_min(), 0.0f, 0},
  };
  for (const Case& c : cases) check(c);
}

TEST(Shape, AsymmetricSaturationIsNotOdd) {
  const Case cases[] = {
      {4, 1000.0f, 500.4f, 0.1f},
      {4, -1000.0f, -499.3f, 0.1f},
      {4, 32767.0f, 13021.2f, 0.1f},
      {4, -32767.0f, -11933.9f, 0.1f},
  };
  for (const Case& c : cases) check(c);
  // The even phase term shows up as a nonzero sum of y(x) and y(-x).
  const float sum = shape_sample(4, 32767.0f) + shape_sample(4, -32767.0f);
  // The tanh part is odd and cancels in the sum, which leaves twice the phase term: 2 * 0.06636 *
  // 8191.75 = 1087.3.
  EXPECT_NEAR(sum, 1087.3f, 0.2f);
  // The phase term cannot exceed asin(1 / 1.51) = 0.7238 and the tanh part cannot exceed 2, so the
  // output stays below 2.7238 * 8191.75, about 22313.
  for (float x : {1e5f, 1e7f, 1e9f, -1e9f}) EXPECT_LT(std::fabs(shape_sample(4, x)), 22314.0f);
}

TEST(Shape, RippleSaturationIsOdd) {
  const Case cases[] = {
      {5, 1000.0f, 925.5f, 0.1f},
      {5, 32767.0f, 22162.8f, 0.1f},
      {5, -32767.0f, -22162.8f, 0.1f},
      {5, 1e-30f, 0.0f, 1e-30f},
  };
  for (const Case& c : cases) check(c);
  for (float x : {1e5f, 1e7f, 1e9f}) {
    // Oddness is required to the last bit here, not within a tolerance.
    EXPECT_EQ(shape_sample(5, -x), -shape_sample(5, x));
    EXPECT_LT(std::fabs(shape_sample(5, x)), 26341.0f);
  }
}

// The mode counts as a full 32-bit number: cut down to a byte, 256 would become mode 0 and clip
// 1e9.
TEST(Shape, OtherModesAreTheIdentity) {
  for (uint32_t mode : {6u, 7u, 255u, 256u, 0xffffffffu})
    for (float x : {1e9f, -1e9f, 40000.0f, -3.5f}) EXPECT_EQ(shape_sample(mode, x), x) << mode;
  EXPECT_TRUE(std::isnan(shape_sample(6, std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace

namespace fx {
namespace {

// The curves built on the fast library forms give exactly the floats of the
// library expressions, over the range the devices feed them (samples times
// gains) and beyond.
TEST(Shape, CurvesMatchTheirLibraryExpressions) {
  const float k1 = 3.0518509e-05f, k2 = 9.313794e-10f, K3 = 1073676288.0f;
  auto soft = [&](float x) { return float(std::tanh(double(x * k1)) * 32767.0); };
  // The test for zero comes first because a tiny x squares to 0 while K3 / x is infinite, and
  // their product would be NaN.
  auto sine = [&](float x) {
    const double sa = std::sin(double((x * x) * k2));
    return sa == 0.0 ? 0.0f : float(sa * double(K3 / x));
  };
  // Each narrowing to float belongs to the expected result; keeping a step in double could change
  // the last bit and fail the comparison.
  auto asymmetric = [&](float x) {
    const float a = (x * x) * 1.5522991e-10f;
    const float sa = float(std::sin(double(a))), ca = float(std::cos(double(a)));
    const float theta = float(std::atan2(double(sa), double(ca + 1.51f)));
    const float h = 2.0f * float(std::tanh(double(x * k1)));
    return (h + theta) * 8191.75f;
  };
  std::mt19937 rng(7);
  // Drawing the exponent rather than x gives each power of two from 2^-30 to 2^17 an equal share
  // of the samples. The fixed seed makes a failing x come back on the next run.
  std::uniform_real_distribution<float> exponent(-30.0f, 17.0f);
  for (int n = 0; n < 400000; ++n) {
    const float x = std::exp2(exponent(rng)) * (n % 2 ? 1.0f : -1.0f);
    ASSERT_EQ(std::bit_cast<uint32_t>(shape_sample(2, x)), std::bit_cast<uint32_t>(soft(x))) << x;
    ASSERT_EQ(std::bit_cast<uint32_t>(shape_sample(3, x)), std::bit_cast<uint32_t>(sine(x))) << x;
    ASSERT_EQ(std::bit_cast<uint32_t>(shape_sample(4, x)), std::bit_cast<uint32_t>(asymmetric(x)))
        << x;
  }
}

// The short forms' edges: the phase argument a at 0, at 2^-100 and 2^-12
// (where the asymmetric curve's fast path begins), at 0.3 (its end) and at
// 0.78 (the sine's end), and the float neighbours of the samples there.
TEST(Shape, ShortFormEdgesMatchTheLibrary) {
  const float k1 = 3.0518509e-05f, k2 = 9.313794e-10f, K3 = 1073676288.0f, k4 = 1.5522991e-10f;
  auto sine = [&](float x) {
    const double sa = std::sin(double((x * x) * k2));
    return sa == 0.0 ? 0.0f : float(sa * double(K3 / x));
  };
  auto asymmetric = [&](float x) {
    const float a = (x * x) * k4;
    const float sa = float(std::sin(double(a))), ca = float(std::cos(double(a)));
    const float theta = float(std::atan2(double(sa), double(ca + 1.51f)));
    return (2.0f * float(std::tanh(double(x * k1))) + theta) * 8191.75f;
  };
  // Solving a = k * x * x for x turns a phase into the sample that reaches it. The two inner loops
  // then walk from 40 floats below that sample to 39 above.
  for (double a : {0x1p-100, 0x1p-12, 0.3, 0.78}) {
    for (float k : {k2, k4}) {
      float x = float(std::sqrt(a / double(k)));
      for (int i = 0; i < 40; ++i) x = std::nextafter(x, 0.0f);
      for (int i = 0; i < 80; ++i, x = std::nextafter(x, 1e30f))
        for (float v : {x, -x}) {
          ASSERT_EQ(std::bit_cast<uint32_t>(shape_sample(3, v)), std::bit_cast<uint32_t>(sine(v)))
              << v;
          ASSERT_EQ(std::bit_cast<uint32_t>(shape_sample(4, v)),
                    std::bit_cast<uint32_t>(asymmetric(v)))
              << v;
        }
    }
  }
  // Comparing bits also pins the sign of zero: both reference curves return +0.0 for -0.0.
  for (float v : {0.0f, -0.0f, 0x1p-149f, -0x1p-149f}) {
    EXPECT_EQ(std::bit_cast<uint32_t>(shape_sample(3, v)), std::bit_cast<uint32_t>(sine(v)));
    EXPECT_EQ(std::bit_cast<uint32_t>(shape_sample(4, v)), std::bit_cast<uint32_t>(asymmetric(v)));
  }
}

}  // namespace
}  // namespace fx
