// The waveshaper's vector forms, all in one place. Only the fold (curve 1)
// has one: computed eight at a time it costs less than a lookup, so the fast
// path takes it whenever the build has the vector unit (kFold8).
#pragma once

#include "arith/isa.h"

#include "arith/simd.h"

namespace fx {
FX_ISA_BEGIN
namespace vector {

#if FX_SIMD

inline constexpr bool kFold8 = true;

// Curve 1, the fold, on eight values at once, each as fold_back gives it;
// false (nothing done) when a value lies beyond 2^30 in magnitude. Within
// the bound fmod is t - trunc(t / P) * P with t = x - 32767 and P = 131068,
// exactly in double: the double quotient cannot round across an integer (t
// has 24 significant bits, so t / P is either an integer or further than
// 2^-25 relative from one), the product is below 2^31, and the difference
// is the exact remainder, which a float holds. Its sign may differ for a
// zero, which the magnitude taken next removes. NaN is inside the bound and
// passes, as the fold leaves it.
inline bool fold8_of(__m256 x, __m256& y) {
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
  if (_mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(0x1p30f), _CMP_GT_OQ)) != 0)
    return false;
  const __m256 hi = _mm256_set1_ps(32767.0f);
  const __m256 outside = _mm256_or_ps(_mm256_cmp_ps(x, _mm256_set1_ps(-32767.0f), _CMP_LT_OQ),
                                      _mm256_cmp_ps(x, hi, _CMP_GT_OQ));
  const __m256 t = _mm256_sub_ps(x, hi);
  const __m256d period = _mm256_set1_pd(131068.0);
  auto remainder = [&](__m128 t4) {
    const __m256d td = _mm256_cvtps_pd(t4);
    const __m256d q =
        _mm256_round_pd(_mm256_div_pd(td, period), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    return _mm256_cvtpd_ps(_mm256_sub_pd(td, _mm256_mul_pd(q, period)));
  };
  const __m256 rem = _mm256_insertf128_ps(_mm256_castps128_ps256(remainder(_mm256_castps256_ps128(t))),
                                          remainder(_mm256_extractf128_ps(t, 1)), 1);
  const __m256 abs_mask = _mm256_set1_ps(-0.0f);
  const __m256 r = _mm256_andnot_ps(abs_mask, rem);
  const __m256 folded = _mm256_sub_ps(
      _mm256_andnot_ps(abs_mask, _mm256_sub_ps(r, _mm256_set1_ps(65534.0f))), hi);
  y = _mm256_blendv_ps(x, folded, outside);
  return true;
}

// The fold of x[0..7] into y[0..7]; false (nothing written) as fold8_of.
inline bool fold8(const float* x, float* y) {
  __m256 v;
  if (!fold8_of(_mm256_loadu_ps(x), v)) return false;
  _mm256_storeu_ps(y, v);
  return true;
}

#else

inline constexpr bool kFold8 = false;
inline bool fold8(const float*, float*) { return false; }

#endif

}  // namespace vector
FX_ISA_END
}  // namespace fx
