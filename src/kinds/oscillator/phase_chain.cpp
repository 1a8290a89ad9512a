// The oscillator's phase chains, in a closed form wherever it is exact and
// the serial fused steps elsewhere.
#include "arith/bit_cast.h"
#include "kinds/oscillator/phase_chain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "arith/fused.h"
#include "arith/simd.h"
#include "engine/slots.h"

namespace fx {
FX_ISA_BEGIN
namespace {

// The phase chains in closed form. With the increment f fixed, one step is
// phi' = RN(phi + p), p = f * kPhaseStep exactly (the fused step rounds once).
// Take phi in the binade [2^e, 2^(e+1)) (negative phases mirror it: rounding
// to nearest even is symmetric), so phi = K u with u its ulp and K an integer.
// - If phi' lands in [2^e, 2^(e+1)) too, phi' is phi + p rounded to the grid
//   of multiples of u, ties to even K: the doubles there are that grid, and
//   an exact sum a little below 2^e that still rounds to 2^e is within u/4
//   of it, so the u grid gives 2^e as well.
// - On that grid, rounding K + p/u is K + round(p/u) when p/u is no half
//   integer: one increment D for every frame. When it is (a tie), the result
//   is the even one of K + m, K + m + 1: the phase after a tie is even, and
//   from an even phase the even neighbour is always K + (the even of m and
//   m + 1). So once three phases phi, b, c lie in one binade, every step
//   from b on adds D = c - b (exact: same binade, a multiple of u below 2^e).
// - b + j D is then exact while it stays in the binade (an integer below
//   2^52 times u), and it is the chain's phase if it lies strictly inside
//   (2^e, 2^(e+1)): the grid value c, c - u/2 <= the exact sum <= c + u/2,
//   keeps the sum inside [2^e, 2^(e+1)], where the first point holds. At the
//   edges the rounding changes (2^e itself can come from a sum the finer
//   grid below rounds elsewhere), so there the serial steps take over. A
//   computed b + j D outside the open binade is outside in truth too: both
//   edges, and their distances from b, are doubles, and rounding is
//   monotone.
// - A step that returns its phase bit for bit returns it forever (the same
//   operands give the same result): zero increments, phases too large to
//   move, infinities and NaN. Zero and subnormal phases, and the top binade
//   (where an overflow rounds to infinity), stay serial.

// Where a chain's phases go: the doubles, their floats, or only whether all
// are finite.
struct DoubleSink {
  double* out;
  void put(int n, double x) { out[n] = x; }
  void fill(int from, int to, double x) { std::fill(out + from, out + to, x); }
#if FX_SIMD
  void put4(int n, __m256d x) { _mm256_storeu_pd(out + n, x); }
#endif
};
struct FloatSink {
  float* out;
  void put(int n, double x) { out[n] = float(x); }
  void fill(int from, int to, double x) { std::fill(out + from, out + to, float(x)); }
#if FX_SIMD
  void put4(int n, __m256d x) { _mm_storeu_ps(out + n, _mm256_cvtpd_ps(x)); }
#endif
};
struct FiniteSink {
  bool finite = true;
  void put(int, double x) { finite &= std::isfinite(x); }
  void fill(int from, int to, double x) { finite &= from >= to || std::isfinite(x); }
#if FX_SIMD
  void put4(int, __m256d) {}  // strictly inside a binade below the top: finite
#endif
};

// The phases b + j D of frames i + j, j = 1, 2, ... up to frame last, as far
// as they lie strictly between lo and hi (the binade's edges). The computed
// b + j D is monotone in j (each rounding is) and moves away from b (or
// stays at it), so the multipliers inside are a prefix: the last one tells,
// or a bisection finds its end. Those of frames below count go to the sink.
// Returns the last frame whose phase is known, that phase in phase.
template <class Sink>
int closed_run(double b, double D, double lo, double hi, int i, int last, int count, Sink& out,
               double& phase) {
  auto at = [&](int j) { return b + double(j) * D; };
  auto inside = [&](int j) {
    const double c = at(j);
    return c > lo && c < hi;
  };
  int steps = last - i;
  if (!inside(steps)) {
    int good = 0;  // b itself
    while (steps - good > 1) {
      const int mid = (good + steps) / 2;
      (inside(mid) ? good : steps) = mid;
    }
    steps = good;
  }
  const int stop = std::min(i + steps, count - 1);  // last frame stored
  int k = i + 1;
#if FX_SIMD
  // Eight frames at a time, the vector form of at(); the multipliers come
  // from integers, so that no lane waits on the one before.
  const __m256d bv = _mm256_set1_pd(b), dv = _mm256_set1_pd(D);
  __m128i j = _mm_setr_epi32(1, 2, 3, 4);
  const __m128i four = _mm_set1_epi32(4), eight = _mm_set1_epi32(8);
  for (; k + 7 <= stop; k += 8) {
    out.put4(k, _mm256_add_pd(bv, _mm256_mul_pd(_mm256_cvtepi32_pd(j), dv)));
    out.put4(k + 4,
             _mm256_add_pd(bv, _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_add_epi32(j, four)), dv)));
    j = _mm_add_epi32(j, eight);
  }
#endif
  for (; k <= stop; ++k) out.put(k, at(k - i));
  phase = at(steps);  // b for steps 0: b is not zero
  return i + steps;
}

template <class Sink>
double run_chain(double phi, const float* f, int count, int reset_frame, Sink& out) {
  // A closed form pays for its set-up (two steps, a scan) over kMinRun
  // frames; it is tried once an increment has held for kHeld frames, so that
  // increments moving every frame cost the plain serial loop only.
  constexpr int kMinRun = 16, kHeld = 4;
  int n = 0;
  while (n < count) {
    uint32_t last_bits = ~fx::bit_cast<uint32_t>(f[n]);
    int held = 0;
    for (; n < count; ++n) {
      if (n == reset_frame) phi = 0.0;
      const uint32_t fb = fx::bit_cast<uint32_t>(f[n]);
      held = fb == last_bits ? held + 1 : 0;
      last_bits = fb;
      if (held >= kHeld) break;
      out.put(n, phi);
      phi = fma_exact(double(f[n]), kPhaseStep, phi);
    }
    if (n == count) break;
    // Frame n has its phase (any restart done); frames [n, end) add one step.
    const int stop = reset_frame > n && reset_frame < count ? reset_frame : count;
    const int end = first_other_bits(f, n + 1, stop, fx::bit_cast<uint32_t>(f[n]));
    const double step = double(f[n]);
    while (end - n >= kMinRun) {
      out.put(n, phi);
      const double b = fma_exact(step, kPhaseStep, phi);
      if (fx::bit_cast<uint64_t>(b) == fx::bit_cast<uint64_t>(phi)) {
        out.fill(n + 1, end, phi);
        n = end;
        break;
      }
      const double c = fma_exact(step, kPhaseStep, b);
      const uint64_t top = fx::bit_cast<uint64_t>(phi) >> 52;  // sign and exponent
      const uint64_t exponent = top & 0x7ff;
      if (exponent == 0 || exponent >= 0x7fe || fx::bit_cast<uint64_t>(b) >> 52 != top ||
          fx::bit_cast<uint64_t>(c) >> 52 != top) {
        phi = b;
        ++n;
        continue;
      }
      out.put(n + 1, b);
      const double e0 = fx::bit_cast<double>(top << 52);        // +-2^e
      const double e1 = fx::bit_cast<double>((top + 1) << 52);  // +-2^(e+1)
      n = closed_run(b, c - b, std::min(e0, e1), std::max(e0, e1), n + 1, end, count, out, phi);
    }
    for (; n < end; ++n) {
      out.put(n, phi);
      phi = fma_exact(step, kPhaseStep, phi);
    }
  }
  return phi;
}

}  // namespace

double phase_chain(double phi, const float* f, int count, int reset_frame, double* out) {
  DoubleSink sink{out};
  return run_chain(phi, f, count, reset_frame, sink);
}

double phase_chain(double phi, const float* f, int count, int reset_frame, float* out) {
  FloatSink sink{out};
  return run_chain(phi, f, count, reset_frame, sink);
}

double phase_chain_finite(double phi, const float* f, int count, int reset_frame, bool* finite) {
  FiniteSink sink;
  phi = run_chain(phi, f, count, reset_frame, sink);
  *finite = sink.finite;
  return phi;
}

FX_ISA_END
}  // namespace fx
