// The envelope's vector forms, all in one place: each takes the first frames
// (or chains) of one of the fast path's loops eight at a time, with the exact
// vector form of every scalar step, and returns where the scalar loop goes
// on. A build without the vector unit takes none of them: each returns where
// it started and writes nothing.
#pragma once

#include "arith/isa.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "arith/bit_cast.h"
#include "engine/envelope_jobs.h"
#include "arith/shared.h"
#include "arith/simd.h"
#include "engine/slots.h"

namespace fx {
FX_ISA_BEGIN
namespace vector {

#if FX_SIMD

// From frame `end`, while all of eight consecutive times stay in the run of
// the time x (see curve_values): the run's end so far.
inline int run_end(const float* xs, int end, int count, float x, float upper, float t0, bool last,
                   bool before_first) {
  const __m256 vx = _mm256_set1_ps(x), vu = _mm256_set1_ps(upper), vt = _mm256_set1_ps(t0);
  while (end + 8 <= count) {
    const __m256 y = _mm256_loadu_ps(xs + end);
    __m256 in = _mm256_cmp_ps(y, vx, _CMP_GE_OQ);
    if (!last) in = _mm256_and_ps(in, _mm256_cmp_ps(y, vu, _CMP_LE_OQ));
    if (before_first) in = _mm256_and_ps(in, _mm256_cmp_ps(y, vt, _CMP_LT_OQ));
    const int mask = _mm256_movemask_ps(in);
    if (mask != 0xff) {
      end += __builtin_ctz(~unsigned(mask));
      break;
    }
    end += 8;
  }
  return end;
}

// The run's values between breakpoints p0 and p1 from frame k to end.
inline int run_values(const float* xs, float* v, int k, int end, const Breakpoint& p0,
                      const Breakpoint& p1, float span) {
  const __m256 a = _mm256_set1_ps(p0.value), b = _mm256_set1_ps(p1.value);
  const __m256 t0v = _mm256_set1_ps(p0.time), sv = _mm256_set1_ps(span);
  for (; k + 8 <= end; k += 8) {
    const __m256 t = _mm256_div_ps(_mm256_sub_ps(_mm256_loadu_ps(xs + k), t0v), sv);
    _mm256_storeu_ps(v + k, simd::lerp(a, b, t));
  }
  return k;
}

// The note-relative times tw - te from frame k while the wrapped times
// neither fall nor reach `limit`; times written past the run's end are
// written again by the frames that follow.
inline int note_run_times(const float* tws, float* xs, int k, int count, float limit, float te) {
  const __m256 vl = _mm256_set1_ps(limit), vte = _mm256_set1_ps(te);
  while (k + 8 <= count) {
    const __m256 y = _mm256_loadu_ps(tws + k);
    const __m256 in = _mm256_and_ps(_mm256_cmp_ps(y, _mm256_loadu_ps(tws + k - 1), _CMP_GE_OQ),
                                    _mm256_cmp_ps(y, vl, _CMP_LT_OQ));
    _mm256_storeu_ps(xs + k, _mm256_sub_ps(y, vte));
    const unsigned mask = unsigned(_mm256_movemask_ps(in));
    if (mask != 0xffu) {
      k += __builtin_ctz(~mask);
      break;
    }
    k += 8;
  }
  return k;
}

// The frames from j on (up to `end`) whose note carries `channel`, appended
// to frames (count so far): the low byte of the truncation, back in float
// (small integers convert exactly), against the channel. Channels are steady
// over a note: most groups are all in or all out.
inline int channel_frames(uint8_t channel, const float* channels, int j, int end, int16_t* frames,
                          int& count) {
  const __m256 want = _mm256_set1_ps(float(channel));
  const __m256 low8 = _mm256_castsi256_ps(_mm256_set1_epi32(0xff));
  const __m128i step = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  for (; j + 8 <= end; j += 8) {
    const __m256i k = _mm256_castps_si256(
        _mm256_and_ps(_mm256_castsi256_ps(_mm256_cvttps_epi32(_mm256_loadu_ps(channels + j))), low8));
    unsigned mask =
        unsigned(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_cvtepi32_ps(k), want, _CMP_EQ_OQ)));
    if (mask == 0xffu) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + count),
                       _mm_add_epi16(_mm_set1_epi16(int16_t(j)), step));
      count += 8;
      continue;
    }
    for (; mask; mask &= mask - 1) frames[count++] = int16_t(j + __builtin_ctz(mask));
  }
  return j;
}

// Rows r[0..7] of an 8 x 8 block become its columns.
inline void transpose8(__m256* r) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xee);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xee);
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// kGroups times eight chains, one per lane: each block of eight frames is
// turned so that a vector holds one frame of eight chains, smoothed with
// lerp's two fused steps (the same steps, lane by lane), and turned back.
template <int kGroups>
void smooth_vectors(float* const* v, const float* start, int blocks) {
  const __m256 t = _mm256_set1_ps(0.01f);
  __m256 st[kGroups];
  for (int g = 0; g < kGroups; ++g) st[g] = _mm256_loadu_ps(start + 8 * g);
  for (int b = 0; b < blocks; ++b) {
    __m256 c[kGroups][8];
    for (int g = 0; g < kGroups; ++g) {
      for (int k = 0; k < 8; ++k) c[g][k] = _mm256_loadu_ps(v[8 * g + k] + 8 * b);
      transpose8(c[g]);
    }
    for (int f = 0; f < 8; ++f)
      for (int g = 0; g < kGroups; ++g) c[g][f] = st[g] = simd::lerp(st[g], c[g][f], t);
    for (int g = 0; g < kGroups; ++g) {
      transpose8(c[g]);
      for (int k = 0; k < 8; ++k) _mm256_storeu_ps(v[8 * g + k] + 8 * b, c[g][k]);
    }
  }
}

// More than eight chains evaluated ahead: eight to a vector, up to three
// vectors side by side; lanes left over take a spare array each. Smooths
// all m of them (each array padded to whole groups) and returns m, or
// returns 0 and does nothing for eight or fewer.
inline int smooth_many(EnvelopesAhead& ahead, EnvelopeAhead** list, int m, int most) {
  if (m <= 8) return 0;
  auto& spare = ahead.spare;
  const int blocks = (most + 7) / 8;
  for (int k0 = 0; k0 < m; k0 += 24) {
    const int n = std::min(m - k0, 24);
    const int groups = (n + 7) / 8;
    float* v[24];
    alignas(32) float start[24];
    for (int k = 0; k < 8 * groups; ++k) {
      if (k < n) {
        v[k] = list[k0 + k]->smoothed;
        start[k] = fx::bit_cast<float>(list[k0 + k]->start_state);
      } else {
        v[k] = spare[k - n];
        std::fill(spare[k - n], spare[k - n] + EnvelopeAhead::kRoom, 0.0f);
        start[k] = 0.0f;
      }
    }
    switch (groups) {
      case 1: smooth_vectors<1>(v, start, blocks); break;
      case 2: smooth_vectors<2>(v, start, blocks); break;
      default: smooth_vectors<3>(v, start, blocks); break;
    }
    for (int k = 0; k < n; ++k) list[k0 + k]->final_state = list[k0 + k]->smoothed[list[k0 + k]->count - 1];
  }
  return m;
}

#else

inline int run_end(const float*, int end, int, float, float, float, bool, bool) { return end; }
inline int run_values(const float*, float*, int k, int, const Breakpoint&, const Breakpoint&,
                      float) {
  return k;
}
inline int note_run_times(const float*, float*, int k, int, float, float) { return k; }
inline int channel_frames(uint8_t, const float*, int j, int, int16_t*, int&) { return j; }
inline int smooth_many(EnvelopesAhead&, EnvelopeAhead**, int, int) { return 0; }

#endif

}  // namespace vector
FX_ISA_END
}  // namespace fx
