// The modulation record's vector form: the run of frames with one note
// value, eight frames at a time. Without the vector unit it returns where it
// started.
#pragma once

#include "arith/isa.h"

#include "arith/simd.h"
#include "engine/slots.h"

namespace fx {
FX_ISA_BEGIN
namespace vector {

#if FX_SIMD

// From frame `end` up to `last`, while eight frames at a time all hold
// note[end - 1]'s value: the run's end so far.
inline int note_run_end(const float* note, int end, int last) {
  const __m256 vv = _mm256_set1_ps(note[end - 1]);
  while (end + 8 <= last) {
    const unsigned same =
        unsigned(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(note + end), vv, _CMP_EQ_OQ)));
    if (same != 0xffu) return end + __builtin_ctz(~same);
    end += 8;
  }
  return end;
}

#else

inline int note_run_end(const float*, int end, int) { return end; }

#endif

}  // namespace vector
FX_ISA_END
}  // namespace fx
