// A stand-in child for device tests: installed as the modulation handler of
// a test's own engine, it drives the listed slots with steady values and
// counts how often the device ran its children.
#pragma once

#include <vector>

#include "engine/engine.h"

namespace fx {

struct SlotDrive {
  int slot;
  uint8_t read_op;
  float value;
};
inline std::vector<SlotDrive> g_drives;
inline int g_child_runs = 0;

void drive_slots(Engine& e);

// Loads a device fixture into e with audio memory, the stand-in child as the
// modulation handler (unless told not to), and track 0 live at tick 0.
inline void load_device_fixture(Engine& e, const std::vector<uint8_t>& bytes,
                                bool stand_in = true) {
  load_stream(e, bytes, nullptr);
  audio_startup(e);
  if (stand_in) e.registry[kModulation].handler = drive_slots;
  e.tick = 0;
  e.current_track = 0;
  e.live[0] = 1;
}

inline void drive_slots(Engine& e) {
  ++g_child_runs;
  for (const SlotDrive& d : g_drives) {
    Slot& s = e.slots[d.slot];
    s.active = 1;
    s.read_op = d.read_op;
    for (float& v : s.values) v = d.value;
  }
}

}  // namespace fx
