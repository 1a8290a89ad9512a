// The filter's vector forms, all in one place: each takes the first frames
// of one of the fast path's loops several at a time, with the exact vector
// form of every scalar step, and returns the frame from which the scalar loop
// goes on. A build without the vector unit takes none of them: each returns
// where it started and sets nothing.
#pragma once

#include "arith/isa.h"

#include <bit>
#include <cstdint>

#include "arith/shared.h"
#include "arith/simd.h"
#include "engine/slots.h"

namespace fx {
FX_ISA_BEGIN
namespace vector {

#if FX_SIMD

// From frame 1 of `frames`, four at a time: the frames whose (f, g, bw)
// differ bit for bit from the previous frame's, appended to starts (m of
// them so far).
inline int changed_frames(const float* fp, const float* gp, const float* bw, int frames,
                          int16_t* starts, int& m) {
  int n = 1;
  for (; n + 4 <= frames; n += 4) {
    auto same = [&](const float* v) {
      return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + n)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + n - 1)));
    };
    const __m128i eq = _mm_and_si128(_mm_and_si128(same(fp), same(gp)), same(bw));
    uint32_t diff = ~uint32_t(_mm_movemask_ps(_mm_castsi128_ps(eq))) & 0xfu;
    for (; diff; diff &= diff - 1) starts[m++] = int16_t(n + std::countr_zero(diff));
  }
  return n;
}

#else

inline int changed_frames(const float*, const float*, const float*, int, int16_t*, int&) {
  return 1;
}

#endif

#if FX_SIMD && defined(__AVX2__)

// The driven inputs buf * (d + 1) of `frames` frames, apart by channel,
// eight frames at a time; sets `same` to whether the channels' inputs are
// the same bits.
inline int drive_inputs(const int16_t* buf, const float* d, int frames, float* left_out,
                        float* right_out, bool& same_inputs) {
  int n = 0;
  __m256i same = _mm256_set1_epi32(-1);
  for (; n + 8 <= frames; n += 8) {
    __m256 left, right;
    simd::load_frames(buf + 2 * n, left, right);
    const __m256 m = _mm256_add_ps(_mm256_loadu_ps(d + n), _mm256_set1_ps(1.0f));
    const __m256 l = _mm256_mul_ps(left, m), rr = _mm256_mul_ps(right, m);
    _mm256_storeu_ps(left_out + n, l);
    _mm256_storeu_ps(right_out + n, rr);
    same = _mm256_and_si256(same, _mm256_cmpeq_epi32(_mm256_castps_si256(l), _mm256_castps_si256(rr)));
  }
  same_inputs = _mm256_movemask_epi8(same) == -1;
  return n;
}

// The stored wet outputs blended with the dry frames in place, eight frames
// at a time (the outputs are apart by channel already).
inline int blend_dry(int16_t* buf, const float* dry_mix, const float* wet_l, const float* wet_r,
                     int frames) {
  int first = 0;
  for (; first + 8 <= frames; first += 8) {
    int16_t* out = buf + 2 * first;
    __m256 dry_left, dry_right;
    simd::load_frames(out, dry_left, dry_right);
    const __m256 m = _mm256_loadu_ps(dry_mix + first);
    const __m256 wet_left = simd::as_stored(_mm256_loadu_ps(wet_l + first));
    const __m256 wet_right = simd::as_stored(_mm256_loadu_ps(wet_r + first));
    simd::store_frames(out, simd::lerp(wet_left, dry_left, m), simd::lerp(wet_right, dry_right, m));
  }
  return first;
}

#elif FX_SIMD

inline int drive_inputs(const int16_t*, const float*, int, float*, float*, bool&) { return 0; }

// The same four frames at a time, the channels interleaved as the samples
// lie.
inline int blend_dry(int16_t* buf, const float* dry_mix, const float* wet_l, const float* wet_r,
                     int frames) {
  int first = 0;
  for (; first + 4 <= frames; first += 4) {
    const __m128 l = _mm_loadu_ps(wet_l + first);
    const __m128 rr = _mm_loadu_ps(wet_r + first);
    const __m256 wet_raw = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_unpacklo_ps(l, rr)),
                                                _mm_unpackhi_ps(l, rr), 1);
    int16_t* out = buf + 2 * first;
    const __m256 mixed = simd::lerp(simd::as_stored(wet_raw), simd::load_samples(out),
                                    simd::per_frame(dry_mix + first));
    simd::store_samples(out, mixed);
  }
  return first;
}

#else

inline int drive_inputs(const int16_t*, const float*, int, float*, float*, bool&) { return 0; }
inline int blend_dry(int16_t*, const float*, const float*, const float*, int) { return 0; }

#endif

}  // namespace vector
FX_ISA_END
}  // namespace fx
