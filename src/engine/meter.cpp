#include "engine/meter.h"

#include <cstring>

#include "engine/display_backend.h"
#include "arith/shared.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

void update_meter_buffer(Engine& e, const float levels[kMeterTracks], float sum_left,
                         float sum_right) {
  if (e.display && !e.display->meter_buffer_ready()) return;
  float (*reg)[4] = e.meter.reg;

  // Each sum register moves 85 % of the way to its upper neighbour's value
  // from before this call: the history travels down one register per tick.
  for (int i = 0; i < kSumNewest; ++i) {
    reg[i][0] = lerp(reg[i + 1][0], reg[i][0], 0.15f);
    reg[i][1] = lerp(reg[i + 1][1], reg[i][1], 0.15f);
  }
  reg[kSumNewest][0] = sum_left * kInv32767;
  reg[kSumNewest][1] = sum_right * kInv32767;
  reg[kSumNewest][2] = 734.0f;

  for (int t = 0; t < kMeterTracks; ++t) {
    float (*row)[4] = reg + kLevelBase + t * kLevelRow;
    // Moved as bit patterns, whatever they hold.
    for (int i = kLevelRow - 1; i > 0; --i) std::memcpy(&row[i][0], &row[i - 1][0], 4);
    row[0][0] = levels[t];
  }

  if (e.display) e.display->upload_meter(e.meter);
}

FX_ISA_END
}  // namespace fx
