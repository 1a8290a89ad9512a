// Modulation records, the fast path: fill a parameter slot for the tick (or
// the part of it the track works on) from another track's output, a note
// parameter or the period of the current note, the period taken once per
// run of one note value. definition.cpp beside it computes the same frame by
// frame.
#include <algorithm>
#include <bit>
#include <cmath>

#include "arith/exp_exact.h"
#include "arith/shared.h"
#include "kinds/modulation/opening.h"
#include "kinds/modulation/vector.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

namespace {

// The note's period in frames: 44100 / (16.351599 * 2^(v/12)).
inline float note_period(float v) { return div_pow2(double(2696.9839f), v * 0.083333336f); }

// The end of the run of frames from i on (up to `last`) whose note value
// equals note[i]. Equal values give equal periods (the only equal values
// with other bits are the two zeros, and 2^0 is 1 for both); a NaN ends its
// run at once.
int note_run_end(const float* note, int i, int last) {
  const float v = note[i];
  int end = vector::note_run_end(note, i + 1, last);
  while (end < last && note[end] == v) ++end;
  return end;
}

// dst over the part: the value at(period) for each run of one note value,
// the period taken once per run (the note is steady while it sounds).
template <class At>
void fill_by_period(const float* note, float* dst, TickPart part, At at) {
  for (int i = part.begin; i < part.end;) {
    const int end = note_run_end(note, i, part.end);
    const float value = at(note_period(note[i]));
    std::fill(dst + i, dst + end, value);
    i = end;
  }
}

}  // namespace

void handle_modulation(Engine& e) {
  const ModulationTick m = open_modulation(e);
  if (!m) return;
  float* dst = m.dst;
  const float amount = m.amount, offset = m.offset;
  const uint8_t index = m.index;
  const float* note = e.slots[kNoteSlot].values;
  const TickPart part = current_part(e);
  switch (m.type) {
    case 0: {
      const float k = amount * kInv32767;
      const int16_t* src = e.tick_buffers[index];
      for (int i = part.begin; i < part.end; ++i) dst[i] = fmaf_exact(float(src[2 * i]), k, offset);
      break;
    }
    case 1: {
      const float k = amount * kInv255;
      const float* src = e.slots[kNoteParamSlot + index].values;
      for (int i = part.begin; i < part.end; ++i) dst[i] = fmaf_exact(k, src[i], offset);
      break;
    }
    case 2: {
      const float k = amount * kInv255;
      fill_by_period(note, dst, part, [&](float p) { return fmaf_exact(p, k, p) + offset; });
      break;
    }
    case 3: {
      const float k = fmaf_exact(amount, kInv255, 1.0f);
      fill_by_period(note, dst, part, [&](float p) { return fmaf_exact(k, p, offset); });
      break;
    }
    default:
      break;
  }
  close_modulation(e);
}

FX_ISA_END
}  // namespace fx
