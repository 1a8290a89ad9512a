// Eight samples at a time for the per-sample loops of the devices. Each
// operation is the exact vector form of the scalar rule it names (the store
// rule, the clamp with its NaN order, lerp's two fused steps), so a loop
// gives the same bits in either form. Only built with AVX; callers keep the
// scalar loop for other builds.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && defined(__AVX__) && defined(__FMA__)
#define FX_SIMD 1
#include <immintrin.h>

#include "arith/isa.h"

namespace fx {
FX_ISA_BEGIN
namespace simd {

// Eight 16-bit values, widened to float.
inline __m256 widen(__m128i v) {
  const __m128i lo = _mm_cvtepi16_epi32(v);
  const __m128i hi = _mm_cvtepi16_epi32(_mm_unpackhi_epi64(v, v));
  return _mm256_cvtepi32_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
}

// Eight 16-bit samples from memory, widened to float.
inline __m256 load_samples(const int16_t* p) {
  return widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The truncation of the store rule: NaN, infinities and values outside the
// 32-bit range give -2^31, as the scalar conversion does.
inline __m256i trunc_i32(__m256 x) { return _mm256_cvttps_epi32(x); }

// The low 16 bits of eight 32-bit values.
inline __m128i low16(__m256i v) {
  const __m128i pick = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i lo = _mm_shuffle_epi8(_mm256_castsi256_si128(v), pick);
  const __m128i hi = _mm_shuffle_epi8(_mm256_extractf128_si256(v, 1), pick);
  return _mm_unpacklo_epi64(lo, hi);
}

// store_sample on eight floats.
inline void store_samples(int16_t* p, __m256 x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), low16(trunc_i32(x)));
}

// store_sample, then back to float: what a sample becomes once stored.
#if defined(__AVX2__)
// The low 16 bits shifted to the top and back carry their own sign: no
// shuffles.
inline __m256i sign_low16(__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }
inline __m256 as_stored(__m256 x) { return _mm256_cvtepi32_ps(sign_low16(trunc_i32(x))); }

// Eight stereo frames with the channels apart (left and right floats, frame
// by frame) to and from their interleaved 16-bit samples. Each frame is one
// 32-bit lane, left in the low half, so the channels come apart and back
// together by shifts and masks.
inline void load_frames(const int16_t* p, __m256& left, __m256& right) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  left = _mm256_cvtepi32_ps(sign_low16(v));
  right = _mm256_cvtepi32_ps(_mm256_srai_epi32(v, 16));
}
// store_sample on each channel's eight values.
inline void store_frames(int16_t* p, __m256 left, __m256 right) {
  const __m256i l = _mm256_and_si256(trunc_i32(left), _mm256_set1_epi32(0xffff));
  const __m256i r = _mm256_slli_epi32(trunc_i32(right), 16);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_or_si256(l, r));
}
#else
inline __m256 as_stored(__m256 x) { return widen(low16(trunc_i32(x))); }
#endif

// All ones in the lanes that hold an infinity or a NaN.
inline __m256 not_finite(__m256 x) {
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
  return _mm256_cmp_ps(magnitude, _mm256_set1_ps(0x1.fffffep127f), _CMP_NLE_UQ);
}

// clamp_float: max(x, lo) keeps lo for a NaN x, then min(hi, m).
inline __m256 clamp(__m256 x, __m256 lo, __m256 hi) {
  return _mm256_min_ps(hi, _mm256_max_ps(x, lo));
}

// lerp(a, b, t) = fma(t, b, fma(-t, a, a)).
inline __m256 lerp(__m256 a, __m256 b, __m256 t) {
  return _mm256_fmadd_ps(t, b, _mm256_fnmadd_ps(t, a, a));
}

// Four per-frame values spread over the two channels of four frames.
inline __m256 per_frame(const float* m) {
  const __m128 v = _mm_loadu_ps(m);
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_unpacklo_ps(v, v)),
                              _mm_unpackhi_ps(v, v), 1);
}

}  // namespace simd
FX_ISA_END
}  // namespace fx
#endif
