// Distortion: drive and bias, a power curve on the magnitude, a sine fold,
// a blend of fold and power curve, a limit to full scale and an output level.
// Stateless; rewrites the device's frames in place.
#include <bit>
#include <cmath>

#include "arith/bit_cast.h"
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

namespace {

// The distortion's parameters over the part of the tick it works on.
struct Params {
  TickParam drive, bias, exponent, level, blend;
  Params(const Slot* slots, const uint8_t* r, TickPart part)
      : drive(slots, distortion_param::drive, r, part),
        bias(slots, distortion_param::bias, r, part),
        exponent(slots, distortion_param::exponent, r, part),
        level(slots, distortion_param::level, r, part),
        blend(slots, distortion_param::blend, r, part) {}
};

// One sample through the curve, before the output level.
float shape(int32_t x, float g, float b, float p, float blend_e) {
  const float v = (float(x) * g) * kInv32767 + b;
  float s = pow_float(std::fabs(v), p);
  // The sign follows the input sample, not v: a bias that moves v across
  // zero does not flip the curve.
  if (x < 0) s = -s;
  float w = sin_float(1.57f * s);
  w = lerp(w, s, blend_e);
  return clamp_float(w, -1.0f, 1.0f);
}
int16_t distort(int32_t x, float g, float b, float p, float blend_e, float out_scale) {
  return store_sample(shape(x, g, b, p, blend_e) * out_scale);
}

// Steady drive, bias, exponent and blend: the curve is one function of the
// input sample for the whole part, looked up in the record's memo tables
// (`self` their key).
void distort_by_sample(Engine& e, size_t self, const Params& q, int16_t* buf, int frames) {
  const float g = 8.0f * q.drive[0] + 1.0f;
  const float b = q.bias[0];
  const float p = q.exponent[0] + 1.0f;
  const float blend_e = q.blend[0];
  SampleKey key{{kDistortion, fx::bit_cast<uint32_t>(q.drive[0]), fx::bit_cast<uint32_t>(b),
                 fx::bit_cast<uint32_t>(q.exponent[0]), fx::bit_cast<uint32_t>(blend_e)}};
  if (steady_bits(q.level)) {
    // With the level, so is the output sample.
    const float out_scale = q.level[0] * 32767.0f;
    key.w[5] = fx::bit_cast<uint32_t>(q.level[0]);
    map_samples(e.sample_memo.bind(self, key), buf, frames,
                [&](int16_t x) { return distort(x, g, b, p, blend_e, out_scale); });
  } else {
    // Only the level moves: each frame scales the curve's value.
    float out_scale[kFrames];
    for (int n = 0; n < frames; ++n) out_scale[n] = q.level[n] * 32767.0f;
    map_scaled(e.float_memo.bind(self, key), buf, out_scale, frames,
               [&](int16_t x) { return shape(x, g, b, p, blend_e); });
  }
}

// A steady exponent: the power and the sine of every sample go through the
// array forms, with the same steps per sample. Mono frames (the same sample
// on both channels, which then meet the same parameters) compute one
// channel and store it on both.
void distort_in_arrays(const Params& q, int16_t* buf, int frames) {
  const float p = q.exponent[0] + 1.0f;
  const bool mono = mono_tick(buf, frames);
  const int lanes = mono ? 1 : 2;
  const int count = lanes * frames;
  float mag[2 * kFrames], s[2 * kFrames], w[2 * kFrames];
  int16_t x[2 * kFrames];
  for (int n = 0; n < frames; ++n) {
    const float g = 8.0f * q.drive[n] + 1.0f;
    const float b = q.bias[n];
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
  for (int n = 0; n < frames; ++n) {
    const float blend_e = q.blend[n];
    out_scale[n] = q.level[n] * 32767.0f;
    for (int c = 0; c < lanes; ++c) {
      const int i = lanes * n + c;
      w[i] = clamp_float(lerp(w[i], s[i], blend_e), -1.0f, 1.0f);
    }
  }
  if (mono)
    for (int n = frames - 1; n >= 0; --n) w[2 * n] = w[2 * n + 1] = w[n];
  store_scaled(buf, w, out_scale, frames);
}

// Everything moving: frame by frame.
void distort_by_frame(const Params& q, int16_t* buf, int frames) {
  for (int n = 0; n < frames; ++n) {
    const float g = 8.0f * q.drive[n] + 1.0f;
    const float b = q.bias[n];
    const float p = q.exponent[n] + 1.0f;
    const float blend_e = q.blend[n];
    const float out_scale = q.level[n] * 32767.0f;

    const int16_t left = buf[2 * n];
    buf[2 * n] = distort(left, g, b, p, blend_e, out_scale);
    // Both channels go through the same curve: a mono frame needs it once.
    buf[2 * n + 1] = buf[2 * n + 1] == left ? buf[2 * n]
                                            : distort(buf[2 * n + 1], g, b, p, blend_e, out_scale);
  }
}

}  // namespace

void handle_distortion(Engine& e) {
  const size_t self = e.cursor;  // the record's offset: its memo tables' key
  const DeviceTick d = open_device(e, distortion_rec::kOpening);
  if (!d) return;
  const Params q(e.slots.get(), d.rec, d.part);
  int16_t* buf = d.part_frames();
  const int frames = d.part.count();
  if (steady_bits(q.drive) && steady_bits(q.bias) && steady_bits(q.exponent) &&
      steady_bits(q.blend))
    distort_by_sample(e, self, q, buf, frames);
  else if (steady_bits(q.exponent))
    distort_in_arrays(q, buf, frames);
  else
    distort_by_frame(q, buf, frames);
}

FX_ISA_END
}  // namespace fx
