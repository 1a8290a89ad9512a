#include "devices/shape.h"

#include "sequencer/shared.h"

namespace fx {

float shape_sample(uint32_t mode, float x) {
  if (mode == 0) return clamp_float(x, -32767.0f, 32767.0f);
  return x;
}

}  // namespace fx
