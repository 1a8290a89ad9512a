// The mixer's vector forms, all in one place: each takes the first frames of
// one of the fast path's loops four at a time, with the exact vector form of
// every scalar step, and returns the frame from which the scalar loop goes
// on. A build without the vector unit takes none of them: each returns 0 and
// writes nothing.
#pragma once

#include "arith/isa.h"

#include <algorithm>
#include <cstdint>

#include "arith/simd.h"
#include "engine/slots.h"

namespace fx {
FX_ISA_BEGIN
namespace vector {

#if FX_SIMD

// One track's first `count` frames: the largest magnitudes of each channel
// into max_left and max_right and, when the track is live, its samples into
// the interleaved mix (32-byte aligned). The products are the scalar ones
// lane by lane (left * g and rg * right, then one fused step each).
inline int add_track(const int16_t* in, int count, float g, float rg, float h, bool live,
                     float* mix, int32_t& max_left, int32_t& max_right) {
  int i0 = 0;
  const __m256 gains = _mm256_setr_ps(g, rg, g, rg, g, rg, g, rg);
  const __m256 hv = _mm256_set1_ps(h);
  __m128i peak = _mm_setzero_si128();  // left, right, left, right
  for (; i0 + 4 <= count; i0 += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i0));
    const __m128i lo = _mm_cvtepi16_epi32(v), hi = _mm_cvtepi16_epi32(_mm_unpackhi_epi64(v, v));
    peak = _mm_max_epi32(peak, _mm_max_epi32(_mm_abs_epi32(lo), _mm_abs_epi32(hi)));
    if (live) {
      const __m256 x =
          _mm256_cvtepi32_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
      float* m = mix + 2 * i0;
      _mm256_store_ps(m, _mm256_fmadd_ps(_mm256_mul_ps(x, gains), hv, _mm256_load_ps(m)));
    }
  }
  alignas(16) int32_t p[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(p), peak);
  max_left = std::max({max_left, p[0], p[2]});
  max_right = std::max({max_right, p[1], p[3]});
  return i0;
}

// The mix times the master gain, clamped to full scale, into the song's
// samples, with the output sums taken frame by frame in order.
inline int write_out(const float* mix, float gain, int16_t* out, float& sum_left,
                     float& sum_right) {
  int i0 = 0;
  const __m256 gv = _mm256_set1_ps(gain);
  const __m256 lo = _mm256_set1_ps(-32767.0f), hi = _mm256_set1_ps(32767.0f);
  alignas(32) float o[8];
  for (; i0 + 4 <= kFrames; i0 += 4) {
    const __m256 v = simd::clamp(_mm256_mul_ps(_mm256_load_ps(mix + 2 * i0), gv), lo, hi);
    simd::store_samples(out + 2 * i0, v);
    _mm256_store_ps(o, v);
    for (int j = 0; j < 4; ++j) {
      sum_left = sum_left + o[2 * j];
      sum_right = sum_right + o[2 * j + 1];
    }
  }
  return i0;
}

#else

inline int add_track(const int16_t*, int, float, float, float, bool, float*, int32_t&, int32_t&) {
  return 0;
}
inline int write_out(const float*, float, int16_t*, float&, float&) { return 0; }

#endif

}  // namespace vector
FX_ISA_END
}  // namespace fx
