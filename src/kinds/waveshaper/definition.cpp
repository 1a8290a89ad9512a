// Waveshaper, as defined: a pre-gain, one of the shaping curves, an output
// gain. Stateless.
#include "kinds/common/prologue.h"
#include "kinds/definitions.h"
#include "arith/shared.h"

namespace fx {

void define_waveshaper(Engine& e) {
  const DeviceTick d = open_device(e, waveshaper_rec::kOpening);
  if (!d) return;
  const uint8_t* r = d.rec;
  int16_t* buf = d.frames;
  const uint8_t mode = r[waveshaper_rec::mode];
  for (int n = d.part.begin; n < d.part.end; ++n) {
    const float G =
        read_param(e, waveshaper_param::pregain, n, r) + 1.0f;
    const float H = read_param(e, waveshaper_param::gain, n, r);
    for (int c = 0; c < 2; ++c)
      buf[2 * n + c] = store_sample(define_shape(mode, float(buf[2 * n + c]) * G) * H);
  }
}

}  // namespace fx
