// tanh(u) * k rounded to float, with a short dependency chain: the soft
// shaping curve sits inside filter feedback loops, where each frame waits
// for the previous frame's curve value, so latency rather than throughput
// sets the cost. Same contract as tanh_times (exactly the library
// expression's float), by the same rounding test; what the test cannot
// decide goes to tanh_times.
//
// |u| is split as c + d with c = i/16 the nearest sixteenth and |d| <= 1/32,
// and tanh(c + d) is the Taylor polynomial of degree 10 around c, evaluated
// by Estrin's scheme (four multiplications deep instead of ten). The
// coefficients follow from f' = 1 - f^2: a1 = 1 - a0^2 and
// (k+1) a(k+1) = -sum(a(i) a(k-i)), in extended precision from a0 = tanh c.
// tanh has its nearest poles at +-i pi/2; on the circle of radius 1.4
// around c it stays below 7 in magnitude, so Cauchy's estimate bounds the
// remainder by 7 (1/(32 * 1.4))^11 < 2^-57 absolute: under 2^-52 relative to
// tanh |u| >= tanh(1/32) on every interval but the first, and on the first
// (c = 0, the odd series) under 2^-52 relative to |u| as well. The
// roundings of the evaluation add a few 2^-53: far inside the test's 2^-44.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "devices/exp_exact.h"

namespace fx {

namespace tanh_short_detail {

constexpr int kDegree = 10;
constexpr int kIntervals = 154;  // c = 0 .. 9.5625
constexpr float kLimit = 9.5f + 1.0f / 32.0f;

struct Table {
  double a[kIntervals][kDegree + 1];
};

inline Table build(long double scale) {
  Table t{};
  for (int i = 0; i < kIntervals; ++i) {
    long double a[kDegree + 1];
    a[0] = std::tanh((long double)i / 16.0L);
    a[1] = 1.0L - a[0] * a[0];
    for (int k = 1; k < kDegree; ++k) {
      long double s = 0.0L;
      for (int j = 0; j <= k; ++j) s += a[j] * a[k - j];
      a[k + 1] = -s / (long double)(k + 1);
    }
    for (int k = 0; k <= kDegree; ++k) t.a[i][k] = double(a[k] * scale);
  }
  return t;
}

inline const Table& table() {
  static const Table t = build(1.0L);
  return t;
}

// The same polynomials times full scale, for the soft curve: its product
// with 32767 then costs no step of the chain (each coefficient rounds once
// more, by 2^-53 relative).
constexpr double kFullScale = 32767.0;
inline const Table& full_scale_table() {
  static const Table t = build(kFullScale);
  return t;
}

// What the short form cannot decide, out of the loop's way.
[[gnu::cold, gnu::noinline]] inline float general(float u, double k) { return tanh_times(u, k); }

}  // namespace tanh_short_detail

#if defined(__FMA__)

[[gnu::always_inline]] inline float tanh_times_short(float u, double k) {
  using namespace tanh_short_detail;
  const float a = std::fabs(u);
  // NaN fails the test and goes to the general path too.
  if (!(a < kLimit)) [[unlikely]]
    return general(u, k);
  // i = a * 16 rounded to an integer (0 .. 153) by the float addition, read
  // from the sum's low mantissa bits; d = a - i/16 is exact in float.
  const float shifted = std::fma(a, 16.0f, 0x1.8p23f);  // a * 16 is exact
  const int i = int(std::bit_cast<uint32_t>(shifted) & 0xffu);
  const float d = std::fma(shifted - 0x1.8p23f, -0.0625f, a);
  const bool full_scale = k == kFullScale;
  const double* c = (full_scale ? full_scale_table() : table()).a[i];
  const double d2 = double(d) * double(d);
  const double d4 = d2 * d2;
  const double d8 = d4 * d4;
  const double q0 = std::fma(c[1], d, c[0]);
  const double q1 = std::fma(c[3], d, c[2]);
  const double q2 = std::fma(c[5], d, c[4]);
  const double q3 = std::fma(c[7], d, c[6]);
  const double q4 = std::fma(c[9], d, c[8]);
  const double r0 = std::fma(q1, d2, q0);
  const double r1 = std::fma(q3, d2, q2);
  const double r2 = std::fma(c[10], d2, q4);
  const double s0 = std::fma(r1, d4, r0);
  const double t = std::fma(r2, d8, s0);
  // The rounding test of rounds_alike, with the result taken from z itself
  // (the same float when the test passes) so that it waits on no more steps.
  const double z = full_scale ? std::copysign(t, double(u)) : std::copysign(t, double(u)) * k;
  const double m = std::fabs(z) * 0x1p-44;
  if (float(z - m) == float(z + m)) [[likely]]
    return float(z);
  return general(u, k);
}

#else

inline float tanh_times_short(float u, double k) { return tanh_times(u, k); }

#endif

}  // namespace fx
