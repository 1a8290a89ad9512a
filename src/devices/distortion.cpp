// Distortion: drive and bias, a power curve on the magnitude, a sine fold,
// a blend of fold and power curve, a limit to full scale and an output level.
// Stateless; rewrites the device's frames in place.
#include <cmath>

#include "sequencer/shared.h"
#include "sequencer/slots.h"
#include "stream/engine.h"

namespace fx {

void handle_distortion(Engine& e) {
  const size_t self = e.cursor;
  if (e.stream.data[self + distortion_rec::bypass] != 0) return;

  clear_slot_flags(e);
  run_children(e);
  if (!live_test(e)) return;

  const uint8_t* r = e.stream.data + self;
  const float drive = float(r[distortion_rec::drive]);
  const float bias = float(r[distortion_rec::bias]);
  const float exponent = float(load<int16_t>(r + distortion_rec::exponent));
  const float level = float(r[distortion_rec::level]);
  const float blend = float(r[distortion_rec::blend]);

  int16_t* buf = current_frames(e);
  for (int n = 0; n < kFrames; ++n) {
    const float a = read_param(e, 0, n, drive, 255.0f);
    const float b = read_param(e, 1, n, bias, 255.0f);
    const float c = read_param(e, 2, n, exponent, 255.0f);
    const float d = read_param(e, 3, n, level, 255.0f);
    const float blend_e = read_param(e, 4, n, blend, 255.0f);

    const float g = 8.0f * a + 1.0f;
    const float power = c + 1.0f;
    const float out_scale = d * 32767.0f;

    const int16_t in[2] = {buf[2 * n], buf[2 * n + 1]};
    for (int ch = 0; ch < 2; ++ch) {
      const int32_t x = in[ch];
      const float v = (float(x) * g) * kInv32767 + b;
      float s = float(std::pow(double(std::fabs(v)), double(power)));
      // The sign follows the input sample, not v: a bias that moves v across
      // zero does not flip the curve.
      if (x < 0) s = -s;
      float w = float(std::sin(double(1.57f * s)));
      w = lerp(w, s, blend_e);
      w = clamp_float(w, -1.0f, 1.0f);
      buf[2 * n + ch] = store_sample(w * out_scale);
    }
  }
}

}  // namespace fx
