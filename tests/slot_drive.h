// A stand-in child for device tests: installed as the modulation handler of
// a test's own engine, it drives the listed slots with constant values and
// counts how often the device ran its children.
#pragma once

#include <vector>

#include "stream/engine.h"

namespace fx {

struct SlotDrive {
  int slot;
  uint8_t read_op;
  float value;
};
inline std::vector<SlotDrive> g_drives;
inline int g_child_runs = 0;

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
