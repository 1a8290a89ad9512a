// The fast trig functions against the library expressions they replace, bit
// for bit, over the argument ranges the devices produce and over the inputs
// where a fast path is most likely to go wrong.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "arith/trig_exact.h"

namespace {

using namespace fx;

float ref_sin(float x) { return float(std::sin(double(x))); }
float ref_cos(float x) { return float(std::cos(double(x))); }
float ref_atan(float u) { return float(std::atan(double(u))); }
float ref_atan2(float y, float x) { return float(std::atan2(double(y), double(x))); }
float ref_sqh(float a) { return float(std::fma(std::sin(double(a)), 0.25, 0.5)); }
float ref_asin(float a) { return float(std::asin(double(a))); }

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Float results compare by bits, except that any NaN matches any NaN of
// the same sign (the library's NaN payload is not part of the contract).
bool same(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return std::signbit(a) == std::signbit(b);
  return bits(a) == bits(b);
}

// Argument streams: uniform in ranges and log-uniform magnitudes of both
// signs, like the phases, filter angles and sample values the devices use.
struct Range {
  float lo, hi;
};

std::vector<float> arguments(std::initializer_list<Range> uniform, float log_lo, float log_hi,
                             int per_kind, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<float> v;
  for (const Range& r : uniform) {
    std::uniform_real_distribution<double> d(r.lo, r.hi);
    for (int i = 0; i < per_kind; ++i) v.push_back(float(d(rng)));
  }
  std::uniform_real_distribution<double> e(std::log2(log_lo), std::log2(log_hi));
  for (int i = 0; i < per_kind; ++i) {
    const float m = float(std::exp2(e(rng)));
    v.push_back((rng() & 1) ? -m : m);
  }
  return v;
}

// Floats nearest to multiples of pi/2 (where the reduced argument is
// smallest) and their neighbours, up to the largest phases.
std::vector<float> near_half_pi_multiples() {
  std::vector<float> v;
  for (double k = 1; k < 6e5; k = k < 2000 ? k + 1 : std::floor(k * 1.01)) {
    const float c = float(k * 1.5707963267948966);
    float lo = c, hi = c;
    for (int j = 0; j < 3; ++j) {
      v.push_back(lo);
      v.push_back(-hi);
      lo = std::nextafter(lo, 0.0f);
      hi = std::nextafter(hi, kInf);
    }
  }
  return v;
}

// Inputs at the edges of every fast path and of float itself.
std::vector<float> special_inputs() {
  std::vector<float> v = {0.0f,
                          -0.0f,
                          std::numeric_limits<float>::denorm_min(),
                          -std::numeric_limits<float>::denorm_min(),
                          FLT_MIN,
                          FLT_MAX,
                          -FLT_MAX,
                          kInf,
                          -kInf,
                          kNaN,
                          -kNaN,
                          0x1p-12f,
                          std::nextafter(0x1p-12f, 0.0f),
                          -0x1p-12f,
                          0x1p23f,
                          std::nextafter(0x1p23f, kInf),
                          -0x1p23f,
                          0x1p24f,
                          1.0f,
                          std::nextafter(1.0f, 0.0f),
                          std::nextafter(1.0f, 2.0f),
                          -1.0f,
                          0.78539816f,
                          1.5707964f,
                          3.1415927f,
                          1e30f,
                          -1e30f,
                          850000.0f,
                          -45600.0f,
                          78000.0f};
  // The atan table points i/16 and their reciprocals, with neighbours.
  for (int i = 1; i <= 32; ++i) {
    for (float c : {i / 32.0f, 32.0f / i}) {
      v.push_back(c);
      v.push_back(std::nextafter(c, 0.0f));
      v.push_back(std::nextafter(c, kInf));
    }
  }
  return v;
}

template <class Fast, class Ref>
int mismatches(const std::vector<float>& xs, Fast fast, Ref ref, const char* name) {
  int bad = 0;
  for (float x : xs) {
    const float a = fast(x), b = ref(x);
    if (!same(a, b)) {
      if (++bad <= 5)
        std::printf("%s(%a) = %a, library %a\n", name, double(x), double(a), double(b));
    }
  }
  return bad;
}

// Counts the calls that the fast path hands to the library.
template <class Try>
double fallback_rate(const std::vector<float>& xs, Try try_fast) {
  long n = 0;
  float r;
  for (float x : xs) n += !try_fast(x, r);
  return double(n) / double(xs.size());
}

// The rounding test is the whole argument: doubles within 2^10 ulps of a
// float midpoint must be refused, on both sides and for both signs.
TEST(TrigExact, RoundingTestRefusesDoublesNearFloatMidpoints) {
  auto ulps = [](double z, int64_t n) {
    return std::bit_cast<double>(std::bit_cast<int64_t>(z) + n);
  };
  const double mid = 1.0 + 0x1p-24;  // halfway between 1 and the next float
  const struct {
    double z;
    bool safe;
  } cases[] = {
      {mid, false},
      {ulps(mid, 1023), false},
      {ulps(mid, -1023), false},
      {-ulps(mid, 1000), false},
      {ulps(mid, 2048), true},
      {ulps(mid, -2048), true},
      {1.0, true},
      {-1.0, true},
      {std::nextafter(2.0, 0.0), true},  // just below a binade: rounds up to 2
      {0.5 + 0x1p-25, false},            // a midpoint in a lower binade
      {3.0 * 0x1p-100 + 0x1p-123, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trig_detail::rounds_safely(c.z), c.safe) << std::hexfloat << c.z;
}

TEST(TrigExact, SinMatchesLibraryOverPhasesAndSamples) {
  const auto xs = arguments({{-45600, 850000}, {-4.3f, 4.3f}, {0, 1.2f}, {0, 2.4e5f}, {-1e3f, 1e3f}},
                            1e-8f, 1e6f, 400000, 1);
  EXPECT_EQ(mismatches(xs, sin_float, ref_sin, "sin"), 0);
  std::printf("sin fallback rate %.3g over %zu\n",
              fallback_rate(xs, [](float x, float& r) { return trig_detail::try_sin(x, r); }),
              xs.size());
}

// The vibrato's phase is a double: the sine of a double, rounded to float.
TEST(TrigExact, SinOfADoubleMatchesLibrary) {
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<double> phase(0.0, 2e4), small(-8.0, 8.0), exponent(-40.0, 23.0);
  long bad = 0;
  std::vector<double> all;  // for the array form, below
  auto check = [&](double x) {
    const float want = float(std::sin(x));
    const float got = sin_float_of(x);
    if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(want) && ++bad <= 5)
      std::printf("sin_float_of(%a): got %a want %a\n", x, double(got), double(want));
    all.push_back(x);
  };
  for (int n = 0; n < 1'000'000; ++n) {
    check(phase(rng));
    check(small(rng));
    check(std::exp2(exponent(rng)) * (n % 2 ? 1.0 : -1.0));
  }
  // Next to multiples of pi/2, and the edges of the fast path.
  for (int k = 1; k < 20000; k += 7) {
    const double m = k * 1.5707963267948966;
    for (double x : {m, std::nextafter(m, 0.0), std::nextafter(m, 1e9)}) check(x);
  }
  for (double x : {0.0, -0.0, 0x1p-1074, 0x1p-30, 0x1p23, std::nextafter(0x1p23, 1e9), 1e300,
                   std::numeric_limits<double>::infinity(), std::nan("")})
    check(x);
  EXPECT_EQ(bad, 0);
  // The array form, lanes of four and a scalar tail; the special values
  // again, spread over the lanes.
  const std::vector<double> specials(all.end() - 9, all.end());
  for (int j = 0; j < 4; ++j) {
    all.insert(all.end(), specials.begin(), specials.end());
    for (int k = 0; k <= j; ++k) all.push_back(0.5 + k);  // shifts the next lanes
  }
  std::vector<float> out(all.size());
  sin_float_of_n(all.data(), out.data(), int(all.size()));
  long bad_n = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (std::bit_cast<uint32_t>(out[i]) != std::bit_cast<uint32_t>(float(std::sin(all[i]))) &&
        ++bad_n <= 5)
      std::printf("sin_float_of_n(%a) = %a\n", all[i], double(out[i]));
  EXPECT_EQ(bad_n, 0);
}

TEST(TrigExact, CosMatchesLibraryOverPhases) {
  const auto xs = arguments({{0, 850000}, {-4.3f, 4.3f}, {0, 3.0f}}, 1e-8f, 1e6f, 500000, 2);
  EXPECT_EQ(mismatches(xs, cos_float, ref_cos, "cos"), 0);
  std::printf("cos fallback rate %.3g over %zu\n",
              fallback_rate(xs, [](float x, float& r) { return trig_detail::try_cos(x, r); }),
              xs.size());
}

TEST(TrigExact, SincosGivesBothLibraryValues) {
  auto xs = arguments({{-0.25f, 3.0f}, {0, 850000}}, 1e-8f, 1e6f, 400000, 3);
  for (float x : special_inputs()) xs.push_back(x);
  for (float x : near_half_pi_multiples()) xs.push_back(x);
  int bad = 0;
  long slow = 0;
  for (float x : xs) {
    float s, c;
    sincos_float(x, s, c);
    if (!same(s, ref_sin(x)) || !same(c, ref_cos(x))) {
      if (++bad <= 5) std::printf("sincos(%a) = %a %a\n", double(x), double(s), double(c));
    }
    slow += trig_detail::try_sincos(x, s, c) != 3;
  }
  EXPECT_EQ(bad, 0);
  std::printf("sincos fallback rate %.3g over %zu\n", double(slow) / double(xs.size()), xs.size());
}

TEST(TrigExact, SinQuarterHalfMatchesTheDelayExpression) {
  const auto xs = arguments({{0, 78000}, {-10, 10}}, 1e-30f, 1e6f, 700000, 4);
  EXPECT_EQ(mismatches(xs, sin_quarter_half, ref_sqh, "sin_quarter_half"), 0);
  std::printf("sin_quarter_half fallback rate %.3g over %zu\n",
              fallback_rate(xs, [](float x, float& r) { return trig_detail::try_sin_quarter_half(x, r); }),
              xs.size());
}

TEST(TrigExact, AtanMatchesLibrary) {
  const auto xs = arguments({{-7.1f, 4.8f}, {-1.0f, 1.0f}}, 1e-30f, 1e30f, 700000, 5);
  EXPECT_EQ(mismatches(xs, atan_float, ref_atan, "atan"), 0);
  std::printf("atan fallback rate %.3g over %zu\n",
              fallback_rate(xs, [](float x, float& r) { return trig_detail::try_atan(x, r); }),
              xs.size());
}

TEST(TrigExact, AllFunctionsAtSpecialInputs) {
  auto xs = special_inputs();
  for (float x : near_half_pi_multiples()) xs.push_back(x);
  EXPECT_EQ(mismatches(xs, sin_float, ref_sin, "sin"), 0);
  EXPECT_EQ(mismatches(xs, cos_float, ref_cos, "cos"), 0);
  EXPECT_EQ(mismatches(xs, sin_quarter_half, ref_sqh, "sin_quarter_half"), 0);
  EXPECT_EQ(mismatches(xs, atan_float, ref_atan, "atan"), 0);
  // The sign of a zero and NaN pass through.
  EXPECT_EQ(bits(sin_float(-0.0f)), bits(-0.0f));
  EXPECT_EQ(bits(atan_float(-0.0f)), bits(-0.0f));
  EXPECT_TRUE(std::isnan(sin_float(kInf)));
  EXPECT_TRUE(std::isnan(cos_float(kNaN)));
}

// The triangle's argument cos(x) k lies in [-1, 1]; the edges near +-1 (where
// the root is small), tiny arguments and what lies outside take the
// accurate form or the shortcuts.
TEST(TrigExact, AsinMatchesLibrary) {
  auto xs = arguments({{-1.0f, 1.0f}, {0.99f, 1.0f}, {-1.0f, -0.999f}}, 1e-30f, 1.0f, 500000, 8);
  for (float c : {1.0f, 0.70710677f, 0x1p-12f}) {
    float lo = c, hi = c;
    for (int j = 0; j < 40; ++j) {
      xs.insert(xs.end(), {lo, -lo, hi, -hi});
      lo = std::nextafter(lo, 0.0f);
      hi = std::nextafter(hi, kInf);
    }
  }
  xs.insert(xs.end(), {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), 2.0f, -1e30f, kInf,
                       -kInf, kNaN, -kNaN});
  EXPECT_EQ(mismatches(xs, asin_float, ref_asin, "asin"), 0);
  std::printf("asin fallback rate %.3g over %zu\n",
              fallback_rate(xs, [](float x, float& r) { return trig_detail::try_asin(x, r); }),
              xs.size());
}

// Every magnitude, every 16411th float: beyond the fast paths' domains the
// accurate forms alone decide (and would show any error of the reduction or
// the kernels), and their own rounding decision always has its margin.
TEST(TrigExact, AccurateFormsOverEveryMagnitude) {
  std::vector<float> xs;
  for (uint64_t b = 0; b < (uint64_t(1) << 32); b += 16411) xs.push_back(std::bit_cast<float>(uint32_t(b)));
  EXPECT_EQ(mismatches(xs, sin_float, ref_sin, "sin"), 0);
  EXPECT_EQ(mismatches(xs, cos_float, ref_cos, "cos"), 0);
  EXPECT_EQ(mismatches(xs, sin_quarter_half, ref_sqh, "sin_quarter_half"), 0);
  EXPECT_EQ(mismatches(xs, atan_float, ref_atan, "atan"), 0);
  EXPECT_EQ(mismatches(xs, asin_float, ref_asin, "asin"), 0);
  long undecided = 0;
  for (float x : xs) {
    if (!std::isfinite(x)) continue;
    bool ok_s, ok_c, ok_a;
    accurate::sin_double(x, ok_s);
    accurate::cos_double(x, ok_c);
    accurate::atan_double(x, ok_a);
    undecided += !ok_s + !ok_c + !ok_a;
  }
  EXPECT_EQ(undecided, 0);
}

// Doubles of every size through the vibrato's sine: the reduction with 2/pi's
// bits far down, and the double that comes nearest a multiple of pi/2
// (6381956970095103 2^797, its remainder about 2^-61 of it).
TEST(TrigExact, SinOfHugeDoubles) {
  std::vector<double> xs = {std::ldexp(6381956970095103.0, 797), -std::ldexp(6381956970095103.0, 797),
                            0x1.fffffffffffffp1023, 0x1p1023, 0x1p24, 0x1.0000000000001p23,
                            std::numeric_limits<double>::denorm_min(), 1e-300};
  std::mt19937_64 rng(9);
  for (int i = 0; i < 200000; ++i) {
    const double x = std::bit_cast<double>(rng());
    if (std::isfinite(x)) xs.push_back(x);
  }
  long bad = 0;
  for (double x : xs)
    if (!same(sin_float_of(x), float(std::sin(x))) && ++bad <= 5)
      std::printf("sin_float_of(%a) = %a, library %a\n", x, double(sin_float_of(x)),
                  double(float(std::sin(x))));
  EXPECT_EQ(bad, 0);
}

// The arguments whose double results lie nearest a float rounding midpoint
// are exactly the ones the rounding test must send to the library. Searching
// the real ranges for them checks that every one of them still comes out
// right, whichever path it takes.
TEST(TrigExact, ResultsNearRoundingMidpoints) {
  auto near_mid = [](double z) {
    const uint32_t low = uint32_t(std::bit_cast<uint64_t>(z)) & 0x1FFFFFFFu;
    return low > 0x10000000u - 0x4000u && low < 0x10000000u + 0x4000u;
  };
  std::vector<float> xs;
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> d(-5.0f, 5.0f);
  for (int i = 0; i < 4000000 && xs.size() < 200; ++i) {
    const float x = d(rng);
    if (near_mid(std::sin(double(x))) || near_mid(std::cos(double(x))) ||
        near_mid(std::atan(double(x))))
      xs.push_back(x);
  }
  ASSERT_GT(xs.size(), 50u);
  EXPECT_EQ(mismatches(xs, sin_float, ref_sin, "sin"), 0);
  EXPECT_EQ(mismatches(xs, cos_float, ref_cos, "cos"), 0);
  EXPECT_EQ(mismatches(xs, atan_float, ref_atan, "atan"), 0);
}

TEST(TrigExact, Atan2MatchesLibraryInEveryOctant) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> y_song(0.0, 0.77), x_song(2.15, 2.51), any(-3, 3);
  std::uniform_real_distribution<double> e(-40, 40);
  int bad = 0;
  long slow = 0, n = 0;
  auto check = [&](float y, float x) {
    float r;
    slow += !trig_detail::try_atan2(y, x, r);
    ++n;
    const float a = atan2_float(y, x), b = ref_atan2(y, x);
    if (!same(a, b) && ++bad <= 5)
      std::printf("atan2(%a, %a) = %a, library %a\n", double(y), double(x), double(a), double(b));
  };
  for (int i = 0; i < 1000000; ++i) check(float(y_song(rng)), float(x_song(rng)));
  const double song_slow = double(slow) / double(n);
  for (int i = 0; i < 500000; ++i) check(float(any(rng)), float(any(rng)));
  for (int i = 0; i < 500000; ++i) {
    const float y = float(std::exp2(e(rng))), x = float(std::exp2(e(rng)));
    check((rng() & 1) ? -y : y, (rng() & 1) ? -x : x);
  }
  const std::vector<float> sp = special_inputs();
  for (float y : sp)
    for (float x : sp) check(y, x);
  EXPECT_EQ(bad, 0);
  std::printf("atan2 fallback rate %.3g over the song's ranges, %.3g over all %ld pairs\n",
              song_slow, double(slow) / double(n), n);
}

// The array variants: lanes of four with the scalar path for the lanes it
// cannot prove, any length, in place or not.
TEST(TrigExact, ArrayVariantsMatchLibraryPerElement) {
  auto xs = arguments({{-45600, 850000}, {-4.3f, 4.3f}, {0, 78000}, {-7.1f, 4.8f}}, 1e-8f, 1e30f,
                      250000, 8);
  // Special inputs scattered among ordinary ones, so they land in every lane.
  const auto sp = special_inputs();
  for (size_t i = 0; i < sp.size(); ++i) xs[i * 7 + 3] = sp[i];
  const auto nh = near_half_pi_multiples();
  xs.insert(xs.end(), nh.begin(), nh.end());
  xs.push_back(0.5f);  // an odd length leaves a tail
  struct Case {
    const char* name;
    void (*array)(const float*, float*, int);
    float (*ref)(float);
  };
  const Case cases[] = {{"sin_float_n", sin_float_n, ref_sin},
                        {"cos_float_n", cos_float_n, ref_cos},
                        {"sin_quarter_half_n", sin_quarter_half_n, ref_sqh},
                        {"atan_float_n", atan_float_n, ref_atan},
                        {"sincos_float_n (sine)",
                         [](const float* x, float* o, int n) {
                           std::vector<float> c(size_t(n) + 1);
                           sincos_float_n(x, o, c.data(), n);
                         },
                         ref_sin},
                        {"sincos_float_n (cosine)",
                         [](const float* x, float* o, int n) {
                           std::vector<float> s(size_t(n) + 1);
                           sincos_float_n(x, s.data(), o, n);
                         },
                         ref_cos}};
  for (const Case& c : cases) {
    std::vector<float> out(xs.size());
    c.array(xs.data(), out.data(), int(xs.size()));
    int bad = 0;
    for (size_t i = 0; i < xs.size(); ++i)
      if (!same(out[i], c.ref(xs[i])) && ++bad <= 5)
        std::printf("%s(%a) = %a\n", c.name, double(xs[i]), double(out[i]));
    EXPECT_EQ(bad, 0) << c.name;
    // In place, and short arrays that are only tail.
    std::vector<float> in_place(xs.begin(), xs.begin() + 1001);
    c.array(in_place.data(), in_place.data(), 1001);
    for (int i = 0; i < 1001; ++i) EXPECT_TRUE(same(in_place[i], out[i])) << c.name << " " << i;
    for (int n = 0; n < 4; ++n) {
      float o[3] = {7, 7, 7};
      c.array(xs.data(), o, n);
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(same(o[i], i < n ? out[i] : 7.0f)) << c.name;
    }
  }
}

}  // namespace
