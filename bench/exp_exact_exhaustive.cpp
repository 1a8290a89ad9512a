// The long check of the exponential family's library-free forms, not run in
// CI: every float argument (all 2^32 bit patterns), compared bit for bit with
// the C library. The doubles of expm1, tanh and sinh (their rare paths
// reproduce the library's algorithm, so the doubles themselves must agree),
// pow's rare path for the fixed bases the devices use, and the float forms as
// the devices call them. FX_THREADS threads (default 2).
//
//   fx-exp-exhaustive [expm1|tanh|sinh|pow2|pow10|forms ...]   (default: all)
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "arith/exp_exact.h"
#include "arith/tanh_short.h"

#include "selection.h"

namespace {

using namespace fx;

int thread_count() {
  const char* env = std::getenv("FX_THREADS");
  const int n = env ? std::atoi(env) : 2;
  return n >= 1 && n <= 64 ? n : 2;
}

// check(x) for every float x, on thread_count() threads; prints and counts
// the arguments where it fails.
template <class Check>
void every_float(const char* name, Check check) {
  constexpr uint64_t kSlice = uint64_t(1) << 24;
  std::atomic<uint64_t> next{0}, bad{0};
  auto worker = [&] {
    for (uint64_t from; (from = next.fetch_add(kSlice)) < (uint64_t(1) << 32);)
      for (uint64_t b = from; b < from + kSlice; ++b) {
        const float x = std::bit_cast<float>(uint32_t(b));
        if (!check(x) && bad.fetch_add(1) < 8) std::printf("  %s(%a) differs\n", name, double(x));
      }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < thread_count(); ++i) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  std::printf("%-22s %llu mismatches over all 2^32 floats\n", name, (unsigned long long)bad.load());
  std::fflush(stdout);
}

// NaNs match when their signs do. The sign is read from the bits: the
// compiler takes pow of a positive base for nonnegative and folds signbit
// of it to false, NaN or not.
bool same(double a, double b) {
  const uint64_t ab = std::bit_cast<uint64_t>(a), bb = std::bit_cast<uint64_t>(b);
  if (std::isnan(a) && std::isnan(b)) return (ab >> 63) == (bb >> 63);
  return ab == bb;
}
bool same(float a, float b) { return same(double(a), double(b)); }

}  // namespace

int main(int argc, char** argv) {
  auto want = [&](const char* n) { return selected(argc, argv, n); };
  using namespace fx::exp_exact_detail;
  if (want("expm1"))
    every_float("expm1 (double)", [](float x) { return same(expm1_double(x), std::expm1(double(x))); });
  if (want("tanh"))
    every_float("tanh (double)", [](float x) { return same(tanh_double(x), std::tanh(double(x))); });
  if (want("sinh"))
    every_float("sinh (double)", [](float x) { return same(sinh_double(x), std::sinh(double(x))); });
  // pow's rare path is correctly rounded, the library not always: their
  // floats are compared, as the rare path alone would give them.
  if (want("pow2"))
    every_float("pow(2, x) rare path", [](float x) {
      return same(pow_float_slow(2.0f, x), float(std::pow(2.0, double(x))));
    });
  if (want("pow10"))
    every_float("pow(10, x) rare path", [](float x) {
      return same(pow_float_slow(10.0f, x), float(std::pow(10.0, double(x))));
    });
  if (want("forms")) {
    constexpr double kC0 = double(16.351599f), kMod = double(2696.9839f);
    every_float("pow_float(10, x)",
                [](float x) { return same(pow_float(10.0f, x), float(std::pow(10.0, double(x)))); });
    every_float("pow2_times(x, C0)", [](float x) {
      return same(pow2_times(x, kC0), float(std::pow(2.0, double(x)) * kC0));
    });
    every_float("pow2_times(x, 1)",
                [](float x) { return same(pow2_times(x, 1.0), float(std::pow(2.0, double(x)))); });
    every_float("div_pow2(k, x)", [](float x) {
      return same(div_pow2(kMod, x), float(kMod / std::pow(2.0, double(x))));
    });
    every_float("tanh_float(u)",
                [](float u) { return same(tanh_float(u), float(std::tanh(double(u)))); });
    every_float("tanh_times(u, 32767)", [](float u) {
      return same(tanh_times(u, 32767.0), float(std::tanh(double(u)) * 32767.0));
    });
  }
  return 0;
}
