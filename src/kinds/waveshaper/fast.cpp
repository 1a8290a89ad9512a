// Waveshaper: pre-gain, one of the shaping curves, output gain. Stateless;
// rewrites the device's frames in place.
#include <algorithm>
#include <bit>
#include <cmath>

#include "arith/bit_cast.h"
#include "arith/exp_exact.h"
#include "kinds/shape/shape.h"
#include "engine/sample_memo.h"
#include "arith/shared.h"
#include "engine/slots.h"
#include "kinds/common/prologue.h"
#include "kinds/waveshaper/vector.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

namespace {

// p[n] for every frame of its part, with the read operator chosen once.
void read_tick(const TickParam& p, float* out) {
  const int m = p.count;
  if (p.steady()) {
    std::fill(out, out + m, p.a);
    return;
  }
  const float a = p.a, inv = p.inv;
  const float* v = p.values;
  switch (p.op) {
    case 1: for (int n = 0; n < m; ++n) out[n] = combine_add(a, inv * v[n]); break;
    case 2: for (int n = 0; n < m; ++n) out[n] = combine_sub(a, inv * v[n]); break;
    case 3: for (int n = 0; n < m; ++n) out[n] = combine_mul(a, inv * v[n]); break;
    case 4: for (int n = 0; n < m; ++n) out[n] = combine_div(a, inv * v[n]); break;
    default: for (int n = 0; n < m; ++n) out[n] = combine_pass(a, inv * v[n]); break;
  }
}

// Curve 0 with gains that move: the frames run side by side when no output
// gain exceeds 1 in magnitude (none is NaN), so that every result lies
// within +-32767 and converts exactly. False (nothing done) otherwise.
bool clip_tick(const TickParam& pregain, const TickParam& gain, int16_t* buf, int frames) {
  float g[kFrames], h[kFrames];
  read_tick(pregain, g);
  read_tick(gain, h);
  bool bounded = true;
  for (int n = 0; n < frames; ++n) bounded &= std::fabs(h[n]) <= 1.0f;
  if (!bounded) return false;
  for (int n = 0; n < frames; ++n) {
    const float gn = g[n] + 1.0f;
    for (int c = 0; c < 2; ++c) {
      const float x = float(buf[2 * n + c]) * gn;
      buf[2 * n + c] = int16_t(int32_t(clamp_full_scale(x) * h[n]));
    }
  }
  return true;
}

// The fold with the gains of every frame: store_sample(fold(x * g) * h),
// eight samples at a time.
void fold_tick(const TickParam& pregain, const TickParam& gain, int16_t* buf, int frames) {
  float g[kFrames], h[kFrames], w[2 * kFrames];
  for (int n = 0; n < frames; ++n) {
    g[n] = pregain[n] + 1.0f;
    h[n] = gain[n];
  }
  // Mono frames fold their left samples only.
  const bool mono = mono_tick(buf, frames);
  float x[2 * kFrames];
  const int count = mono ? frames : 2 * frames;
  if (mono)
    for (int n = 0; n < frames; ++n) x[n] = float(buf[2 * n]) * g[n];
  else
    for (int n = 0; n < frames; ++n)
      for (int c = 0; c < 2; ++c) x[2 * n + c] = float(buf[2 * n + c]) * g[n];
  int i = 0;
  for (; i + 8 <= count; i += 8)
    if (!vector::fold8(x + i, w + i))
      for (int j = i; j < i + 8; ++j) w[j] = shape_curve(1, x[j]);
  for (; i < count; ++i) w[i] = shape_curve(1, x[i]);
  if (mono)
    for (int n = frames - 1; n >= 0; --n) w[2 * n] = w[2 * n + 1] = w[n];
  store_scaled(buf, w, h, frames);
}

// The soft curve with a moving pre-gain: every sample's tanh at once. Mono
// frames take the tanh of their left samples only.
void soft_tick(const TickParam& pregain, const TickParam& gain, int16_t* buf, int frames) {
  float u[2 * kFrames], y[2 * kFrames];
  const bool mono = mono_tick(buf, frames);
  const int lanes = mono ? 1 : 2;
  for (int n = 0; n < frames; ++n) {
    const float g = pregain[n] + 1.0f;
    for (int c = 0; c < lanes; ++c) u[lanes * n + c] = (float(buf[2 * n + c]) * g) * kInv32767;
  }
  tanh_times_n(u, 32767.0, y, lanes * frames);
  if (mono)
    for (int n = frames - 1; n >= 0; --n) y[2 * n] = y[2 * n + 1] = y[n];
  float h[kFrames];
  for (int n = 0; n < frames; ++n) h[n] = gain[n];
  store_scaled(buf, y, h, frames);
}

}  // namespace

void handle_waveshaper(Engine& e) {
  const size_t self = e.cursor;  // the record's offset: its memo tables' key
  const DeviceTick d = open_device(e, waveshaper_rec::kOpening);
  if (!d) return;
  const uint8_t* r = d.rec;
  const uint32_t mode = r[waveshaper_rec::mode];
  const Slot* slots = e.slots.get();
  const TickParam pregain(slots, waveshaper_param::pregain, r, d.part);
  const TickParam gain(slots, waveshaper_param::gain, r, d.part);

  int16_t* buf = d.part_frames();
  const int frames = d.part.count();
  // The fold costs less computed in vectors than looked up.
  if (mode == 1 && vector::kFold8) return fold_tick(pregain, gain, buf, frames);
  if (mode >= 1 && mode <= 5 && steady_bits(pregain)) {
    // A curve with a steady pre-gain is one function of the input
    // sample for the whole tick. (The clip and the identity cost less than a
    // table.)
    const float g = pregain[0] + 1.0f;
    SampleKey key{{kWaveshaper, mode, fx::bit_cast<uint32_t>(pregain[0])}};
    if (steady_bits(gain)) {
      // With the output gain, so is the output sample.
      const float h = gain[0];
      key.w[3] = fx::bit_cast<uint32_t>(h);
      map_samples(e.sample_memo.bind(self, key), buf, frames,
                  [&](int16_t x) { return store_sample(shape_curve(mode, float(x) * g) * h); });
    } else {
      // Only the output gain moves: each frame scales the curve's value.
      float h[kFrames];
      for (int n = 0; n < frames; ++n) h[n] = gain[n];
      map_scaled(e.float_memo.bind(self, key), buf, h, frames,
                 [&](int16_t x) { return shape_curve(mode, float(x) * g); });
    }
    return;
  }

  if (mode == 0 && clip_tick(pregain, gain, buf, frames)) return;
  if (mode == 2) return soft_tick(pregain, gain, buf, frames);

  ShapeMemo shape_left(mode), shape_right(mode);
  for (int n = 0; n < frames; ++n) {
    const float left = float(buf[2 * n]);
    const float right = float(buf[2 * n + 1]);
    const float g = pregain[n] + 1.0f;
    const float h = gain[n];
    const float yl = shape_left(left * g) * h;
    // Both channels go through the same curve: a mono frame needs it once.
    const float yr = right == left ? yl : shape_right(right * g) * h;
    buf[2 * n] = store_sample(yl);
    buf[2 * n + 1] = store_sample(yr);
  }
}

FX_ISA_END
}  // namespace fx
