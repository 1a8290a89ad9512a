// The six shaping curves, selected by mode; other modes are the identity.
#pragma once

#include <cstdint>

namespace fx {

// Maps one sample value (16-bit units, +-32767 full scale, any float) to
// another. Modes 0..5 stay within +-32767; modes above 5 return x.
// Pure: no state, no side effects.
float shape_sample(uint32_t mode, float x);

}  // namespace fx
