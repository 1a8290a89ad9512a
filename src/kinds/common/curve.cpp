#include "kinds/common/curve.h"

#include <algorithm>

#include "arith/shared.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

int32_t breakpoint_search_linear(const Breakpoint* p, int32_t count, float x) {
  count = std::clamp<int32_t>(count, 0, kBreakpointCount);
  int32_t i = 0;
  while (i < count && x > p[i].time) ++i;
  return i > 0 ? i - 1 : 0;
}

int32_t breakpoint_search(const Breakpoint* p, int32_t count, float x) {
  count = std::clamp<int32_t>(count, 0, kBreakpointCount);
  int32_t i = 0;
  // Four at a time while a whole group lies inside the table; a group that
  // holds the answer stops on it and the plain loop below confirms it.
  while (i < count - 3) {
    if (!(x > p[i].time)) break;
    if (!(x > p[i + 1].time)) { i += 1; break; }
    if (!(x > p[i + 2].time)) { i += 2; break; }
    if (!(x > p[i + 3].time)) { i += 3; break; }
    i += 4;
  }
  while (i < count && x > p[i].time) ++i;
  return i > 0 ? i - 1 : 0;
}


NoteCurve::NoteCurve(const Engine& e) : e_(e) {}


CurveResult evaluate_note_curve(const Engine& e, float t) { return NoteCurve(e).at(t); }

SlotCurve::SlotCurve(const Engine& e, int slot) : SlotCurve(e.slots[slot], note_data(e)) {}


float evaluate_slot_curve(const Engine& e, int slot, float t) { return SlotCurve(e, slot).at(t); }

FX_ISA_END
}  // namespace fx
