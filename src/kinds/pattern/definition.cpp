// Pattern record, as defined: when it plays, its note event table, then
// each frame's note curve, note parameters and channel from that table at
// the frame's pattern time (wrapped into the repetition), looked up from the
// start of the table; then its children.
#include "kinds/definitions.h"
#include "kinds/common/curve.h"
#include "kinds/pattern/opening.h"
#include "arith/shared.h"

namespace fx {

void define_pattern(Engine& e) {
  int32_t origin;
  if (!open_pattern(e, &origin)) return;
  for (int n = 0; n < kFrames; ++n) {
    const CurveResult c = evaluate_note_curve(e, float(wrap_add(origin, n)));
    e.slots[kNoteSlot].values[n] = c.value;
    for (int q = 0; q < 4; ++q) e.slots[kNoteParamSlot + q].values[n] = c.param[q];
    e.slots[kChannelSlot].values[n] = float(c.channel);
  }
  run_children(e);
}

}  // namespace fx
