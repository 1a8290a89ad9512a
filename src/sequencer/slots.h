// Modulation slots: the per-frame values through which envelopes, modulation
// records and the playing pattern drive device parameters.
#pragma once

#include <cstdint>

namespace fx {

struct Engine;

constexpr int kFrames = 735;          // frames per tick
constexpr int kSlotCount = 65;
constexpr int kParamSlots = 32;       // slots 0..31 are device parameters
constexpr int kNoteSlot = 32;         // note curve
constexpr int kNoteParamSlot = 33;    // 33..36 note parameters, 37 channel
constexpr int kChannelSlot = 37;
constexpr int kBreakpointCount = 1800;

struct Breakpoint {
  float time;
  float value;
  uint8_t retrigger;
  uint8_t release;
  float param[4];
  int32_t channel;
};

struct Slot {
  Breakpoint points[kBreakpointCount];
  int32_t count;
  int32_t loop_start;
  int32_t loop_end;
  uint8_t note_relative;
  uint8_t loop;
  uint8_t active;
  uint8_t read_op;   // combine operator index 0..4
  uint8_t merge_op;  // combine operator index 0..4
  float values[kFrames];
};

// Active flag <- 0 for slots 0..31; the note curve keeps its flag.
void clear_slot_flags(Engine& e);
// Breakpoint count and active flag <- 0 for slots 0..31.
void reset_slots(Engine& e);
// Active flag <- 0 for every slot, the note curve included.
void clear_all_active(Engine& e);

// The modulated parameter read: base / scale, or the slot's read operator
// applied to (base / scale, value / scale) when the slot is active.
float read_param(const Engine& e, int slot, int frame, float base, float scale);

}  // namespace fx
