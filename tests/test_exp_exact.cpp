// The fast pow, exp2, tanh and sinh forms against the library expressions they
// replace, bit for bit, over the argument ranges the devices produce and over
// the inputs where a fast path is most likely to go wrong.
//
// The DISABLED_ tests are the long checks (all floats, or a billion pairs);
// run them with --gtest_also_run_disabled_tests --gtest_filter='*Exhaustive*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "arith/exp_exact.h"

namespace {

using namespace fx;

float ref_pow(float b, float x) { return float(std::pow(double(b), double(x))); }
float ref_pow2_times(float x, double k) { return float(std::pow(2.0, double(x)) * k); }
float ref_div_pow2(double k, float x) { return float(k / std::pow(2.0, double(x))); }
float ref_tanh(float u) { return float(std::tanh(double(u))); }
float ref_tanh_times(float u, double k) { return float(std::tanh(double(u)) * k); }
float ref_sinh_times(float q, float s) {
  return float((long double)std::sinh(double(q)) * (long double)s);
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
float from_bits(uint32_t b) { return std::bit_cast<float>(b); }

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kOscK = double(16.351599f);
constexpr double kPeriodK = double(2696.9839f);

// Argument streams: uniform in ranges and log-uniform magnitudes.
struct Gen {
  std::mt19937_64 rng{0x5eed0e7bu};
  float uniform(float lo, float hi) {
    return float(std::uniform_real_distribution<double>(lo, hi)(rng));
  }
  float log_uniform(double lo_exp, double hi_exp) {
    return float(std::exp2(std::uniform_real_distribution<double>(lo_exp, hi_exp)(rng)));
  }
  float sign(float v) { return (rng() & 1) ? -v : v; }
  // Any finite float, every exponent equally likely.
  float any_finite() {
    for (;;) {
      const float f = from_bits(uint32_t(rng()));
      if (std::isfinite(f)) return f;
    }
  }
};

// Compares ours with the reference on pairs of arguments, counts the fast
// path's refusals and prints the first mismatches.
struct Tally {
  const char* name;
  long calls = 0, fallbacks = 0, mismatches = 0;
  template <class A, class B>
  void check(A a, B b, float ours, float ref, bool fast) {
    ++calls;
    if (!fast) ++fallbacks;
    // With two NaN operands the product's NaN is whichever operand the
    // compiler put first, so only "a NaN" is defined there.
    const bool two_nans = std::isnan(double(a)) && std::isnan(double(b));
    if (two_nans ? std::isnan(ours) != std::isnan(ref) : bits(ours) != bits(ref)) {
      if (++mismatches <= 5)
        std::printf("%s(%a, %a): got %a want %a\n", name, double(a), double(b), double(ours),
                    double(ref));
    }
  }
  ~Tally() {
    std::printf("%-12s %9ld calls, fallback %ld (%.2g)\n", name, calls, fallbacks,
                calls ? double(fallbacks) / double(calls) : 0.0);
  }
};

void check_pow(Tally& t, float b, float x) {
  float out = 0;
  const bool fast = exp_exact_detail::pow_float_fast(b, x, out);
  t.check(b, x, pow_float(b, x), ref_pow(b, x), fast);
}

template <class Fast>
bool fast_taken(Fast f) {
  float out;
  return f(out);
}

void check_pow2_times(Tally& t, float x, double k) {
  const bool fast = fast_taken([&](float& o) { return exp_exact_detail::pow2_times_fast(x, k, o); });
  t.check(x, k, pow2_times(x, k), ref_pow2_times(x, k), fast);
}

void check_div_pow2(Tally& t, double k, float x) {
  const bool fast = fast_taken([&](float& o) { return exp_exact_detail::div_pow2_fast(k, x, o); });
  t.check(k, x, div_pow2(k, x), ref_div_pow2(k, x), fast);
}

void check_tanh(Tally& t, float u) {
  const bool fast = fast_taken([&](float& o) { return exp_exact_detail::tanh_float_fast(u, o); });
  t.check(u, 0.0f, tanh_float(u), ref_tanh(u), fast);
}

void check_tanh_times(Tally& t, float u, double k) {
  const bool fast =
      fast_taken([&](float& o) { return exp_exact_detail::tanh_times_fast(u, k, o); });
  t.check(u, k, tanh_times(u, k), ref_tanh_times(u, k), fast);
}

void check_sinh_times(Tally& t, float q, float s) {
  const bool fast =
      fast_taken([&](float& o) { return exp_exact_detail::sinh_times_fast(q, s, o); });
  t.check(q, s, sinh_times(q, s), ref_sinh_times(q, s), fast);
}

// The fast path must really be the common one over the device ranges.
void expect_rarely_falls_back([[maybe_unused]] const Tally& t) {
  EXPECT_LT(double(t.fallbacks), 1e-4 * double(t.calls)) << t.name;
}

// Inputs where reductions, domains and roundings have their edges.
std::vector<float> special_floats() {
  std::vector<float> v = {0.0f,
                          from_bits(1),
                          from_bits(0x007fffff),
                          FLT_MIN,
                          0x1p-100f,
                          0x1p-30f,
                          0x1p-13f,
                          1e-4f,
                          0.0034f,
                          0.25f,
                          0.5f,
                          0.65f,
                          1.0f,
                          std::nextafter(1.0f, 0.0f),
                          std::nextafter(1.0f, 2.0f),
                          1.5f,
                          2.0f,
                          2.31f,
                          3.0f,
                          6.5f,
                          9.0f,
                          9.1f,
                          10.0f,
                          17.5f,
                          22.0f,
                          40.0f,
                          std::nextafter(40.0f, 0.0f),
                          std::nextafter(40.0f, 100.0f),
                          88.0f,
                          std::nextafter(88.0f, 100.0f),
                          126.0f,
                          128.0f,
                          149.0f,
                          150.0f,
                          152.0f,
                          200.0f,
                          std::nextafter(200.0f, 300.0f),
                          1000.0f,
                          1024.0f,
                          std::nextafter(1024.0f, 2000.0f),
                          1e6f,
                          FLT_MAX,
                          kInf,
                          kNaN};
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) v.push_back(-v[i]);
  v.push_back(from_bits(0x7fc12345));  // a NaN with a payload
  return v;
}

TEST(ExpExact, PowMatchesLibraryOverDeviceRanges) {
  Gen g;
  Tally t{"pow_float"};
  for (int i = 0; i < 600000; ++i) {
    // distortion: |sample| to a power near 1
    check_pow(t, g.uniform(0.0f, 2.31f), g.uniform(0.88f, 1.40f));
    check_pow(t, g.log_uniform(-30, 1.2), g.uniform(0.88f, 1.40f));
    // soft saw: a phase in [0, 1] to a power up to 17.5
    check_pow(t, g.uniform(0.0f, 1.0f), g.uniform(0.09f, 17.5f));
    check_pow(t, g.log_uniform(-12, 0), g.log_uniform(-3.5, 4.13));
  }
  for (int i = 0; i < 200000; ++i) {
    check_pow(t, 2.0f, g.uniform(0.0f, 6.0f));
    check_pow(t, 10.0f, g.uniform(-2.0f, 2.0f));
  }
  expect_rarely_falls_back(t);
  EXPECT_EQ(t.mismatches, 0);
}

TEST(ExpExact, PowMatchesLibraryOverAllMagnitudes) {
  Gen g;
  Tally t{"pow_float*"};
  for (int i = 0; i < 400000; ++i) {
    check_pow(t, g.any_finite(), g.sign(g.log_uniform(-20, 10.5)));
    check_pow(t, std::fabs(g.any_finite()), g.uniform(-60.0f, 60.0f));
    // bases near 1 with large exponents: results far from 1 from tiny logs
    check_pow(t, g.uniform(0.999f, 1.001f), g.sign(g.log_uniform(0, 10)));
  }
  EXPECT_EQ(t.mismatches, 0);
}

TEST(ExpExact, PowAtSpecialInputsAndExactMidpoints) {
  Tally t{"pow_float!"};
  const std::vector<float> sp = special_floats();
  for (float b : sp)
    for (float x : sp) check_pow(t, b, x);
  // (1 + k 2^-12)^2 and ^3 are exact in double; many fall exactly halfway
  // between two floats, where only the library can say which way it rounds.
  for (int k = 1; k < 4096; ++k) {
    const float b = 1.0f + float(k) * 0x1p-12f;
    check_pow(t, b, 2.0f);
    check_pow(t, b, 3.0f);
    check_pow(t, b, 0.5f);
    check_pow(t, b * b, 0.5f);
  }
  // odd and even integer powers of negative bases, and halves of squares
  for (float b : {-0.5f, -1.0f, -1.5f, -2.0f, -3.0f, -0.0f})
    for (float x : {-3.0f, -2.0f, -1.0f, 1.0f, 2.0f, 3.0f, 0.5f, 1.5f}) check_pow(t, b, x);
  EXPECT_EQ(t.mismatches, 0);
}

TEST(ExpExact, Pow2TimesAndDivPow2MatchLibrary) {
  Gen g;
  Tally a{"pow2_times"}, d{"div_pow2"};
  for (int i = 0; i < 1000000; ++i) {
    const float x = g.uniform(0.0f, 6.5f);
    check_pow2_times(a, x, kOscK);
    check_div_pow2(d, kPeriodK, x);
  }
  expect_rarely_falls_back(a);
  expect_rarely_falls_back(d);
  Tally ga{"pow2_times*"}, gd{"div_pow2*"};
  for (int i = 0; i < 300000; ++i) {
    const float x = g.uniform(-210.0f, 210.0f);
    const double k = double(g.sign(g.log_uniform(-60, 60)));
    check_pow2_times(ga, x, k);
    check_div_pow2(gd, k, x);
  }
  const std::vector<float> sp = special_floats();
  for (float x : sp)
    for (double k : {kOscK, kPeriodK, 0.0, -0.0, 1.0, -3.5, 1e300, 1e-300, 0x1p-1074,
                     double(kInf), -double(kInf), double(kNaN)}) {
      check_pow2_times(ga, x, k);
      check_div_pow2(gd, k, x);
    }
  // k halfway between two floats times an exact power of two
  for (int e = -8; e <= 8; ++e)
    for (double k : {1.0 + 0x1p-24, 1.0 + 3 * 0x1p-24, 16.0 + 0x1p-20, -(3.0 + 0x1p-23)}) {
      check_pow2_times(ga, float(e), k);
      check_div_pow2(gd, k, float(e));
    }
  EXPECT_EQ(a.mismatches + d.mismatches + ga.mismatches + gd.mismatches, 0);
}

TEST(ExpExact, TanhMatchesLibrary) {
  Gen g;
  Tally t{"tanh_float"}, m{"tanh_times"};
  for (int i = 0; i < 1000000; ++i) {
    check_tanh(t, g.uniform(-2.3f, 2.1f));
    check_tanh_times(m, g.uniform(-8.6f, 4.5f), 32767.0);
  }
  expect_rarely_falls_back(t);
  expect_rarely_falls_back(m);
  Tally gt{"tanh_float*"}, gm{"tanh_times*"};
  for (int i = 0; i < 400000; ++i) {
    const float u = g.sign(g.log_uniform(-40, 6.5));
    check_tanh(gt, u);
    check_tanh_times(gm, u, 32767.0);
    check_tanh_times(gm, u, double(g.sign(g.log_uniform(-30, 30))));
    check_tanh(gt, g.any_finite());
  }
  for (float u : special_floats()) {
    check_tanh(gt, u);
    for (double k : {32767.0, 0.0, -1.0, 1e300, double(kInf), double(kNaN)})
      check_tanh_times(gm, u, k);
  }
  EXPECT_EQ(t.mismatches + m.mismatches + gt.mismatches + gm.mismatches, 0);
}

TEST(ExpExact, SinhTimesMatchesLibrary) {
  Gen g;
  Tally t{"sinh_times"};
  for (int i = 0; i < 1500000; ++i)
    check_sinh_times(t, g.uniform(0.0034f, 0.65f), g.uniform(-0.25f, 1.0f));
  expect_rarely_falls_back(t);
  Tally gt{"sinh_times*"};
  for (int i = 0; i < 400000; ++i) {
    check_sinh_times(gt, g.sign(g.log_uniform(-40, 6.5)), g.sign(g.log_uniform(-20, 5)));
    check_sinh_times(gt, g.any_finite(), g.any_finite());
  }
  const std::vector<float> sp = special_floats();
  for (float q : sp)
    for (float s : sp) check_sinh_times(gt, q, s);
  EXPECT_EQ(t.mismatches + gt.mismatches, 0);
}

// Results whose library double lies close to a float rounding midpoint: the
// fast path must hand these to the library (or agree with it).
TEST(ExpExact, NearMidpointResultsAgree) {
  Gen g;
  Tally t{"near-mid"};
  auto near_mid = [](double v) {
    const double f = double(float(v));
    const double up = double(std::nextafter(float(v), kInf));
    const double dn = double(std::nextafter(float(v), -kInf));
    const double mid = (v >= f) ? (f + up) / 2 : (f + dn) / 2;
    return std::fabs(v - mid) <= std::fabs(v) * 0x1p-40;
  };
  int found = 0;
  for (int i = 0; i < 3000000; ++i) {
    const float u = g.uniform(-8.6f, 4.5f);
    if (near_mid(std::tanh(double(u)))) {
      ++found;
      check_tanh(t, u);
    }
    const float q = g.uniform(0.0034f, 0.65f);
    if (near_mid(std::sinh(double(q)))) {
      ++found;
      check_sinh_times(t, q, 1.0f);
    }
    const float b = g.uniform(0.0f, 2.31f), x = g.uniform(0.88f, 1.40f);
    if (near_mid(std::pow(double(b), double(x)))) {
      ++found;
      check_pow(t, b, x);
    }
  }
  EXPECT_GT(found, 0);
  EXPECT_EQ(t.mismatches, 0);
}

// The array forms against the library, with special values scattered among
// device-range ones and lengths that leave a scalar tail.
TEST(ExpExact, ArrayFormsMatchLibrary) {
  Gen g;
  const std::vector<float> sp = special_floats();
  long bad = 0;
  auto report = [&](const char* name, float a, float got, float want) {
    if (bits(got) != bits(want) && ++bad <= 5)
      std::printf("%s(%a): got %a want %a\n", name, double(a), double(got), double(want));
  };
  for (int round = 0; round < 400; ++round) {
    const int n = 1000 + round % 7;
    std::vector<float> b(n), u(n), out(n);
    for (int i = 0; i < n; ++i) {
      const bool special = g.rng() % 16 == 0;
      b[i] = special ? sp[g.rng() % sp.size()] : (round & 1) ? g.uniform(0.0f, 2.31f)
                                                             : g.log_uniform(-40, 1.2);
      u[i] = special ? sp[g.rng() % sp.size()] : g.uniform(-8.6f, 4.5f);
    }
    const float x = (round % 5 == 4) ? sp[g.rng() % sp.size()]
                    : (round & 2)    ? g.uniform(0.09f, 17.5f)
                                     : g.uniform(0.88f, 1.40f);
    pow_float_n(b.data(), x, out.data(), n);
    for (int i = 0; i < n; ++i) report("pow_float_n", b[i], out[i], ref_pow(b[i], x));
    // An exponent per element: the soft saw's sharpness, 0 to a few hundred,
    // with special exponents (NaN, infinities, huge, zero) in any lane.
    std::vector<float> xs(n);
    for (int i = 0; i < n; ++i)
      xs[i] = g.rng() % 16 == 0 ? sp[g.rng() % sp.size()]
              : (round & 1)     ? g.uniform(0.0f, 300.0f)
                                : g.uniform(0.09f, 17.5f);
    pow_float_n(b.data(), xs.data(), out.data(), n);
    for (int i = 0; i < n; ++i) report("pow_float_n (per element)", b[i], out[i], ref_pow(b[i], xs[i]));
    // The oscillator's pitch exponents, and special arguments (|x| > 200 and
    // non-finite ones) among them.
    for (int i = 0; i < n; ++i)
      xs[i] = g.rng() % 16 == 0 ? sp[g.rng() % sp.size()] : g.uniform(-2.0f, 12.0f);
    pow2_times_n(xs.data(), kOscK, out.data(), n);
    for (int i = 0; i < n; ++i) report("pow2_times_n", xs[i], out[i], ref_pow2_times(xs[i], kOscK));
    tanh_float_n(u.data(), out.data(), n);
    for (int i = 0; i < n; ++i) report("tanh_float_n", u[i], out[i], ref_tanh(u[i]));
    tanh_times_n(u.data(), 32767.0, out.data(), n);
    for (int i = 0; i < n; ++i)
      report("tanh_times_n", u[i], out[i], ref_tanh_times(u[i], 32767.0));
    // The filter's alpha: q mostly in [0.0034, 0.65], some above 1, s in [-0.25, 1].
    std::vector<float> s(n);
    for (int i = 0; i < n; ++i) {
      b[i] = g.rng() % 16 == 0 ? sp[g.rng() % sp.size()]
             : g.rng() % 8 == 0 ? g.uniform(-3.0f, 3.0f) : g.uniform(0.0034f, 0.65f);
      s[i] = g.rng() % 32 == 0 ? sp[g.rng() % sp.size()] : g.uniform(-0.25f, 1.0f);
    }
    sinh_times_n(b.data(), s.data(), out.data(), n);
    for (int i = 0; i < n; ++i)
      report("sinh_times_n", b[i], out[i], ref_sinh_times(b[i], s[i]));
  }
  EXPECT_EQ(bad, 0);
}

// ---- long checks, not run by default ----------------------------------------

// The sum of count(a, b) over the two halves of [lo, hi), one thread each.
long on_two_threads(uint64_t lo, uint64_t hi, const std::function<long(uint64_t, uint64_t)>& count) {
  std::atomic<long> bad{0};
  auto work = [&](uint64_t a, uint64_t b) { bad += count(a, b); };
  const uint64_t mid = lo + (hi - lo) / 2;
  std::thread t1(work, lo, mid), t2(work, mid, hi);
  t1.join();
  t2.join();
  return bad.load();
}

// Runs f(bits) for every 32-bit pattern in [lo, hi) on two threads and counts
// mismatches.
long for_all_floats(uint64_t lo, uint64_t hi, const std::function<bool(float)>& ok) {
  return on_two_threads(lo, hi, [&](uint64_t a, uint64_t b) {
    long n = 0;
    for (uint64_t i = a; i < b; ++i) {
      const float f = from_bits(uint32_t(i));
      if (!ok(f) && ++n <= 3) std::printf("mismatch at %a (%08x)\n", double(f), uint32_t(i));
    }
    return n;
  });
}

TEST(ExpExact, DISABLED_ExhaustiveOneArgument) {
  const uint64_t all = uint64_t(1) << 32;
  EXPECT_EQ(for_all_floats(0, all, [](float u) { return bits(tanh_float(u)) == bits(ref_tanh(u)); }), 0);
  EXPECT_EQ(for_all_floats(0, all, [](float u) {
              return bits(tanh_times(u, 32767.0)) == bits(ref_tanh_times(u, 32767.0));
            }), 0);
  EXPECT_EQ(for_all_floats(0, all, [](float x) {
              return bits(pow2_times(x, kOscK)) == bits(ref_pow2_times(x, kOscK));
            }), 0);
  EXPECT_EQ(for_all_floats(0, all, [](float x) {
              return bits(div_pow2(kPeriodK, x)) == bits(ref_div_pow2(kPeriodK, x));
            }), 0);
}

// Every q with s = 1, and every q in the filter's range against a spread of
// s values.
TEST(ExpExact, DISABLED_ExhaustiveSinhTimes) {
  EXPECT_EQ(for_all_floats(0, uint64_t(1) << 32, [](float q) {
              return bits(sinh_times(q, 1.0f)) == bits(ref_sinh_times(q, 1.0f));
            }), 0);
  const uint64_t lo = bits(0.0034f), hi = uint64_t(bits(0.65f)) + 1;
  for (float s : {1.0f, 0.5f, -0.25f, 0.7071068f, 0.1f, -0.1234567f})
    EXPECT_EQ(for_all_floats(lo, hi, [s](float q) {
                return bits(sinh_times(q, s)) == bits(ref_sinh_times(q, s));
              }), 0)
        << s;
}

// The rare paths reproduce the library's algorithms for expm1, tanh and sinh:
// their doubles equal the library's, here on every 1021st float (the
// exhaustive check, bench/exp_exact_exhaustive.cpp, takes all of them) and at
// the algorithms' own branch points.
TEST(ExpExact, LibraryDoublesOfExpm1TanhSinh) {
  std::vector<double> xs;
  for (uint64_t b = 0; b < (uint64_t(1) << 32); b += 1021) xs.push_back(double(from_bits(uint32_t(b))));
  for (double c : {0x1p-54, 0x1p-28, 0.5 * 0.6931471805599453, 1.5 * 0.6931471805599453, 1.0, 20.0,
                   22.0, 38.816242111356935, 512.0, 709.782712893384, 710.4758600739439, 711.0}) {
    for (int j = -3; j <= 3; ++j) {
      const double x = std::bit_cast<double>(std::bit_cast<uint64_t>(c) + uint64_t(int64_t(j)));
      xs.insert(xs.end(), {x, -x});
    }
  }
  auto same = [](double a, double b) {
    return std::isnan(a) ? std::isnan(b) && std::signbit(a) == std::signbit(b)
                         : std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
  };
  long bad = 0;
  for (double x : xs) {
    using namespace exp_exact_detail;
    const bool ok = same(expm1_double(x), std::expm1(x)) && same(tanh_double(x), std::tanh(x)) &&
                    same(sinh_double(x), std::sinh(x));
    if (!ok && ++bad <= 5) std::printf("expm1/tanh/sinh differ at %a\n", x);
  }
  EXPECT_EQ(bad, 0);
}

// pow's rare path rounds b^x correctly from double-double logarithm and
// exponential. The library's double is not always the correctly rounded
// one (about one argument in 1500 here), but its float is, wherever the
// float is not decided within the library's error: the rare path taken for
// every argument gives the library expression's float. The special values
// follow C's rules.
TEST(ExpExact, PowRarePathWithoutTheLibrary) {
  Gen g;
  long bad = 0, doubles_differ = 0;
  auto check = [&](float b, float x) {
    const float ours = exp_exact_detail::pow_float_slow(b, x), ref = ref_pow(b, x);
    doubles_differ += exp_exact_detail::pow_double(b, x) != std::pow(double(b), double(x));
    const bool ok = std::isnan(ref) ? std::isnan(ours) && std::signbit(ours) == std::signbit(ref)
                                    : bits(ours) == bits(ref);
    if (!ok && ++bad <= 5) std::printf("pow(%a, %a) = %a, library %a\n", double(b), double(x), double(ours), double(ref));
  };
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.5f, -0.5f, 3.0f, -3.0f,
                            0.1f, kInf, -kInf, kNaN, from_bits(1), FLT_MAX, 1e-30f};
  for (float b : specials)
    for (float x : specials) check(b, x);
  for (int i = 0; i < 300000; ++i) {
    check(g.uniform(0.0f, 1.0f), g.log_uniform(-20, 7));     // the soft saw's base and shape
    check(g.log_uniform(-30, 6), g.uniform(0.0f, 16.0f));    // the distortion's magnitude and power
    check(10.0f, g.uniform(-200.0f, 200.0f) * 0.025f);       // the peaking gain
    check(2.0f, g.sign(g.log_uniform(-30, 10)));             // pitches
    check(g.sign(g.any_finite()), float(int(g.rng() % 41) - 20));  // integer powers, any base
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(doubles_differ, 0);  // the library's own misroundings, which the floats absorb
}

// Every base in the devices' ranges against exponents spread over theirs, and
// every exponent of a few bases.
TEST(ExpExact, DISABLED_ExhaustivePow) {
  const uint64_t b_hi = uint64_t(bits(2.31f)) + 1;
  for (float x : {0.88f, 1.0f, 1.1234567f, 1.40f, 0.09f, 3.3333333f, 17.5f})
    EXPECT_EQ(for_all_floats(0, b_hi, [x](float b) { return bits(pow_float(b, x)) == bits(ref_pow(b, x)); }), 0)
        << x;
  for (float b : {2.0f, 10.0f, 0.5f, 0.123f, 1.0001f})
    EXPECT_EQ(for_all_floats(0, uint64_t(1) << 32, [b](float x) {
                return bits(pow_float(b, x)) == bits(ref_pow(b, x));
              }), 0)
        << b;
}

// Every float of [lo, hi) through an array form in blocks of 4099 (so each
// meets every lane and the scalar tail), two threads; counts mismatches.
long for_all_blocks(uint64_t lo, uint64_t hi,
                    const std::function<void(const float*, float*, int)>& array,
                    const std::function<float(float)>& ref) {
  return on_two_threads(lo, hi, [&](uint64_t a, uint64_t b) {
    std::vector<float> in(4099), out(4099);
    long n_bad = 0;
    for (uint64_t i = a; i < b; i += 4099) {
      const int n = int(std::min<uint64_t>(4099, b - i));
      for (int j = 0; j < n; ++j) in[j] = from_bits(uint32_t(i + j));
      array(in.data(), out.data(), n);
      for (int j = 0; j < n; ++j)
        if (bits(out[j]) != bits(ref(in[j])) && ++n_bad <= 3)
          std::printf("mismatch at %a: %a\n", double(in[j]), double(out[j]));
    }
    return n_bad;
  });
}

// The array forms with an argument per element: every float as pow2_times_n's
// exponent, and every base of the soft saw's range with a spread of
// exponents per element.
TEST(ExpExact, DISABLED_ExhaustiveArrayForms) {
  const uint64_t all = uint64_t(1) << 32;
  for (double k : {kOscK, 1.0})
    EXPECT_EQ(for_all_blocks(0, all, [k](const float* x, float* o, int n) { pow2_times_n(x, k, o, n); },
                             [k](float x) { return ref_pow2_times(x, k); }), 0)
        << k;
  const uint64_t b_hi = uint64_t(bits(2.31f)) + 1;
  for (float x : {0.88f, 1.0f, 3.3333333f, 17.5f, 250.0f})
    EXPECT_EQ(for_all_blocks(0, b_hi,
                             [x](const float* b, float* o, int n) {
                               std::vector<float> xs(size_t(n), x);
                               pow_float_n(b, xs.data(), o, n);
                             },
                             [x](float b) { return ref_pow(b, x); }), 0)
        << x;
}

}  // namespace
