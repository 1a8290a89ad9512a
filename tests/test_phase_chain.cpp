// The phase chains' closed form against the plain serial chain, bit for bit
// on every frame's phase and on the final one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kinds/oscillator/phase_chain.h"

namespace {

using fx::kPhaseStep;
using fx::phase_chain;
using fx::phase_chain_finite;

constexpr int kTick = 735;

struct Chain {
  std::vector<double> phases;
  double last;
};

Chain serial(double phi, const std::vector<float>& f, int reset) {
  Chain c{std::vector<double>(f.size()), 0.0};
  for (size_t n = 0; n < f.size(); ++n) {
    if (int(n) == reset) phi = 0.0;
    c.phases[n] = phi;
    phi = std::fma(double(f[n]), kPhaseStep, phi);
  }
  c.last = phi;
  return c;
}

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// Compares the chain in its three forms (the phases, their floats, only
// their finiteness) with the serial one; reports the first difference.
::testing::AssertionResult same_chain(double phi, const std::vector<float>& f, int reset) {
  const Chain want = serial(phi, f, reset);
  const int count = int(f.size());
  std::vector<double> got(f.size());
  std::vector<float> floats(f.size());
  bool finite = false;
  const double last[] = {phase_chain(phi, f.data(), count, reset, got.data()),
                         phase_chain(phi, f.data(), count, reset, floats.data()),
                         phase_chain_finite(phi, f.data(), count, reset, &finite)};
  bool want_finite = true;
  for (size_t n = 0; n < f.size(); ++n) {
    if (bits(got[n]) != bits(want.phases[n]))
      return ::testing::AssertionFailure()
             << "frame " << n << ": " << std::hexfloat << got[n] << ", serial " << want.phases[n];
    if (std::bit_cast<uint32_t>(floats[n]) != std::bit_cast<uint32_t>(float(want.phases[n])))
      return ::testing::AssertionFailure() << "float of frame " << n << ": " << std::hexfloat
                                           << floats[n] << ", serial " << want.phases[n];
    want_finite &= std::isfinite(want.phases[n]);
  }
  for (double x : last)
    if (bits(x) != bits(want.last))
      return ::testing::AssertionFailure()
             << "final phase " << std::hexfloat << x << ", serial " << want.last;
  if (finite != want_finite) return ::testing::AssertionFailure() << "finite " << finite;
  return ::testing::AssertionSuccess();
}

std::vector<float> steady(float f, int count = kTick) { return std::vector<float>(count, f); }

// One step's increment on the grid of the binade of phi (phi in its binade
// and the step staying there).
double increment_at(double phi, float f) { return std::fma(double(f), kPhaseStep, phi) - phi; }

// A falling increment near f whose step onto 512 from above misses it: the
// exact sum lies more than a quarter of the ulp of [512, 1024) below 512, so
// the finer grid below rounds it to 512 - ulp/2 where the closed form would
// give 512.
float edge_trap(float f) {
  for (;; f = std::nextafter(f, 0.0f)) {
    const double step = increment_at(768.0, -f);
    if (std::fma(double(-f), kPhaseStep, 512.0 - step) != 512.0) return f;
  }
}

TEST(PhaseChain, MatchesTheSerialChain) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float finf = std::numeric_limits<float>::infinity();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const float fmax = std::numeric_limits<float>::max();
  const float fsub = std::numeric_limits<float>::denorm_min();
  const double dsub = std::numeric_limits<double>::denorm_min();
  const double dmax = std::numeric_limits<double>::max();

  // A phase 100 steps of 440 Hz below 1024, so that the chain lands on the
  // binade's upper edge exactly; and 100 steps above 512, falling onto the
  // lower edge.
  const double up = increment_at(768.0, 440.0f);
  const double down = increment_at(768.0, -440.0f);
  const float trap = edge_trap(440.0f);
  const double trap_step = increment_at(768.0, -trap);
  // f = 1024 puts every step of a phase in [2, 4) on a tie (the product's
  // lowest bit is half that binade's ulp); 2 + ulp is an odd start.
  const double odd = 2.0 + 0x1p-51;

  struct Case {
    const char* name;
    double phi;
    std::vector<float> f;
    int reset;
  };
  std::vector<Case> cases = {
      {"440 Hz at a large phase", 123456.789, steady(440.0f), -1},
      {"440 Hz from a small phase, through many binades", 1e-3, steady(440.0f), -1},
      {"reset in the middle", 5000.3, steady(440.0f), 300},
      {"reset on the first frame", 5000.3, steady(440.0f), 0},
      {"reset on the last frame", 5000.3, steady(440.0f), kTick - 1},
      {"falling through zero", 0.3, steady(-440.0f), -1},
      {"rising through zero", -0.3, steady(1000.0f), -1},
      {"negative phase, falling", -7777.7, steady(-261.6f), -1},
      {"ties from an odd phase", odd, steady(1024.0f, 12), -1},
      {"ties from an odd phase, longer", odd, steady(1024.0f, 40), -1},
      {"ties from an even phase", 2.0, steady(1024.0f, 40), -1},
      {"ties, negative", -odd, steady(-1024.0f, 40), -1},
      {"ties, falling magnitude", -3.9, steady(1024.0f, 40), -1},
      {"ties at 4 kHz", 8.0 + 0x1p-49, steady(4096.0f, 60), -1},
      {"zero increment at zero", 0.0, steady(0.0f), -1},
      {"-0 increment at -0", -0.0, steady(-0.0f), -1},
      {"+0 increment at -0", -0.0, steady(0.0f), -1},
      {"zero increment", 3.25, steady(0.0f), -1},
      {"subnormal increment at 1", 1.0, steady(fsub), -1},
      {"subnormal increment at a tiny phase", 1e-47, steady(fsub), -1},
      {"subnormal increment, negative", -1e-47, steady(-fsub), -1},
      {"subnormal phase", dsub, steady(fsub), -1},
      {"subnormal phase, zero increment", -dsub, steady(0.0f), -1},
      {"huge increment from zero", 0.0, steady(fmax), -1},
      {"huge increment, huge phase", dmax, steady(fmax), -1},
      {"overflow to infinity", dmax, steady(fmax), -1},
      {"infinite phase", inf, steady(440.0f), -1},
      {"NaN phase", nan, steady(440.0f), 200},
      {"infinite increment", 1.0, steady(finf), -1},
      {"infinite increment against the phase", -inf, steady(finf), -1},
      {"NaN increment, reset", 1.0, steady(fnan), 100},
  };
  // The edges at every position within a block of frames.
  for (int steps = 100; steps < 108; ++steps) {
    const double d = steps;
    cases.push_back({"onto the upper edge", 1024.0 - d * up, steady(440.0f), -1});
    cases.push_back({"onto the lower edge", 512.0 - d * down, steady(-440.0f), -1});
    cases.push_back({"negative, onto the edge", -(512.0 - d * down), steady(440.0f), -1});
    cases.push_back({"falling past the lower edge", 512.0 - d * trap_step, steady(-trap), -1});
    cases.push_back(
        {"negative, rising past the edge", -(512.0 - d * trap_step), steady(trap), -1});
  }
  for (const Case& c : cases) EXPECT_TRUE(same_chain(c.phi, c.f, c.reset)) << c.name;

  // The tie cases do tie: the first step from the odd phase differs from
  // the later ones.
  const double p1 = std::fma(1024.0, kPhaseStep, odd);
  const double p2 = std::fma(1024.0, kPhaseStep, p1);
  EXPECT_NE(p1 - odd, p2 - p1);
}

// Increments in runs: a vibrato rate steps, a note changes, a slot moves
// every frame; runs shorter and longer than the closed form's minimum.
TEST(PhaseChain, RunsOfIncrements) {
  std::vector<float> notes(kTick);
  for (int n = 0; n < kTick; ++n) notes[n] = n < 400 ? 220.0f : 329.63f;
  std::vector<float> sweep(kTick);
  for (int n = 0; n < kTick; ++n) sweep[n] = 100.0f + 0.5f * float(n);
  std::vector<float> short_runs(kTick);
  for (int n = 0; n < kTick; ++n) short_runs[n] = float((n / 7) % 3) * 50.0f - 60.0f;
  std::vector<float> sign_flips(kTick);
  for (int n = 0; n < kTick; ++n) sign_flips[n] = (n / 40) % 2 ? -3000.0f : 3000.0f;
  std::vector<float> mostly_steady = steady(1.0f / 16);
  mostly_steady[17] = 2.0f;
  mostly_steady[kTick - 2] = 0.0f;

  struct Case {
    const char* name;
    std::vector<float>* f;
    double phi;
    int reset;
  };
  const Case cases[] = {
      {"note change", &notes, 5e4, -1},
      {"note change, reset at the change", &notes, 5e4, 400},
      {"sweep", &sweep, 0.0, -1},
      {"short runs through zero", &short_runs, 0.1, -1},
      {"sign flips", &sign_flips, -0.05, 10},
      {"two odd frames", &mostly_steady, 0.25, -1},
  };
  for (const Case& c : cases) EXPECT_TRUE(same_chain(c.phi, *c.f, c.reset)) << c.name;
}

// Random phases over many binades and both signs, increments from subnormal
// to huge in random runs, resets anywhere.
TEST(PhaseChain, RandomRuns) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto sign = [&] { return rng() & 1 ? -1.0 : 1.0; };
  auto increment = [&]() -> float {
    switch (rng() % 8) {
      case 0: return 0.0f;
      case 1: return float(sign()) * std::numeric_limits<float>::denorm_min() * float(1 + rng() % 50);
      case 2: return float(sign() * std::ldexp(1.0, int(rng() % 40) - 10));  // ties
      case 3: return float(sign() * std::exp2(unit(rng) * 250.0 - 125.0));
      default: return float(sign() * std::exp2(unit(rng) * 16.0 - 4.0));  // audio rates
    }
  };
  for (int i = 0; i < 3000; ++i) {
    double phi = sign() * std::exp2(unit(rng) * 80.0 - 40.0);
    if (rng() % 4 == 0) {  // on or next to a binade edge
      phi = sign() * std::ldexp(1.0, int(rng() % 60) - 30);
      phi = std::nextafter(phi, rng() & 1 ? 0.0 : 2 * phi);
    }
    std::vector<float> f(kTick);
    for (int n = 0; n < kTick;) {
      const float v = increment();
      const int run = rng() % 3 == 0 ? 1 + int(rng() % 20) : 1 + int(rng() % kTick);
      for (int k = 0; k < run && n < kTick; ++k) f[n++] = v;
    }
    const int reset = rng() % 3 == 0 ? int(rng() % kTick) : -1;
    ASSERT_TRUE(same_chain(phi, f, reset)) << "case " << i << " from " << std::hexfloat << phi;
  }
}

}  // namespace
