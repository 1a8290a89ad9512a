// ns per call of the exact fast pow/exp2/tanh/sinh forms against the library
// expressions, on argument streams like the devices': random samples for the
// shapers, slowly moving pitches and filter angles, phases for the soft saw.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "arith/exp_exact.h"

namespace {

using namespace fx;

// Times each formula over one shared set of 4096 inputs, so the library and fast forms of a pair
// do the same work and their figures compare directly. The inputs are built once, before the first
// timed loop, and only read after that. Scalar forms run element by element through one driver,
// array forms fill the output buffer through another, and both count 4096 items per iteration.
// Only speed is measured: results are stored but not compared. The count must stay a multiple of
// 512, the block that shares one exponent.
constexpr int kN = 4096;

// One generator feeds four of the vectors in turn, so a draw added to the loop changes every
// random value after it. Pitch and angle follow slow sines instead: pitch stays within 0.5 to 5.5,
// angle within 0 to 0.6.
struct Streams {
  std::vector<float> sample, sample_wide, phase, power, pitch, angle, gain;
  Streams() {
    std::mt19937_64 rng(7);
    auto uni = [&](double lo, double hi) {
      return float(std::uniform_real_distribution<double>(lo, hi)(rng));
    };
    for (int i = 0; i < kN; ++i) {
      sample.push_back(uni(-2.3, 2.1));
      sample_wide.push_back(uni(-8.6, 4.5));
      // A ramp that wraps about every 81 entries; entry 0 is exactly 0, so a power of zero is
      // timed too.
      phase.push_back(float(std::fmod(i * 0.0123, 1.0)));
      power.push_back(uni(0.88, 1.40));
      pitch.push_back(float(3.0 + 2.5 * std::sin(i * 0.001)));
      angle.push_back(float(0.3 + 0.3 * std::sin(i * 0.002)));
      gain.push_back(uni(-0.25, 1.0));
    }
  }
};
const Streams& streams() {
  static const Streams s;
  return s;
}

template <class F>
void run(benchmark::State& state, F f) {
  std::vector<float> out(kN);
  for (auto _ : state) {
    for (int i = 0; i < kN; ++i) out[i] = f(i);
    // Makes the buffer count as read, so the compiler cannot drop the loop that fills it.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Gives a rate in calls per second. The time column still covers 4096 calls: 8192 ns there is 2
  // ns per call.
  state.SetItemsProcessed(state.iterations() * kN);
}

// distortion: |sample| to a power near 1 that holds for a tick
void BM_pow_distortion_lib(benchmark::State& st) {
  const auto& s = streams();
  // i >> 9 holds one exponent for 512 samples: entries 0 to 511 use power[0], 512 to 1023
  // power[1], and so on up to power[7].
  run(st, [&](int i) { return float(std::pow(double(std::fabs(s.sample[i])), double(s.power[i >> 9]))); });
}
void BM_pow_distortion_fast(benchmark::State& st) {
  const auto& s = streams();
  run(st, [&](int i) { return pow_float(std::fabs(s.sample[i]), s.power[i >> 9]); });
}
// soft saw: phase to a power
void BM_pow_saw_lib(benchmark::State& st) {
  const auto& s = streams();
  // 7.25 is exact in binary, so this double and the float of the fast form are the same exponent.
  run(st, [&](int i) { return float(std::pow(double(s.phase[i]), 7.25)); });
}
void BM_pow_saw_fast(benchmark::State& st) {
  const auto& s = streams();
  run(st, [&](int i) { return pow_float(s.phase[i], 7.25f); });
}
void BM_pow2_times_lib(benchmark::State& st) {
  const auto& s = streams();
  // Widened from a float literal so that both forms scale by the same rounded value. Entry 0 has
  // pitch 3 and gives 8 * k, about 130.8.
  const double k = double(16.351599f);
  run(st, [&](int i) { return float(std::pow(2.0, double(s.pitch[i])) * k); });
}
void BM_pow2_times_fast(benchmark::State& st) {
  const auto& s = streams();
  const double k = double(16.351599f);
  run(st, [&](int i) { return pow2_times(s.pitch[i], k); });
}
void BM_div_pow2_lib(benchmark::State& st) {
  const auto& s = streams();
  const double k = double(2696.9839f);
  run(st, [&](int i) { return float(k / std::pow(2.0, double(s.pitch[i]))); });
}
void BM_div_pow2_fast(benchmark::State& st) {
  const auto& s = streams();
  const double k = double(2696.9839f);
  run(st, [&](int i) { return div_pow2(k, s.pitch[i]); });
}
void BM_tanh_lib(benchmark::State& st) {
  const auto& s = streams();
  run(st, [&](int i) { return float(std::tanh(double(s.sample[i]))); });
}
void BM_tanh_fast(benchmark::State& st) {
  const auto& s = streams();
  run(st, [&](int i) { return tanh_float(s.sample[i]); });
}
void BM_tanh_times_lib(benchmark::State& st) {
  const auto& s = streams();
  run(st, [&](int i) { return float(std::tanh(double(s.sample_wide[i])) * 32767.0); });
}
void BM_tanh_times_fast(benchmark::State& st) {
  const auto& s = streams();
  run(st, [&](int i) { return tanh_times(s.sample_wide[i], 32767.0); });
}
void BM_sinh_times_lib(benchmark::State& st) {
  const auto& s = streams();
  // Where long double is wider than double, the product goes to float without being rounded to
  // double first.
  run(st, [&](int i) {
    return float((long double)std::sinh(double(s.angle[i])) * (long double)s.gain[i]);
  });
}
void BM_sinh_times_fast(benchmark::State& st) {
  const auto& s = streams();
  run(st, [&](int i) { return sinh_times(s.angle[i], s.gain[i]); });
}

template <class F>
void run_n(benchmark::State& state, F f) {
  std::vector<float> out(kN);
  for (auto _ : state) {
    f(out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kN);
}
void BM_pow_distortion_n(benchmark::State& st) {
  const auto& s = streams();
  std::vector<float> mag(kN);
  // Magnitudes are taken outside the timed loop, while the scalar pair calls fabs for each element
  // inside it.
  for (int i = 0; i < kN; ++i) mag[i] = std::fabs(s.sample[i]);
  run_n(st, [&](float* out) {
    // Eight calls, each with the exponent the scalar forms use for the same entries: i = 512 takes
    // power[1].
    for (int i = 0; i < kN; i += 512) pow_float_n(mag.data() + i, s.power[i >> 9], out + i, 512);
  });
}
void BM_pow_saw_n(benchmark::State& st) {
  const auto& s = streams();
  run_n(st, [&](float* out) { pow_float_n(s.phase.data(), 7.25f, out, kN); });
}
void BM_tanh_n(benchmark::State& st) {
  const auto& s = streams();
  run_n(st, [&](float* out) { tanh_float_n(s.sample.data(), out, kN); });
}
void BM_tanh_times_n(benchmark::State& st) {
  const auto& s = streams();
  run_n(st, [&](float* out) { tanh_times_n(s.sample_wide.data(), 32767.0, out, kN); });
}

BENCHMARK(BM_pow_distortion_lib);
BENCHMARK(BM_pow_distortion_fast);
BENCHMARK(BM_pow_saw_lib);
BENCHMARK(BM_pow_saw_fast);
BENCHMARK(BM_pow2_times_lib);
BENCHMARK(BM_pow2_times_fast);
BENCHMARK(BM_div_pow2_lib);
BENCHMARK(BM_div_pow2_fast);
BENCHMARK(BM_tanh_lib);
BENCHMARK(BM_tanh_fast);
BENCHMARK(BM_tanh_times_lib);
BENCHMARK(BM_tanh_times_fast);
BENCHMARK(BM_sinh_times_lib);
BENCHMARK(BM_sinh_times_fast);
BENCHMARK(BM_pow_distortion_n);
BENCHMARK(BM_pow_saw_n);
BENCHMARK(BM_tanh_n);
BENCHMARK(BM_tanh_times_n);

}  // namespace

BENCHMARK_MAIN();
