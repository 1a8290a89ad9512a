// Distortion: drive and bias, a power curve on the magnitude, a sine fold,
// a blend of fold and power curve, a limit to full scale and an output level.
// Stateless; rewrites the device's frames in place.
#include <bit>
#include <cmath>

#include "arith/memo.h"
#include "engine/sample_memo.h"
#include "arith/shared.h"
#include "arith/exp_exact.h"
#include "arith/trig_exact.h"
#include "engine/slots.h"
#include "kinds/common/prologue.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

void handle_distortion(Engine& e) {
  const size_t self = e.cursor;  // the record's offset: its memo tables' key
  const DeviceTick d = open_device(e, distortion_rec::kOpening);
  if (!d) return;
  const uint8_t* r = d.rec;
  const Slot* slots = e.slots.get();
  const TickParam drive(slots, distortion_param::drive, r);
  const TickParam bias(slots, distortion_param::bias, r);
  const TickParam exponent(slots, distortion_param::exponent, r);
  const TickParam level(slots, distortion_param::level, r);
  const TickParam blend(slots, distortion_param::blend, r);

  // One sample through the curve, before the output level.
  auto shape = [](int32_t x, float g, float b, float p, float blend_e) {
    const float v = (float(x) * g) * kInv32767 + b;
    float s = pow_float(std::fabs(v), p);
    // The sign follows the input sample, not v: a bias that moves v across
    // zero does not flip the curve.
    if (x < 0) s = -s;
    float w = sin_float(1.57f * s);
    w = lerp(w, s, blend_e);
    return clamp_float(w, -1.0f, 1.0f);
  };
  auto distort = [&](int32_t x, float g, float b, float p, float blend_e, float out_scale) {
    return store_sample(shape(x, g, b, p, blend_e) * out_scale);
  };

  int16_t* buf = d.frames;
  if (steady_bits(drive) && steady_bits(bias) && steady_bits(exponent) && steady_bits(blend)) {
    // The curve is one function of the input sample for the whole tick.
    const float g = 8.0f * drive[0] + 1.0f;
    const float b = bias[0];
    const float p = exponent[0] + 1.0f;
    const float blend_e = blend[0];
    SampleKey key{{kDistortion, std::bit_cast<uint32_t>(drive[0]), std::bit_cast<uint32_t>(b),
                   std::bit_cast<uint32_t>(exponent[0]), std::bit_cast<uint32_t>(blend_e)}};
    if (steady_bits(level)) {
      // With the level, so is the output sample.
      const float out_scale = level[0] * 32767.0f;
      key.w[5] = std::bit_cast<uint32_t>(level[0]);
      map_samples(e.sample_memo.bind(self, key), buf, 2 * kFrames,
                  [&](int16_t x) { return distort(x, g, b, p, blend_e, out_scale); });
    } else {
      // Only the level moves: each frame scales the curve's value.
      float out_scale[kFrames];
      for (int n = 0; n < kFrames; ++n) out_scale[n] = level[n] * 32767.0f;
      map_scaled(e.float_memo.bind(self, key), buf, out_scale,
                 [&](int16_t x) { return shape(x, g, b, p, blend_e); });
    }
    return;
  }

  if (steady_bits(exponent)) {
    // The exponent is steady: the power and the sine of every sample go
    // through the array forms, with the same steps per sample. A tick whose
    // frames are all mono (the same sample on both channels, which then meet
    // the same parameters) computes one channel and stores it on both.
    const float p = exponent[0] + 1.0f;
    bool mono = true;
    for (int n = 0; n < kFrames; ++n) mono &= buf[2 * n] == buf[2 * n + 1];
    const int lanes = mono ? 1 : 2;
    const int count = lanes * kFrames;
    float mag[2 * kFrames], s[2 * kFrames], w[2 * kFrames];
    int16_t x[2 * kFrames];
    for (int n = 0; n < kFrames; ++n) {
      const float g = 8.0f * drive[n] + 1.0f;
      const float b = bias[n];
      for (int c = 0; c < lanes; ++c) {
        const int i = lanes * n + c;
        x[i] = buf[2 * n + c];
        mag[i] = std::fabs((float(x[i]) * g) * kInv32767 + b);
      }
    }
    pow_float_n(mag, p, s, count);
    for (int i = 0; i < count; ++i) {
      if (x[i] < 0) s[i] = -s[i];
      mag[i] = 1.57f * s[i];
    }
    sin_float_n(mag, w, count);
    float out_scale[kFrames];
    for (int n = 0; n < kFrames; ++n) {
      const float blend_e = blend[n];
      out_scale[n] = level[n] * 32767.0f;
      for (int c = 0; c < lanes; ++c) {
        const int i = lanes * n + c;
        w[i] = clamp_float(lerp(w[i], s[i], blend_e), -1.0f, 1.0f);
      }
    }
    if (mono)
      for (int n = kFrames - 1; n >= 0; --n) w[2 * n] = w[2 * n + 1] = w[n];
    store_scaled(buf, w, out_scale);
    return;
  }

  for (int n = 0; n < kFrames; ++n) {
    const float a = drive[n];
    const float b = bias[n];
    const float c = exponent[n];
    const float d = level[n];
    const float blend_e = blend[n];

    const float g = 8.0f * a + 1.0f;
    const float p = c + 1.0f;
    const float out_scale = d * 32767.0f;

    const int16_t left = buf[2 * n];
    buf[2 * n] = distort(left, g, b, p, blend_e, out_scale);
    // Both channels go through the same curve: a mono frame needs it once.
    buf[2 * n + 1] = buf[2 * n + 1] == left ? buf[2 * n]
                                            : distort(buf[2 * n + 1], g, b, p, blend_e, out_scale);
  }
}

FX_ISA_END
}  // namespace fx
