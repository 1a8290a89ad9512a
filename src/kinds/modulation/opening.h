// What the modulation record's fast path and its definition share: the
// record's source and scale read once, the records that do nothing told
// apart, and the slot left active under the record's read operator.
#pragma once

#include "arith/isa.h"

#include <cstdint>

#include "arith/shared.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

constexpr int kNoteParamSources = 5;  // note parameters 1..4 and the channel

struct ModulationTick {
  uint8_t type = 0, index = 0;
  float amount = 0.0f, offset = 0.0f;
  float* dst = nullptr;  // the target slot's values
  explicit operator bool() const { return dst != nullptr; }
};

// Empty for a record that names a slot or a source outside the tables: it
// does nothing.
inline ModulationTick open_modulation(Engine& e) {
  const uint8_t* r = rec(e);
  ModulationTick m;
  m.type = r[modulation_rec::source_type];
  m.index = r[modulation_rec::source_index];
  m.amount = float(load<int16_t>(r + modulation_rec::amount));
  m.offset = float(load<int16_t>(r + modulation_rec::offset));
  const uint8_t target = r[modulation_rec::target];
  if (target >= kParamSlots) return {};
  if (m.type == 0 && (m.index >= kTrackSlots || !e.tick_buffers[m.index])) return {};
  if (m.type == 1 && m.index >= kNoteParamSources) return {};
  m.dst = e.slots[target].values;
  return m;
}

// The target slot takes the values under the record's read operator.
inline void close_modulation(Engine& e) {
  const uint8_t* r = rec(e);
  Slot& s = e.slots[r[modulation_rec::target]];
  s.active = 1;
  s.read_op = combine_index(r[modulation_rec::read_op]);
}

FX_ISA_END
}  // namespace fx
