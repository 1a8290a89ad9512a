// The pattern's vector form: the run of frames between the same two note
// events, eight frames at a time. Without the vector unit it returns where
// it started.
#pragma once

#include "arith/isa.h"

#include "arith/simd.h"
#include "engine/slots.h"

namespace fx {
FX_ISA_BEGIN
namespace vector {

#if FX_SIMD

// From frame j1 up to `end`, while eight times at a time neither fall nor
// pass `limit`: the run's end so far.
inline int run_end(const float* x, int j1, int end, float limit) {
  const __m256 vlimit = _mm256_set1_ps(limit);
  while (j1 + 8 <= end) {
    const __m256 y = _mm256_loadu_ps(x + j1);
    const __m256 rises = _mm256_cmp_ps(y, _mm256_loadu_ps(x + j1 - 1), _CMP_GE_OQ);
    const __m256 below = _mm256_cmp_ps(y, vlimit, _CMP_NGT_UQ);
    const unsigned in = unsigned(_mm256_movemask_ps(_mm256_and_ps(rises, below)));
    if (in != 0xffu) return j1 + __builtin_ctz(~in);
    j1 += 8;
  }
  return j1;
}

#else

inline int run_end(const float*, int j1, int, float) { return j1; }

#endif

}  // namespace vector
FX_ISA_END
}  // namespace fx
