// ns per call of the exact fast trig functions against the library
// expressions they replace, on argument streams like the devices': growing
// oscillator phases, filter angles, random samples.
//
//   fx-bench-trig [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "arith/trig_exact.h"

namespace {

using namespace fx;

// Length of each stream and output buffer, so one pass of a timed loop is 4096 calls, or one array
// call over 4096 elements.
constexpr int kN = 4096;

// A phase growing by a step per frame from a start, as an oscillator's.
std::vector<float> phases(double start, double step) {
  // The sum is kept in double and narrowed per element. Near 2.4e5 neighbouring floats are
  // 0.015625 apart, so a float sum would round a step of 0.0627 to 0.0625 every time and drift
  // from the intended phase.
  std::vector<float> v(kN);
  double p = start;
  for (float& x : v) {
    x = float(p);
    p += step;
  }
  return v;
}

// A smooth signal between lo and hi, like a driven sample.
std::vector<float> smooth(float lo, float hi) {
  std::vector<float> v(kN);
  // The sine is shifted and scaled from -1..1 to lo..hi. At 0.013 radians per element a cycle
  // takes about 483 elements, so a stream holds roughly eight and a half cycles.
  for (int i = 0; i < kN; ++i) v[i] = lo + (hi - lo) * 0.5f * (1.0f + std::sin(float(i) * 0.013f));
  return v;
}

// The fixed seed makes the stream repeatable, so separate runs of the program measure the same
// arguments.
std::vector<float> uniform(float lo, float hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(kN);
  for (float& x : v) x = d(rng);
  return v;
}

// The index is used directly and must be 0 to 8. The first call builds all nine streams; run(),
// run2() and run_n() make that call before their timed loops, so the building is not measured.
const std::vector<float>& stream(int which) {
  static const std::vector<float> s[] = {
      phases(2.4e5, 0.0627),        // 0: big oscillator phase
      phases(-45600, 0.031),        // 1: -0.5 * phase
      uniform(-4.3f, 4.3f, 1),      // 2: sample-sized angles
      uniform(-0.25f, 3.0f, 2),     // 3: filter w0
      uniform(-7.1f, 4.8f, 3),      // 4: atan arguments
      phases(30000, 0.0123),        // 5: delay modulation
      uniform(0.0f, 0.77f, 4),      // 6: atan2 y
      uniform(2.15f, 2.51f, 5),     // 7: atan2 x
      smooth(-7.1f, 4.8f),          // 8: atan of a smooth signal
  };
  return s[which];
}

// Times f one element at a time over the stream chosen by the benchmark's Arg. F is a template
// parameter, so each lambda is a distinct type and its call can be inlined into the loop.
template <class F>
void run(benchmark::State& state, F f) {
  const std::vector<float>& x = stream(int(state.range(0)));
  std::vector<float> out(kN);
  for (auto _ : state) {
    for (int i = 0; i < kN; ++i) out[i] = f(x[i]);
    benchmark::ClobberMemory();
  }
  // The reported time is for a whole pass, while the item rate counts single calls: a pass of 8192
  // ns means 2 ns per call.
  state.SetItemsProcessed(state.iterations() * kN);
}

void BM_sin_float(benchmark::State& s) { run(s, [](float x) { return sin_float(x); }); }
void BM_sin_lib(benchmark::State& s) { run(s, [](float x) { return float(std::sin(double(x))); }); }
void BM_cos_float(benchmark::State& s) { run(s, [](float x) { return cos_float(x); }); }
void BM_cos_lib(benchmark::State& s) { run(s, [](float x) { return float(std::cos(double(x))); }); }
// Adding the two results makes both of them needed. The library version does the same addition, so
// its cost is on both sides of the comparison.
void BM_sincos_float(benchmark::State& s) {
  run(s, [](float x) {
    float a, b;
    sincos_float(x, a, b);
    return a + b;
  });
}
void BM_sincos_lib(benchmark::State& s) {
  run(s, [](float x) { return float(std::sin(double(x))) + float(std::cos(double(x))); });
}
void BM_sin_quarter_half(benchmark::State& s) { run(s, [](float x) { return sin_quarter_half(x); }); }
void BM_sin_quarter_half_lib(benchmark::State& s) {
  // The fma rounds once in double before the narrowing to float. Sines of -1, 0 and 1 give 0.25,
  // 0.5 and 0.75.
  run(s, [](float a) { return float(std::fma(std::sin(double(a)), 0.25, 0.5)); });
}
void BM_atan_float(benchmark::State& s) { run(s, [](float x) { return atan_float(x); }); }
void BM_atan_lib(benchmark::State& s) { run(s, [](float u) { return float(std::atan(double(u))); }); }

// The two-argument form always reads streams 6 and 7 and never state.range(), which is why the
// atan2 benchmarks are registered without an Arg.
template <class F>
void run2(benchmark::State& state, F f) {
  const std::vector<float>& y = stream(6);
  const std::vector<float>& x = stream(7);
  std::vector<float> out(kN);
  for (auto _ : state) {
    for (int i = 0; i < kN; ++i) out[i] = f(y[i], x[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kN);
}
void BM_atan2_float(benchmark::State& s) { run2(s, [](float y, float x) { return atan2_float(y, x); }); }
void BM_atan2_lib(benchmark::State& s) {
  run2(s, [](float y, float x) { return float(std::atan2(double(y), double(x))); });
}

// The machine is shared: report the fastest of several repetitions
// (--benchmark_repetitions=N) as "min" next to mean and median.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Arg is the index passed to stream(). A fast function and its library counterpart need the same
// list, or their rows would not describe the same arguments.
BENCHMARK(BM_sin_float)->Arg(0)->Arg(1)->Arg(2)->ComputeStatistics("min", fastest);
BENCHMARK(BM_sin_lib)->Arg(0)->Arg(1)->Arg(2)->ComputeStatistics("min", fastest);
BENCHMARK(BM_cos_float)->Arg(0)->ComputeStatistics("min", fastest);
BENCHMARK(BM_cos_lib)->Arg(0)->ComputeStatistics("min", fastest);
BENCHMARK(BM_sincos_float)->Arg(3)->Arg(0)->ComputeStatistics("min", fastest);
BENCHMARK(BM_sincos_lib)->Arg(3)->Arg(0)->ComputeStatistics("min", fastest);
BENCHMARK(BM_sin_quarter_half)->Arg(5)->ComputeStatistics("min", fastest);
BENCHMARK(BM_sin_quarter_half_lib)->Arg(5)->ComputeStatistics("min", fastest);
BENCHMARK(BM_atan_float)->Arg(4)->Arg(8)->ComputeStatistics("min", fastest);
BENCHMARK(BM_atan_lib)->Arg(4)->Arg(8)->ComputeStatistics("min", fastest);
BENCHMARK(BM_atan2_float)->ComputeStatistics("min", fastest);
BENCHMARK(BM_atan2_lib)->ComputeStatistics("min", fastest);

// Here f gets the whole array in one call, with the item count set as in run(), so the array rows
// compare directly with the scalar rows for the same stream.
template <class F>
void run_n(benchmark::State& state, F f) {
  const std::vector<float>& x = stream(int(state.range(0)));
  std::vector<float> out(kN);
  for (auto _ : state) {
    f(x.data(), out.data(), kN);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kN);
}
void BM_sin_float_n(benchmark::State& s) { run_n(s, sin_float_n); }
void BM_cos_float_n(benchmark::State& s) { run_n(s, cos_float_n); }
void BM_sin_quarter_half_n(benchmark::State& s) { run_n(s, sin_quarter_half_n); }
void BM_atan_float_n(benchmark::State& s) { run_n(s, atan_float_n); }
void BM_sincos_float_n(benchmark::State& s) {
  // run_n() supplies one output array, so the cosines need a buffer of their own. It has kN
  // elements, the n that run_n() passes, and being static it needs no capture.
  static std::vector<float> c(kN);
  run_n(s, [](const float* x, float* o, int n) { sincos_float_n(x, o, c.data(), n); });
}
BENCHMARK(BM_sin_float_n)->Arg(0)->Arg(1)->Arg(2)->ComputeStatistics("min", fastest);
BENCHMARK(BM_cos_float_n)->Arg(0)->ComputeStatistics("min", fastest);
BENCHMARK(BM_sin_quarter_half_n)->Arg(5)->ComputeStatistics("min", fastest);
BENCHMARK(BM_atan_float_n)->Arg(4)->Arg(8)->ComputeStatistics("min", fastest);
BENCHMARK(BM_sincos_float_n)->Arg(3)->Arg(0)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
