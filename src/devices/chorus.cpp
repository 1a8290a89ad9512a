// Chorus: the average of several taps into the last two ticks of input,
// scaled by an output gain. The record keeps the previous tick's input; the
// two-tick working arrays live only for the call.
#include <cmath>
#include <cstring>

#include "devices/shape.h"
#include "sequencer/shared.h"
#include "sequencer/slots.h"
#include "stream/engine.h"

namespace fx {

namespace {

constexpr int kHeld = 2 * kFrames;  // previous tick + current tick

// A voice count is a byte unmodulated; a modulated one can be anything, up
// to infinity. Summing more taps than this cannot make a meaningful sound
// and would stall (or, with an integer counter, overflow) the walk.
constexpr int kMaxTaps = 4096;

}  // namespace

void handle_chorus(Engine& e) {
  const size_t self = e.cursor;
  if (e.stream.data[self + chorus_rec::bypass] != 0) return;

  clear_slot_flags(e);
  run_children(e);
  if (!live_test(e)) return;

  uint8_t* r = e.stream.data + self;
  int16_t* buf = current_frames(e);

  int16_t left[kHeld];
  int16_t right[kHeld];
  std::memcpy(left, r + chorus_rec::history_left, kFrames * sizeof(int16_t));
  std::memcpy(right, r + chorus_rec::history_right, kFrames * sizeof(int16_t));
  for (int n = 0; n < kFrames; ++n) {
    left[kFrames + n] = buf[2 * n];
    right[kFrames + n] = buf[2 * n + 1];
  }
  std::memcpy(r + chorus_rec::history_left, left + kFrames, kFrames * sizeof(int16_t));
  std::memcpy(r + chorus_rec::history_right, right + kFrames, kFrames * sizeof(int16_t));

  const float voices = float(r[chorus_rec::voices]);
  const float depth = float(load<uint16_t>(r + chorus_rec::depth));
  const float gain = float(load<int8_t>(r + chorus_rec::gain));

  for (int n = 0; n < kFrames; ++n) {
    const float v = read_param(e, 0, n, voices, 1.0f);
    const float p = read_param(e, 1, n, depth, 1.0f);
    const float g = read_param(e, 2, n, gain, 64.0f);

    // fmin caps the depth at one tick and sends a NaN depth to 735.
    const double capped = std::fmin(double(p), 735.0);
    float sl = 0.0f;
    float sr = 0.0f;
    for (int k = 0; k < kMaxTaps && float(k) < v; ++k) {
      const float sk = float(std::sin(double(k)));
      const float h = std::fma(0.5f, sk, 0.5f);
      const double dd = double((long double)capped * (long double)h);
      const int32_t d = trunc_i32(dd);
      // A negative depth (only reachable through modulation) points past the
      // newest input, and a non-finite one truncates to INT32_MIN. Clamp the
      // tap into the two ticks held: a tap ahead of the current tick reads the
      // newest frame, one behind the previous tick the oldest.
      int64_t pos = int64_t(kFrames) + n - int64_t(d);
      if (pos < 0) pos = 0;
      if (pos > kHeld - 1) pos = kHeld - 1;
      sl = sl + float(left[pos]);
      sr = sr + float(right[pos]);
    }
    const float inv = 1.0f / v;
    const float al = inv * sl;
    const float ar = inv * sr;
    const float outl = shape_sample(0, std::fma(al, g, al));
    const float outr = shape_sample(0, std::fma(ar, g, ar));
    buf[2 * n] = store_sample(outl);
    buf[2 * n + 1] = store_sample(outr);
  }
}

}  // namespace fx
