// Modulation record, as defined: each frame of the target slot is the
// source's value at that frame under the amount, plus the offset. The
// sources: a track's left output (amount / 32767), a note parameter
// (amount / 255), or the current note's period in frames, 44100 /
// (16.351599 * 2^(note / 12)), in one of two forms.
#include <cmath>

#include "kinds/definitions.h"
#include "arith/exp_exact.h"
#include "kinds/modulation/opening.h"

namespace fx {

void define_modulation(Engine& e) {
  const ModulationTick m = open_modulation(e);
  if (!m) return;
  const float* note = e.slots[kNoteSlot].values;
  auto period = [&](int n) {
    return div_pow2(double(2696.9839f), note[n] * 0.083333336f);
  };
  for (int n = e.part_begin; n < e.part_end; ++n) {
    switch (m.type) {
      case 0:
        m.dst[n] = fmaf_exact(float(e.tick_buffers[m.index][2 * n]), m.amount * kInv32767, m.offset);
        break;
      case 1:
        m.dst[n] = fmaf_exact(m.amount * kInv255, e.slots[kNoteParamSlot + m.index].values[n], m.offset);
        break;
      case 2: {
        const float p = period(n);
        m.dst[n] = fmaf_exact(p, m.amount * kInv255, p) + m.offset;
        break;
      }
      case 3:
        m.dst[n] = fmaf_exact(fmaf_exact(m.amount, kInv255, 1.0f), period(n), m.offset);
        break;
      default:  // outside the format: the slot keeps its values
        break;
    }
  }
  close_modulation(e);
}

}  // namespace fx
