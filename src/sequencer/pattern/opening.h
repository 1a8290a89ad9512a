// The opening of a pattern's tick, the same for the fast path and the
// definition: the play decision and the note event table.
#pragma once

#include "stream/isa.h"

#include <cstdint>

namespace fx {

struct Engine;

FX_ISA_BEGIN
// Whether the pattern under the cursor plays this tick. If it does, the
// track is live with the pattern's length and end, the slots are cleared,
// the note event table is built and *origin is the pattern time of the
// tick's first frame; the caller fills the note arrays and runs the
// children. If not, its children are stepped over (a pattern with no
// rows per beat or no tempo leaves them to the walk).
bool open_pattern(Engine& e, int32_t* origin);
FX_ISA_END

}  // namespace fx
