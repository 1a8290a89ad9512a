// The delay's vector forms, all in one place: each takes the first frames of
// one of the fast path's loops several at a time, with the exact vector form
// of every scalar step, and returns the frame from which the scalar loop goes
// on. A build without the vector unit takes none of them: each returns where
// it started.
#pragma once

#include "arith/isa.h"

#include <cstddef>
#include <cstdint>

#include "arith/shared.h"
#include "arith/simd.h"
#include "engine/slots.h"

namespace fx {
FX_ISA_BEGIN
namespace vector {

#if FX_SIMD

// y = clamp_full_scale(g * past + x), eight frames at a time (see feed).
inline int feed(float* __restrict y, const uint8_t* __restrict past, const float* __restrict x,
                const float* __restrict g, int count, uint8_t* __restrict also) {
  int i = 0;
  const __m256 lo = _mm256_set1_ps(-32767.0f), hi = _mm256_set1_ps(32767.0f);
  for (; i + 8 <= count; i += 8) {
    const __m256 p = _mm256_loadu_ps(reinterpret_cast<const float*>(past + size_t(i) * 4));
    const __m256 v =
        simd::clamp(_mm256_fmadd_ps(_mm256_loadu_ps(g + i), p, _mm256_loadu_ps(x + i)), lo, hi);
    _mm256_storeu_ps(y + i, v);
    if (also) _mm256_storeu_ps(reinterpret_cast<float*>(also + size_t(i) * 4), v);
  }
  return i;
}

// Interleaved samples apart by channel, four frames per step: the left
// samples to the low half, the right ones to the high half, each widened.
inline int split_frames(const int16_t* samples, float* left, float* right, int frames) {
  int n = 0;
  const __m128i pick = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  for (; n + 4 <= frames; n += 4) {
    const __m128i v = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * n)), pick);
    _mm_storeu_ps(left + n, _mm_cvtepi32_ps(_mm_cvtepi16_epi32(v)));
    _mm_storeu_ps(right + n, _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(v, v))));
  }
  return n;
}

// Both channels' clipped outputs into the samples, four frames per step.
inline int store_frames(int16_t* samples, const float* left, const float* right, int frames) {
  int n = 0;
  for (; n + 4 <= frames; n += 4) {
    const __m128i l = _mm_cvttps_epi32(_mm_loadu_ps(left + n));
    const __m128i r = _mm_cvttps_epi32(_mm_loadu_ps(right + n));
    // In range, so the saturating pack keeps every value.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 2 * n),
                     _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
  }
  return n;
}

#else

inline int feed(float*, const uint8_t*, const float*, const float*, int, uint8_t*) { return 0; }
inline int split_frames(const int16_t*, float*, float*, int) { return 0; }
inline int store_frames(int16_t*, const float*, const float*, int) { return 0; }

#endif

}  // namespace vector
FX_ISA_END
}  // namespace fx
