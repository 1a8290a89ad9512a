// The six shaping curves, selected by mode; other modes are the identity.
#pragma once

#include <cstdint>

namespace fx {

float shape_sample(uint32_t mode, float x);

}  // namespace fx
