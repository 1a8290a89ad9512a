// Distortion, as defined: drive and bias, a power curve on the magnitude
// whose sign follows the input sample, a sine fold, a blend of fold and
// power curve, a limit to full scale and an output level. Stateless.
#include <cmath>

#include "kinds/common/prologue.h"
#include "kinds/definitions.h"
#include "arith/exp_exact.h"
#include "arith/shared.h"
#include "arith/trig_exact.h"

namespace fx {

void define_distortion(Engine& e) {
  const DeviceTick d = open_device(e, distortion_rec::kOpening);
  if (!d) return;
  const uint8_t* r = d.rec;
  int16_t* buf = d.frames;
  for (int n = d.part.begin; n < d.part.end; ++n) {
    const float A = read_param(e, distortion_param::drive, n, r);
    const float B = read_param(e, distortion_param::bias, n, r);
    const float C =
        read_param(e, distortion_param::exponent, n, r);
    const float D = read_param(e, distortion_param::level, n, r);
    const float E = read_param(e, distortion_param::blend, n, r);
    const float g = 8.0f * A + 1.0f;
    for (int c = 0; c < 2; ++c) {
      const int16_t x = buf[2 * n + c];
      const float v = (float(x) * g) * 3.0518509e-05f + B;
      float s = pow_float(std::fabs(v), C + 1.0f);
      if (x < 0) s = -s;
      float w = sin_float(1.57f * s);
      w = clamp_float(lerp(w, s, E), -1.0f, 1.0f);
      buf[2 * n + c] = store_sample(w * (D * 32767.0f));
    }
  }
}

}  // namespace fx
