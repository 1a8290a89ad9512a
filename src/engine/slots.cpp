#include "engine/slots.h"

#include "arith/shared.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

void clear_slot_flags(Engine& e) {
  for (int s = 0; s < kParamSlots; ++s) e.slots[s].active = 0;
}

void reset_slots(Engine& e) {
  for (int s = 0; s < kParamSlots; ++s) {
    e.slots[s].count = 0;
    e.slots[s].active = 0;
  }
}

void clear_all_active(Engine& e) {
  for (int s = 0; s < kSlotCount; ++s) e.slots[s].active = 0;
}

float read_param(const Engine& e, int slot, int frame, float base, float scale) {
  const float inv = 1.0f / scale;
  const float a = inv * base;
  const Slot& s = e.slots[slot];
  if (!s.active) return a;
  return combine(s.read_op, a, inv * s.values[frame]);
}

FX_ISA_END
}  // namespace fx
