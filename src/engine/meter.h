// The level-meter block: scrolling histories of the output sums and of the
// first eight track levels, handed to the display after every mixer run.
#pragma once

#include "arith/isa.h"

#include <cstdint>

namespace fx {

struct Engine;

constexpr int kMeterRegisters = 1536;
constexpr int kSumNewest = 734;       // register with the newest sums
constexpr int kLevelBase = 735;       // first register of the level rows
constexpr int kLevelRow = 100;        // registers per track row
constexpr int kMeterTracks = 8;

struct MeterBlock {
  float reg[kMeterRegisters][4];
};
static_assert(sizeof(MeterBlock) == 24576);

// Smooths and scrolls the block with one tick's meter values, then hands it
// to the display backend. Does nothing while the display has no buffer.
FX_ISA_BEGIN
void update_meter_buffer(Engine& e, const float levels[kMeterTracks],
                         float sum_left, float sum_right);
FX_ISA_END

}  // namespace fx
