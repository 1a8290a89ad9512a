// The opening of every device's tick: the tests that leave the device idle,
// the slot flags cleared and its children run (so that its envelopes and
// modulation records have set its slots before it reads them), and the
// frames it works on. The kinds differ in which tests come before the
// children; each spells that out in its Opening.
#pragma once

#include "arith/isa.h"

#include <cstdint>

#include "kinds/common/opening.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

// The record and the frames of a device that works this tick: the tick's
// frames, of which it works on the part's.
struct DeviceTick {
  uint8_t* rec = nullptr;
  int16_t* frames = nullptr;
  TickPart part;
  explicit operator bool() const { return frames != nullptr; }
  // The samples from the part's first frame on.
  int16_t* part_frames() const { return frames + 2 * part.begin; }
};

// Runs the opening for the record under the cursor, in this order: the
// pattern test, the bypass and (before_children) the live test; then the
// slot flags cleared and the children run; then the live test
// (after_children) and the frames. Empty when the device does no work this
// tick.
DeviceTick open_device(Engine& e, const Opening& o);

FX_ISA_END
}  // namespace fx
