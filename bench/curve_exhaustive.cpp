// The long check of the shaping curves' fast forms, not run in CI: every
// float (all 2^32 bit patterns) through a curve, compared bit for bit with
// its library expression, on FX_THREADS threads (default 2). And the latency of each curve inside
// a filter's feedback chain (ns per frame, fastest of several runs).
//
//   fx-curve-exhaustive [soft|tanh|sine|asym|ripple|chain ...]   (default: all)
//
// soft: the soft curve, float(tanh(double(x * k1)) * 32767);
// tanh: the unscaled form the asymmetric curve uses, float(tanh(double(x * k1)));
// sine: the quadratic-phase sine curve; asym: the asymmetric curve; ripple:
// the odd saturation with ripple (curve 5).
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kinds/shape/shape.h"

#include "selection.h"

namespace {

using namespace fx;

constexpr float k1 = 3.0518509e-05f;
constexpr float k2 = 9.313794e-10f;
constexpr float K3 = 1073676288.0f;

bool same(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

int thread_count() {
  const char* env = std::getenv("FX_THREADS");
  const int n = env ? std::atoi(env) : 2;
  return n >= 1 && n <= 64 ? n : 2;
}

template <class Fast, class Ref>
void every_float(const char* name, Fast fast, Ref ref) {
  std::atomic<uint64_t> bad{0}, next{0};
  constexpr uint64_t kSlice = uint64_t(1) << 24;
  auto worker = [&] {
    for (uint64_t from; (from = next.fetch_add(kSlice)) < (uint64_t(1) << 32);)
      for (uint64_t b = from; b < from + kSlice; ++b) {
        const float x = std::bit_cast<float>(uint32_t(b));
        const float a = fast(x), r = ref(x);
        if (!same(a, r) && bad.fetch_add(1) < 10)
          std::printf("%s(%a): %a, library %a\n", name, double(x), double(a), double(r));
      }
  };
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 1; i < thread_count(); ++i) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-6s %llu mismatches over all 2^32 floats (%.0f s)\n", name,
              (unsigned long long)bad.load(), s);
  std::fflush(stdout);
}

// One channel of the filter's feedback loop with a resonant low-pass
// (about 1 kHz, a third of an octave) on a loud two-tone input: each frame
// waits for the previous frame's curve value.
template <class Curve>
double chain_ns(Curve curve, float gain) {
  constexpr int kN = 1 << 18;
  static std::vector<float> in;
  if (in.empty())
    for (int n = 0; n < kN; ++n)
      in.push_back(float(12000.0 * std::sin(n * 0.031) + 9000.0 * std::sin(n * 0.1177)));
  const double w0 = 2 * M_PI * 1000 / 44100, alpha = std::sin(w0) * std::sinh(0.3466 / 3 * w0 / std::sin(w0));
  const double a0 = 1 + alpha;
  const float b0 = float((1 - std::cos(w0)) / 2 / a0), b1 = float((1 - std::cos(w0)) / a0),
              a1 = float(-2 * std::cos(w0) / a0), a2 = float((1 - alpha) / a0);
  double best = 1e9;
  float sink = 0.0f;
  for (int rep = 0; rep < 7; ++rep) {
    float xm1 = 0, xm2 = 0, ym1 = 0, ym2 = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < kN; ++n) {
      const float x = in[n] * gain;
      float t = x * b0;
      t = std::fma(xm1, b1, t);
      t = std::fma(b0, xm2, t);
      t = std::fma(-a1, ym1, t);
      t = std::fma(-a2, ym2, t);
      xm2 = xm1;
      xm1 = x;
      ym2 = ym1;
      ym1 = curve(t);
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kN;
    best = std::min(best, ns);
    sink += ym1;
  }
  if (sink == 12345.0f) std::printf(" ");
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  auto want = [&](const char* n) { return selected(argc, argv, n); };
  if (want("chain")) {
    const auto& soft = soft_table();
    const auto& unit = unit_tanh_table();
    for (float gain : {0.25f, 1.0f, 3.0f}) {
      std::printf("input x%.2f: clip %.2f  soft %.2f  sine %.2f  asym %.2f ns per frame\n", gain,
                  chain_ns([](float t) { return shape_sample(0, t); }, gain),
                  chain_ns([&](float t) { return soft_saturate(t, soft); }, gain),
                  chain_ns([](float t) { return quadratic_sine(t); }, gain),
                  chain_ns([&](float t) { return asymmetric_saturate(t, unit); }, gain));
      std::fflush(stdout);
    }
  }
  if (want("soft"))
    every_float("soft", [](float x) { return shape_sample(2, x); },
                [](float x) { return float(std::tanh(double(x * k1)) * 32767.0); });
  if (want("tanh"))
    every_float("tanh", [](float x) { return tanh_of_sample(x); },
                [](float x) { return float(std::tanh(double(x * k1))); });
  if (want("sine"))
    every_float("sine", [](float x) { return shape_sample(3, x); },
                [](float x) {
                  const double sa = std::sin(double((x * x) * k2));
                  return sa == 0.0 ? 0.0f : float(sa * double(K3 / x));
                });
  if (want("asym"))
    every_float("asym", [](float x) { return shape_sample(4, x); },
                [](float x) {
                  const float a = (x * x) * 1.5522991e-10f;
                  const float sa = float(std::sin(double(a))), ca = float(std::cos(double(a)));
                  const float theta = float(std::atan2(double(sa), double(ca + 1.51f)));
                  const float h = 2.0f * float(std::tanh(double(x * k1)));
                  return (h + theta) * 8191.75f;
                });
  if (want("ripple"))
    every_float("ripple", [](float x) { return shape_sample(5, x); },
                [](float x) {
                  const float u = x * k1;
                  const float a = (x * x) * k2;
                  const float sa = float(std::sin(double(a * 1.811f))), ca = float(std::cos(double(a)));
                  const float theta = float(std::atan2(double(sa), double(ca + 1.9001f)));
                  const float q = theta == 0.0f ? 0.0f : (theta / u) * 9708.74f;
                  const float h = 2.0f * float(std::tanh(double(u)));
                  return h * 12135.926f + q;
                });
  return 0;
}
