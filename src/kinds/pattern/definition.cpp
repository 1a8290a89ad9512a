// Pattern record, as defined: when it plays (decided at the first frame of
// the part of the tick its track works on), its note event table, then the
// note curve, note parameters and channel of each frame of the part from
// that table at the frame's pattern time (wrapped into the repetition),
// looked up from the start of the table; then its children.
#include "kinds/definitions.h"
#include "kinds/common/curve.h"
#include "kinds/pattern/opening.h"
#include "arith/shared.h"

namespace fx {

void define_pattern(Engine& e) {
  int32_t origin;
  if (!open_pattern(e, &origin)) return;
  for (int n = e.part_begin; n < e.part_end; ++n) {
    const CurveResult c = evaluate_note_curve(e, float(wrap_add(origin, n)));
    e.slots[kNoteSlot].values[n] = c.value;
    for (int q = 0; q < 4; ++q) e.slots[kNoteParamSlot + q].values[n] = c.param[q];
    e.slots[kChannelSlot].values[n] = float(c.channel);
  }
  run_children(e);
}

}  // namespace fx
