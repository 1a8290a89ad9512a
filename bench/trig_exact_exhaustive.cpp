// The long check of the exact trig functions, not run in CI: every float
// (all 2^32 bit patterns) through each one-argument function, and a billion
// random pairs through atan2, compared bit for bit with the library
// expressions. FX_THREADS threads (default 2). The forms call no library
// function, so this is the proof that they equal the library's results.
//
//   fx-trig-exhaustive [sin|cos|sincos|sqh|atan|asin|atan2|arrays ...]   (default: all)
//
// "arrays" runs every float through the array variants, in blocks of 4099
// (so every float meets every lane and the scalar tail).
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "arith/trig_exact.h"

#include "selection.h"

namespace {

using namespace fx;

// Comparing bits keeps apart values that == treats as equal: +0 (0x00000000) and -0 (0x80000000)
// are a mismatch here. Two NaNs need only the same sign; their payloads are ignored.
bool same(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return std::signbit(a) == std::signbit(b);
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// Both worker threads add to these, hence the atomics. bad counts results that differ from the
// library, slow counts arguments the try_ function did not settle.
struct Counts {
  std::atomic<uint64_t> bad{0}, slow{0};
};

int thread_count() {
  const char* env = std::getenv("FX_THREADS");
  const int n = env ? std::atoi(env) : 2;
  return n >= 1 && n <= 64 ? n : 2;
}

// Calls part(from, to) over [0, 2^32) in slices, on thread_count() threads.
template <class Part>
void in_parallel(Part part) {
  constexpr uint64_t kSlice = uint64_t(1) << 24;
  std::atomic<uint64_t> next{0};
  auto worker = [&] {
    for (uint64_t from; (from = next.fetch_add(kSlice)) < (uint64_t(1) << 32);)
      part(from, from + kSlice);
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < thread_count(); ++i) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
}

// Calls check(bits) for every 32-bit pattern.
template <class Check>
void all_floats(Check check) {
  in_parallel([&](uint64_t from, uint64_t to) {
    for (uint64_t b = from; b < to; ++b) check(std::bit_cast<float>(uint32_t(b)));
  });
}

void report(const char* name, const Counts& c, double n) {
  std::printf("%-8s %llu mismatches, fast path left to the accurate form %llu times (%.3g) of %.0f\n",
              name, (unsigned long long)c.bad.load(), (unsigned long long)c.slow.load(),
              double(c.slow.load()) / n, n);
  std::fflush(stdout);
}

// try_fast is called only to count how often it declines; its result r is dropped. The verdict
// comes from fast, the public function, against ref.
template <class Fast, class Try, class Ref>
void one_arg(const char* name, Fast fast, Try try_fast, Ref ref) {
  Counts c;
  all_floats([&](float x) {
    float r;
    // Relaxed order is enough, because the total is read only after all_floats() has joined its
    // thread.
    if (!try_fast(x, r)) c.slow.fetch_add(1, std::memory_order_relaxed);
    const float a = fast(x), b = ref(x);
    // The right side of && runs only on a mismatch, so each one is counted. fetch_add returns the
    // old count, so just the first ten are printed, in hexadecimal form that shows the exact
    // value.
    if (!same(a, b) && c.bad.fetch_add(1) < 10)
      std::printf("%s(%a): %a, library %a\n", name, double(x), double(a), double(b));
  });
  report(name, c, 4294967296.0);
}

// Every float through an array variant (out = f(x) elementwise) in blocks.
template <class Array, class Ref>
void array_all(const char* name, Array array, Ref ref) {
  Counts c;
  auto part = [&](uint64_t from, uint64_t to) {
    constexpr int kBlock = 4099;
    std::vector<float> in(kBlock), out(kBlock);
    for (uint64_t b = from; b < to; b += kBlock) {
      const int n = int(std::min<uint64_t>(kBlock, to - b));
      for (int i = 0; i < n; ++i) in[i] = std::bit_cast<float>(uint32_t(b + i));
      array(in.data(), out.data(), n);
      for (int i = 0; i < n; ++i)
        if (!same(out[i], ref(in[i])) && c.bad.fetch_add(1) < 10)
          std::printf("%s(%a): %a\n", name, double(in[i]), double(out[i]));
    }
  };
  in_parallel(part);
  std::printf("%-8s %llu mismatches over all 2^32 floats\n", name, (unsigned long long)c.bad.load());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  auto want = [&](const char* n) { return selected(argc, argv, n); };
  using namespace fx::trig_detail;
  if (want("sin"))
    one_arg("sin", [](float x) { return sin_float(x); }, [](float x, float& r) { return try_sin(x, r); },
            [](float x) { return float(std::sin(double(x))); });
  if (want("cos"))
    one_arg("cos", [](float x) { return cos_float(x); }, [](float x, float& r) { return try_cos(x, r); },
            [](float x) { return float(std::cos(double(x))); });
  if (want("sqh"))
    one_arg("sqh", [](float x) { return sin_quarter_half(x); },
            [](float x, float& r) { return try_sin_quarter_half(x, r); },
            [](float x) { return float(std::fma(std::sin(double(x)), 0.25, 0.5)); });
  if (want("atan"))
    one_arg("atan", [](float x) { return atan_float(x); }, [](float x, float& r) { return try_atan(x, r); },
            [](float x) { return float(std::atan(double(x))); });
  if (want("asin"))
    one_arg("asin", [](float x) { return asin_float(x); }, [](float x, float& r) { return try_asin(x, r); },
            [](float x) { return float(std::asin(double(x))); });
  if (want("sincos")) {
    Counts c;
    all_floats([&](float x) {
      float s, co;
      if (try_sincos(x, s, co) != 3) c.slow.fetch_add(1, std::memory_order_relaxed);
      sincos_float(x, s, co);
      if ((!same(s, float(std::sin(double(x)))) || !same(co, float(std::cos(double(x))))) &&
          c.bad.fetch_add(1) < 10)
        std::printf("sincos(%a): %a %a\n", double(x), double(s), double(co));
    });
    report("sincos", c, 4294967296.0);
  }
  if (want("arrays")) {
    array_all("sin_n", sin_float_n, [](float x) { return float(std::sin(double(x))); });
    array_all("cos_n", cos_float_n, [](float x) { return float(std::cos(double(x))); });
    array_all("sqh_n", sin_quarter_half_n,
              [](float x) { return float(std::fma(std::sin(double(x)), 0.25, 0.5)); });
    array_all("atan_n", atan_float_n, [](float x) { return float(std::atan(double(x))); });
    array_all(
        "sincos_n",
        [](const float* x, float* o, int n) {
          std::vector<float> s(size_t(n) + 1), c(size_t(n) + 1);
          sincos_float_n(x, s.data(), c.data(), n);
          // Both halves must match: a cosine mismatch shows as a NaN.
          for (int i = 0; i < n; ++i)
            o[i] = std::bit_cast<uint32_t>(c[i]) == std::bit_cast<uint32_t>(float(std::cos(double(x[i])))) ||
                           (std::isnan(c[i]) && std::isnan(float(std::cos(double(x[i])))))
                       ? s[i]
                       : -std::numeric_limits<float>::quiet_NaN();
        },
        [](float x) { return float(std::sin(double(x))); });
  }
  if (want("atan2")) {
    // Half in the devices' ranges, half with any magnitudes and signs.
    Counts c;
    constexpr long kPairs = 1000000000;
    auto part = [&](uint32_t seed, long n) {
      std::mt19937_64 rng(seed);
      std::uniform_real_distribution<double> ys(0.0, 0.77), xs(2.15, 2.51);
      for (long i = 0; i < n; ++i) {
        float y, x;
        if (i & 1) {
          y = float(ys(rng));
          x = float(xs(rng));
        } else {
          y = std::bit_cast<float>(uint32_t(rng()));
          x = std::bit_cast<float>(uint32_t(rng()));
        }
        float r;
        if (!try_atan2(y, x, r)) c.slow.fetch_add(1, std::memory_order_relaxed);
        const float a = atan2_float(y, x), b = float(std::atan2(double(y), double(x)));
        if (!same(a, b) && c.bad.fetch_add(1) < 10)
          std::printf("atan2(%a, %a): %a, library %a\n", double(y), double(x), double(a), double(b));
      }
    };
    std::thread t(part, 1u, kPairs / 2);
    part(2u, kPairs / 2);
    t.join();
    report("atan2", c, double(kPairs));
  }
  return 0;
}
