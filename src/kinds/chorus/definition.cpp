// Chorus, as defined: the average of several taps into the input of the
// last tick's worth of frames and the frames at hand, scaled by an output
// gain. The record keeps the last 735 frames of input; voice k taps
// (1 + sin k)/2 of the depth back.
#include <cmath>
#include <cstring>

#include "kinds/common/prologue.h"
#include "kinds/definitions.h"
#include "arith/shared.h"
#include "arith/trig_exact.h"

namespace fx {

namespace {

constexpr int kHeld = 2 * kFrames;  // the input before, then the frames at hand
// A modulated voice count can be anything; the taps stop here.
constexpr int kMaxTaps = 4096;

}  // namespace

void define_chorus(Engine& e) {
  const DeviceTick d = open_device(e, chorus_rec::kOpening);
  if (!d) return;
  uint8_t* r = d.rec;
  int16_t* buf = d.frames;
  // The last tick's worth of input before the part, then the part's.
  const int begin = d.part.begin, count = d.part.count();
  const int newest = kFrames + count - 1;
  int16_t held[2][kHeld];
  const uint32_t history[2] = {chorus_rec::history_left, chorus_rec::history_right};
  for (int c = 0; c < 2; ++c) {
    std::memcpy(held[c], r + history[c], kFrames * sizeof(int16_t));
    for (int i = 0; i < count; ++i) held[c][kFrames + i] = buf[2 * (begin + i) + c];
    std::memcpy(r + history[c], held[c] + count, kFrames * sizeof(int16_t));
  }

  for (int i = 0; i < count; ++i) {
    const int n = begin + i;
    const float V = read_param(e, chorus_param::voices, n, r);
    const float P = read_param(e, chorus_param::depth, n, r);
    const float G = read_param(e, chorus_param::gain, n, r);
    float sum[2] = {0.0f, 0.0f};
    for (int k = 0; k < kMaxTaps && float(k) < V; ++k) {
      const float h = fmaf_exact(0.5f, sin_float(float(k)), 0.5f);
      // The extended product of two floats (the capped depth is P or kFrames)
      // is exact, and so is the double one.
      const int32_t back = trunc_i32(std::fmin(double(P), double(kFrames)) * double(h));
      // A negative or non-finite depth points outside the input held: the
      // tap reads the nearest end.
      const int64_t pos = int64_t(kFrames) + i - back;
      const int64_t at = pos < 0 ? 0 : pos > newest ? newest : pos;
      for (int c = 0; c < 2; ++c) sum[c] = sum[c] + float(held[c][at]);
    }
    for (int c = 0; c < 2; ++c) {
      const float a = (1.0f / V) * sum[c];
      buf[2 * n + c] = store_sample(define_shape(0, fmaf_exact(a, G, a)));
    }
  }
}

}  // namespace fx
