// The opening of every device's tick: the tests that leave the device
// standing still, the slot flags cleared and its children run (so that its
// envelopes and modulation records have set its slots before it reads
// them), and the frames it works on. The kinds differ in which tests come
// before the children; the difference is spelled out in their Opening.
#pragma once

#include <cstdint>

#include "stream/engine.h"

namespace fx {

struct Opening {
  static constexpr uint32_t kNoBypass = 0;
  uint32_t bypass = kNoBypass;  // offset of the bypass byte, if the kind has one
  bool needs_pattern = false;   // stands still in a tick without a playing pattern
  bool live_first = false;      // the live test before the children, not after
  bool track_buffer = false;    // the track's own buffer, whatever the master flag
};

// The record and the frames of a device that works this tick.
struct DeviceTick {
  uint8_t* rec = nullptr;
  int16_t* frames = nullptr;
  explicit operator bool() const { return frames != nullptr; }
};

// Runs the opening for the record under the cursor: the pattern test, the
// bypass and (when live_first) the live test; then the slot flags cleared and
// the children run; then the live test (otherwise) and the frames. Empty
// when the device does no work this tick.
DeviceTick open_device(Engine& e, const Opening& o);

// The effects: bypass, children, live test, the device's current frames.
constexpr Opening effect_opening(uint32_t bypass) { return Opening{bypass, false, false, false}; }

}  // namespace fx
