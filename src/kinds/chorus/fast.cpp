// Chorus: the average of several taps into the last tick's worth of input
// and the frames at hand, scaled by an output gain. The record keeps the
// last 735 frames of input; the working arrays live only for the call.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "kinds/shape/shape.h"
#include "arith/shared.h"
#include "engine/slots.h"
#include "kinds/common/prologue.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

namespace {

constexpr int kHeld = 2 * kFrames;  // the input before + the frames at hand

// A voice count is a byte unmodulated; a modulated one can be anything, up
// to infinity. Summing more taps than this cannot make a meaningful sound
// and would stall (or, with an integer counter, overflow) the walk.
constexpr int kMaxTaps = 4096;

// Voice k sits at (1 + sin k)/2 of the depth: 0.5 * sin(k) + 0.5 with sin(k)
// rounded to single and one fused multiply-add. The same for every chorus,
// so computed once.
const float* tap_fractions() {
  static const auto table = [] {
    std::array<float, kMaxTaps> t{};
    for (int k = 0; k < kMaxTaps; ++k)
      t[k] = fmaf_exact(0.5f, sin_float(float(k)), 0.5f);
    return t;
  }();
  return table.data();
}

// Frames back from the current frame: the capped depth times the fraction in
// extended precision, rounded to double, truncated. The capped depth is a
// float (the depth or 735), so the product of the two floats is exact in
// double as in extended precision.
inline int32_t tap_offset(double capped, float fraction) {
  return trunc_i32(capped * double(fraction));
}

// The taps of a voice count and depth that hold for the whole part. False
// when one of them would leave the input held (a negative depth), which
// needs the per-frame clamp.
bool tap_offsets(float v, float p, const float* frac, int32_t* taps, int* count) {
  const double capped = std::fmin(double(p), double(kFrames));
  int k = 0;
  for (; k < kMaxTaps && float(k) < v; ++k) {
    taps[k] = tap_offset(capped, frac[k]);
    if (taps[k] < 0 || taps[k] > kFrames) return false;
  }
  *count = k;
  return true;
}

// One tap of every frame: frame n reads tap[n].
void add_tap(float* __restrict sum, const float* __restrict tap, int frames) {
  for (int n = 0; n < frames; ++n) sum[n] = sum[n] + tap[n];
}
// Four taps in one pass, added in their order.
void add_taps(float* __restrict sum, const float* __restrict a, const float* __restrict b,
              const float* __restrict c, const float* __restrict d, int frames) {
  for (int n = 0; n < frames; ++n) sum[n] = (((sum[n] + a[n]) + b[n]) + c[n]) + d[n];
}
// Every tap of the frames, taps[k] frames back from each in `held`.
void add_all_taps(float* sum, const float* held, const int32_t* taps, int count, int frames) {
  const float* now = held + kFrames;
  int k = 0;
  for (; k + 4 <= count; k += 4)
    add_taps(sum, now - taps[k], now - taps[k + 1], now - taps[k + 2], now - taps[k + 3], frames);
  for (; k < count; ++k) add_tap(sum, now - taps[k], frames);
}


}  // namespace

void handle_chorus(Engine& e) {
  const DeviceTick d = open_device(e, chorus_rec::kOpening);
  if (!d) return;
  uint8_t* r = d.rec;
  int16_t* buf = d.part_frames();
  const int frames = d.part.count();
  const int held = kFrames + frames;  // the input before, then the part's

  int16_t left[kHeld];
  int16_t right[kHeld];
  std::memcpy(left, r + chorus_rec::history_left, kFrames * sizeof(int16_t));
  std::memcpy(right, r + chorus_rec::history_right, kFrames * sizeof(int16_t));
  for (int n = 0; n < frames; ++n) {
    left[kFrames + n] = buf[2 * n];
    right[kFrames + n] = buf[2 * n + 1];
  }
  std::memcpy(r + chorus_rec::history_left, left + frames, kFrames * sizeof(int16_t));
  std::memcpy(r + chorus_rec::history_right, right + frames, kFrames * sizeof(int16_t));

  const Slot* slots = e.slots.get();
  const TickParam voices(slots, chorus_param::voices, r, d.part);
  const TickParam depth(slots, chorus_param::depth, r, d.part);
  const TickParam gain(slots, chorus_param::gain, r, d.part);
  const float* frac = tap_fractions();

  float sum_left[kFrames];
  float sum_right[kFrames];
  int32_t taps[kMaxTaps];
  int count = 0;
  if (voices.steady() && depth.steady() && tap_offsets(voices[0], depth[0], frac, taps, &count)) {
    // Taps that are steady over the part: tap by tap over all frames, which
    // adds each frame's taps in the same order as frame by frame.
    // When the input held is the same on both channels, so are the sums:
    // one channel's taps serve both.
    const bool mono = std::equal(left, left + held, right);
    float held_left[kHeld], held_right[kHeld];
    for (int i = 0; i < held; ++i) held_left[i] = float(left[i]);
    if (!mono)
      for (int i = 0; i < held; ++i) held_right[i] = float(right[i]);
    std::fill(sum_left, sum_left + frames, 0.0f);
    if (!mono) std::fill(sum_right, sum_right + frames, 0.0f);
    add_all_taps(sum_left, held_left, taps, count, frames);
    if (!mono) add_all_taps(sum_right, held_right, taps, count, frames);
    if (mono) std::copy(sum_left, sum_left + frames, sum_right);
  } else {
    for (int n = 0; n < frames; ++n) {
      const float v = voices[n];
      const double capped = std::fmin(double(depth[n]), double(kFrames));
      float sl = 0.0f;
      float sr = 0.0f;
      for (int k = 0; k < kMaxTaps && float(k) < v; ++k) {
        const int64_t pos = int64_t(kFrames) + n - tap_offset(capped, frac[k]);
        // A negative depth (only reachable through modulation) points past
        // the newest input, and a non-finite one truncates to INT32_MIN.
        // Clamp the tap into the input held: a tap ahead of the frames at
        // hand reads the newest frame, one behind the input before the
        // oldest.
        const int64_t at = pos < 0 ? 0 : pos > held - 1 ? held - 1 : pos;
        sl = sl + float(left[at]);
        sr = sr + float(right[at]);
      }
      sum_left[n] = sl;
      sum_right[n] = sr;
    }
  }

  if (voices.steady() && gain.steady()) {
    // One voice count and gain for the part: the frames run side by side,
    // with the clip of curve 0 written out (NaN goes to the lower bound), so
    // the clipped value converts exactly.
    const float inv = 1.0f / voices[0];
    const float g = gain[0];
    for (int n = 0; n < frames; ++n) {
      const float al = inv * sum_left[n];
      const float ar = inv * sum_right[n];
      buf[2 * n] = int16_t(int32_t(clamp_full_scale(fmaf_exact(al, g, al))));
      buf[2 * n + 1] = int16_t(int32_t(clamp_full_scale(fmaf_exact(ar, g, ar))));
    }
    return;
  }
  for (int n = 0; n < frames; ++n) {
    const float v = voices[n];
    const float g = gain[n];
    const float inv = 1.0f / v;
    const float al = inv * sum_left[n];
    const float ar = inv * sum_right[n];
    const float outl = shape_sample(0, fmaf_exact(al, g, al));
    const float outr = shape_sample(0, fmaf_exact(ar, g, ar));
    buf[2 * n] = store_sample(outl);
    buf[2 * n + 1] = store_sample(outr);
  }
}

FX_ISA_END
}  // namespace fx
