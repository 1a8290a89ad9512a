// The oscillator's vector forms, all in one place: each takes the first
// frames of one of the fast path's loops eight at a time, with the exact
// vector form of every scalar step, and returns the frame from which the
// scalar loop goes on. A build without the vector unit takes none of them:
// each returns where it started and sets nothing.
#pragma once

#include "arith/isa.h"

#include <cstdint>

#include "arith/shared.h"
#include "arith/simd.h"
#include "engine/slots.h"

namespace fx {
FX_ISA_BEGIN
namespace vector {

// A noise draw's scale to -1..1, shared by the scalar and the vector forms.
constexpr double kNoiseScale = 6.103701895199438e-05;  // 1/16383.5

#if FX_SIMD

// Whether x * L is finite for every frame of the groups of eight: clears
// `finite` if not.
inline int finite_products(const float* xs, float L, int frames, bool& finite) {
  int n = 0;
  const __m256 l = _mm256_set1_ps(L);
  __m256 bad = _mm256_setzero_ps();
  for (; n + 8 <= frames; n += 8)
    bad = _mm256_or_ps(bad, simd::not_finite(_mm256_mul_ps(_mm256_loadu_ps(xs + n), l)));
  finite = _mm256_testz_ps(bad, bad);
  return n;
}

// The generator's step s -> a s + c (mod 2^32), and its k-fold step
// s -> A_k s + C_k: lane j of a block of eight holds the state after j + 1
// draws from the block's start, so eight draws take one multiply-add.
struct NoiseJumps {
  uint32_t A[8], C[8];
  constexpr NoiseJumps() : A{}, C{} {
    uint32_t a = 1, c = 0;
    for (int k = 0; k < 8; ++k) {
      a *= 214013u;
      c = c * 214013u + 2531011u;
      A[k] = a;
      C[k] = c;
    }
  }
};
inline constexpr NoiseJumps kNoiseJumps{};

// Noise (waveform 1) from frame `from`, eight draws at a time (see noise_n).
inline int noise(uint32_t& s, int from, int to, float* ws) {
  int n = from;
  const __m128i a_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNoiseJumps.A));
  const __m128i a_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNoiseJumps.A + 4));
  const __m128i c_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNoiseJumps.C));
  const __m128i c_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNoiseJumps.C + 4));
  const __m128i mask = _mm_set1_epi32(0x7fff);
  const __m256d mid = _mm256_set1_pd(16383.5), scale = _mm256_set1_pd(kNoiseScale);
  auto values = [&](__m128i st) {
    const __m128i k = _mm_and_si128(_mm_srli_epi32(st, 16), mask);
    const __m128i r = _mm_andnot_si128(_mm_cmpeq_epi32(k, mask), k);  // k mod 32767
    return _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(r), mid), scale));
  };
  for (; n + 8 <= to; n += 8) {
    const __m128i base = _mm_set1_epi32(int32_t(s));
    const __m128i lo = _mm_add_epi32(_mm_mullo_epi32(base, a_lo), c_lo);
    const __m128i hi = _mm_add_epi32(_mm_mullo_epi32(base, a_hi), c_hi);
    s = uint32_t(_mm_extract_epi32(hi, 3));
    _mm_storeu_ps(ws + n, values(lo));
    _mm_storeu_ps(ws + n + 4, values(hi));
  }
  return n;
}

// The cosine arguments x L of the harmonic term; sets `cosines` when some
// frame's term may be other than a zero (a depth, or an argument that is not
// finite).
inline int harmonic_products(const float* xs, const float* L, const float* Q, float* xl,
                             int frames, bool& cosines) {
  int n = 0;
  __m256 any = _mm256_setzero_ps();
  for (; n + 8 <= frames; n += 8) {
    const __m256 x = _mm256_mul_ps(_mm256_loadu_ps(xs + n), _mm256_loadu_ps(L + n));
    _mm256_storeu_ps(xl + n, x);
    const __m256 deep = _mm256_cmp_ps(_mm256_loadu_ps(Q + n), _mm256_setzero_ps(), _CMP_NEQ_UQ);
    any = _mm256_or_ps(any, _mm256_or_ps(deep, simd::not_finite(x)));
  }
  cosines = !_mm256_testz_ps(any, any);
  return n;
}

// Waveform 3 without a harmonic term: R0 - 0.5.
inline int soft_saw_plain(const float* xs, const float* powers, float* ws, int frames) {
  int n = 0;
  const __m256 c = _mm256_set1_ps(-0.15915494f), half = _mm256_set1_ps(0.5f);
  for (; n + 8 <= frames; n += 8) {
    const __m256 t = _mm256_mul_ps(_mm256_loadu_ps(xs + n), c);
    const __m256 r = _mm256_sub_ps(t, _mm256_floor_ps(t));
    const __m256 R0 = simd::lerp(r, half, _mm256_loadu_ps(powers + n));
    _mm256_storeu_ps(ws + n, _mm256_sub_ps(R0, half));
  }
  return n;
}

// Waveform 3 with the harmonic term A.
inline int soft_saw(const float* xs, const float* powers, const float* A, float* ws, int frames) {
  int n = 0;
  const __m256 c = _mm256_set1_ps(-0.15915494f), half = _mm256_set1_ps(0.5f);
  const __m256 c2 = _mm256_set1_ps(0.007843138f), c1 = _mm256_set1_ps(kInv255);
  for (; n + 8 <= frames; n += 8) {
    const __m256 t = _mm256_mul_ps(_mm256_loadu_ps(xs + n), c);
    const __m256 r = _mm256_sub_ps(t, _mm256_floor_ps(t));
    const __m256 R0 = simd::lerp(r, half, _mm256_loadu_ps(powers + n));
    const __m256 a = _mm256_loadu_ps(A + n);
    const __m256 inner = _mm256_fmsub_ps(_mm256_mul_ps(a, R0), c2, _mm256_mul_ps(a, c1));
    _mm256_storeu_ps(ws + n, _mm256_sub_ps(_mm256_sub_ps(R0, half), inner));
  }
  return n;
}

// The samples of mix operator 0 into both channels: the amplitude reads, or
// the steady amplitude a when reads is null.
inline int write_mono(int16_t* buf, const float* ws, const float* reads, float a, int frames) {
  int n = 0;
  const __m256 full = _mm256_set1_ps(32767.0f), low = _mm256_set1_ps(-32767.0f);
  const __m128i lo = _mm_set1_epi32(-32767), hi = _mm_set1_epi32(32767);
  const __m256 a0 = _mm256_set1_ps(a);
  for (; n + 8 <= frames; n += 8) {
    const __m256 amp = reads ? _mm256_loadu_ps(reads + n) : a0;
    const __m256 v = _mm256_mul_ps(amp, _mm256_mul_ps(full, _mm256_loadu_ps(ws + n)));
    const __m256i t = simd::trunc_i32(simd::clamp(v, low, full));
    const __m128i p = _mm_min_epi32(_mm_max_epi32(_mm256_castsi256_si128(t), lo), hi);
    const __m128i q = _mm_min_epi32(_mm_max_epi32(_mm256_extractf128_si256(t, 1), lo), hi);
    const __m128i s = _mm_packs_epi32(p, q);  // in range: no saturation
    __m128i* out = reinterpret_cast<__m128i*>(buf + 2 * n);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(s, s));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(s, s));
  }
  return n;
}

// The shape parameters under the damping J: h, J s, J ceil(s), J d.
inline int shapes(const float* h, const float* s, const float* d, const float* J, float* oh,
                  float* oK, float* oL, float* oQ, int frames) {
  int n = 0;
  for (; n + 8 <= frames; n += 8) {
    const __m256 j = _mm256_loadu_ps(J + n), sn = _mm256_loadu_ps(s + n);
    _mm256_storeu_ps(oh + n, _mm256_loadu_ps(h + n));
    _mm256_storeu_ps(oK + n, _mm256_mul_ps(j, sn));
    _mm256_storeu_ps(oL + n, _mm256_mul_ps(j, _mm256_ceil_ps(sn)));
    _mm256_storeu_ps(oQ + n, _mm256_mul_ps(j, _mm256_loadu_ps(d + n)));
  }
  return n;
}

// Each frame's vibrato depth (spread * 0.2) * g; sets `deep` when some frame
// has one (NaN counts).
inline int vibrato_depths(const float* spreads, const float* g, float* depths, int frames,
                          bool& deep) {
  int n = 0;
  const __m256 fifth = _mm256_set1_ps(0.2f), zero = _mm256_setzero_ps();
  __m256 any = zero;
  for (; n + 8 <= frames; n += 8) {
    const __m256 d = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(spreads + n), fifth),
                                   _mm256_loadu_ps(g + n));
    _mm256_storeu_ps(depths + n, d);
    any = _mm256_or_ps(any, _mm256_cmp_ps(d, zero, _CMP_NEQ_UQ));
  }
  deep = !_mm256_testz_ps(any, any);
  return n;
}

#else

inline int finite_products(const float*, float, int, bool&) { return 0; }
inline int noise(uint32_t&, int from, int, float*) { return from; }
inline int harmonic_products(const float*, const float*, const float*, float*, int, bool&) {
  return 0;
}
inline int soft_saw_plain(const float*, const float*, float*, int) { return 0; }
inline int soft_saw(const float*, const float*, const float*, float*, int) { return 0; }
inline int write_mono(int16_t*, const float*, const float*, float, int) { return 0; }
inline int shapes(const float*, const float*, const float*, const float*, float*, float*, float*,
                  float*, int) {
  return 0;
}
inline int vibrato_depths(const float*, const float*, float*, int, bool&) { return 0; }

#endif

}  // namespace vector
FX_ISA_END
}  // namespace fx
