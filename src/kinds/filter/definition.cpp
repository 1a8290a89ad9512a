// Biquad filter, as defined: a stereo second-order IIR with the cookbook's
// coefficients in their bandwidth form, an input drive, a shaping curve
// inside the feedback loop and a dry/wet blend. Each channel keeps x[n-1],
// x[n-2] as floats and y[n-1], y[n-2] as 16-bit values in the record.
#include <cmath>
#include <cstring>

#include "kinds/common/prologue.h"
#include "kinds/definitions.h"
#include "arith/exp_exact.h"
#include "arith/shared.h"
#include "arith/trig_exact.h"

namespace fx {

namespace {

struct Biquad {
  float b0, b1, b2, a1, a2;  // normalised by a0
};

// The coefficients of one frame's frequency f, gain g and bandwidth bw.
Biquad coefficients(uint8_t mode, float f, float g, float bw) {
  const float A = pow_float(10.0f, g * 0.025f);
  const float w0 = f * 0.00014247585f;
  const float s = sin_float(w0), c = cos_float(w0);
  const float q = ((bw * 0.3465736f) * w0) / s;
  const float alpha = sinh_times(q, s);  // sinh q times s in extended precision
  float b0, b1, b2, a0 = 1.0f + alpha, a1 = -2.0f * c, a2 = 1.0f - alpha;
  switch (mode) {
    case 0: b0 = (1.0f - c) * 0.5f, b1 = 1.0f - c, b2 = b0; break;
    case 1: b0 = fmaf_exact(c, 0.5f, 0.5f), b1 = -1.0f - c, b2 = b0; break;
    case 2: b0 = alpha, b1 = 0.0f, b2 = -alpha; break;
    case 3: b0 = 1.0f, b1 = -2.0f * c, b2 = 1.0f; break;
    case 4:
      b0 = fmaf_exact(alpha, A, 1.0f), b1 = -2.0f * c, b2 = fmaf_exact(-alpha, A, 1.0f);
      a0 = alpha / A + 1.0f, a2 = 1.0f - alpha / A;
      break;
    default:  // outside the format: the driven input passes, without feedback
      b0 = 1.0f, b1 = b2 = a1 = a2 = 0.0f, a0 = 1.0f;
  }
  const float r = 1.0f / a0;
  return {r * b0, r * b1, r * b2, r * a1, r * a2};
}

struct Channel {
  uint32_t y2, y1, x1, x2;  // field offsets
};
constexpr Channel kChannels[2] = {
    {filter_rec::left_y2, filter_rec::left_y1, filter_rec::left_x1, filter_rec::left_x2},
    {filter_rec::right_y2, filter_rec::right_y1, filter_rec::right_x1, filter_rec::right_x2}};

}  // namespace

void define_filter(Engine& e) {
  const DeviceTick d = open_device(e, filter_rec::kOpening);
  if (!d) return;
  uint8_t* r = d.rec;
  int16_t* buf = d.frames;
  const uint8_t mode = r[filter_rec::mode], curve = r[filter_rec::curve];
  auto read = [&](const ParamInfo& p, int n) { return read_param(e, p, n, r); };

  // y[0], y[1] the stored y[n-2], y[n-1]; y[i + 2] first the driven input
  // of frame n = begin + i, then its shaped output.
  const int begin = d.part.begin, count = d.part.count();
  float y[2][kFrames + 2];
  for (int c = 0; c < 2; ++c) {
    y[c][0] = float(load<int16_t>(r + kChannels[c].y2));
    y[c][1] = float(load<int16_t>(r + kChannels[c].y1));
  }
  if (std::isnan(load<float>(r + filter_rec::left_x1))) std::memset(r + filter_rec::left_x1, 0, 24);
  for (int i = 0; i < count; ++i) {
    const int n = begin + i;
    const float m = read(filter_param::drive, n) + 1.0f;
    for (int c = 0; c < 2; ++c) y[c][i + 2] = float(buf[2 * n + c]) * m;
  }

  bool modulated = false;
  for (int s = 0; s <= 5; ++s) modulated = modulated || e.slots[s].active;
  bool ready = false;
  Biquad k{};
  for (int i = 0; i < count; ++i) {
    const int n = begin + i;
    const float f = read(filter_param::frequency, n);
    const float g = read(filter_param::gain, n);
    const float b = read(filter_param::bandwidth, n);
    const float raw = fmaf_exact(b, 0.003921569f, 1.0f);
    const float bw = raw > 0.01f ? raw : 0.01f;
    if (!ready) {
      k = coefficients(mode, f, g, bw);
      ready = !modulated;
    }
    for (int c = 0; c < 2; ++c) {
      const float x = y[c][i + 2];
      const float x1 = load<float>(r + kChannels[c].x1);
      const float x2 = load<float>(r + kChannels[c].x2);
      store<float>(r + kChannels[c].x2, x1);
      float t = x * k.b0;
      t = fmaf_exact(x1, k.b1, t);
      t = fmaf_exact(k.b2, x2, t);
      t = fmaf_exact(-k.a1, y[c][i + 1], t);
      t = fmaf_exact(-k.a2, y[c][i], t);
      store<float>(r + kChannels[c].x1, x);
      y[c][i + 2] = define_shape(curve, t);
    }
  }

  for (int i = 0; i < count; ++i) {
    const int n = begin + i;
    const float m = read(filter_param::dry, n);
    for (int c = 0; c < 2; ++c) {
      const float wet = float(store_sample(y[c][i + 2]));
      buf[2 * n + c] = store_sample(lerp(wet, float(buf[2 * n + c]), m));
    }
  }
  for (int c = 0; c < 2; ++c) {
    store<int16_t>(r + kChannels[c].y2, store_sample(y[c][count]));
    store<int16_t>(r + kChannels[c].y1, store_sample(y[c][count + 1]));
  }
}

}  // namespace fx
