// Delay: a stereo feedback delay whose two one-second lines, write position
// and modulation counter live in the record itself. The delay time is a time
// in frames, plus tempo-synced rows, per-frame random jitter and a sine
// modulation; a stereo offset lengthens the left delay and shortens the right.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kinds/shape/shape.h"
#include "arith/trig_exact.h"
#include "arith/shared.h"
#include "engine/slots.h"
#include "kinds/common/prologue.h"
#include "kinds/delay/vector.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

namespace {

constexpr int32_t kLine = int32_t(delay_rec::line_frames);

// A frame index into a line. floor_mod_int divides in single precision and
// can land one period outside 0..kLine-1 for large values; the correction
// brings every value (also those from a NaN or infinite delay, which
// truncate to INT32_MIN) back into range, so no line access can stray.
int32_t line_index_slow(int32_t a) {
  int32_t i = floor_mod_int(a, kLine);
  if (i < 0 || i >= kLine) {
    i %= kLine;
    if (i < 0) i += kLine;
  }
  return i;
}

// The positions a tick touches lie within two line lengths of the write
// position; there floor_mod_int is exact and equals this plain wrap.
inline int32_t line_index(int32_t a) {
  if (a >= 0 && a < kLine) return a;
  if (a >= kLine && a < 2 * kLine) return a - kLine;
  if (a < 0 && a >= -kLine) return a + kLine;
  return line_index_slow(a);
}

// The sine position of the modulation: 735 * counter + n, rounded to float.
inline float sine_position(double counter, int n) {
  return float(std::fma(double(kFrames), counter, double(n)));
}

float line_load(const uint8_t* line, int32_t i) { return load<float>(line + size_t(i) * 4); }
void line_store(uint8_t* line, int32_t i, float v) { store<float>(line + size_t(i) * 4, v); }


// count line frames from index `at` on, wrapping at the end of the line.
void read_line(const uint8_t* line, int32_t at, int count, float* to) {
  const int first = std::min(count, kLine - at);
  std::memcpy(to, line + size_t(at) * 4, size_t(first) * 4);
  std::memcpy(to + first, line, size_t(count - first) * 4);
}
void write_line(uint8_t* line, int32_t at, int count, const float* from) {
  const int first = std::min(count, kLine - at);
  std::memcpy(line + size_t(at) * 4, from, size_t(first) * 4);
  std::memcpy(line, from + first, size_t(count - first) * 4);
}

// y = clamp_full_scale(g * past + x) over frames whose past values are all
// known: none of them is written by the same call. `past` and `also` are
// float arrays at any byte offset (the lines lie unaligned in the record);
// `also`, when given, receives a copy of y.
void feed(float* __restrict y, const uint8_t* __restrict past, const float* __restrict x,
          const float* __restrict g, int count, uint8_t* __restrict also = nullptr) {
  int i = vector::feed(y, past, x, g, count, also);
  for (; i < count; ++i) {
    y[i] = clamp_full_scale(std::fma(g[i], load<float>(past + size_t(i) * 4), x[i]));
    if (also) store<float>(also + size_t(i) * 4, y[i]);
  }
}
const uint8_t* bytes(const float* p) { return reinterpret_cast<const uint8_t*>(p); }

// A tick's interleaved samples, one channel's floats each.
void split_frames(const int16_t* samples, float* left, float* right) {
  int n = vector::split_frames(samples, left, right);
  for (; n < kFrames; ++n) {
    left[n] = float(samples[2 * n]);
    right[n] = float(samples[2 * n + 1]);
  }
}

// One channel's outputs into the tick's samples. The outputs are clipped to
// full scale, so the plain conversion is the store rule.
void store_channel(int16_t* samples, const float* y) {
  for (int n = 0; n < kFrames; ++n) samples[2 * n] = int16_t(int32_t(y[n]));
}
// Both channels at once, four frames per step.
void store_frames(int16_t* samples, const float* left, const float* right) {
  int n = vector::store_frames(samples, left, right);
  for (; n < kFrames; ++n) {
    samples[2 * n] = int16_t(int32_t(left[n]));
    samples[2 * n + 1] = int16_t(int32_t(right[n]));
  }
}

// One channel, frame by frame as the delay is defined: the tick's input into
// the line, then each frame from the value `delay[n]` frames back, every
// index reduced into the line.
void run_channel(uint8_t* line, int32_t w0, const int32_t* delay, const float* fb,
                 int16_t* samples) {
  for (int n = 0; n < kFrames; ++n)
    line_store(line, line_index(wrap_add(w0, n)), float(samples[2 * n]));
  for (int n = 0; n < kFrames; ++n) {
    const int32_t wn = wrap_add(w0, n);
    const int32_t w = line_index(wn);
    const int32_t r = line_index(wrap_sub(wn, delay[n]));
    const float v = shape_sample(0, std::fma(fb[n], line_load(line, r), line_load(line, w)));
    line_store(line, w, v);
    samples[2 * n] = store_sample(v);
  }
}

// The same for a delay that is steady over the tick, d frames back, when
// no frame reads a part of the tick's window it has not processed yet: the
// delay reduced into the line is 0 (the frame's own input) or lies in
// 1..kLine-kFrames. Then the input x need not go through the line first,
// and a frame reads either the line as the tick found it or an output of
// this tick. The outputs go into y and the line. False (nothing done)
// otherwise.
bool run_steady_channel(uint8_t* line, int32_t w0, int32_t d, const float* fb, const float* x,
                        float* y) {
  if (w0 < 0 || w0 >= kLine || d <= -kLine || d >= 2 * kLine) return false;
  const int32_t back = d < 0 ? d + kLine : d >= kLine ? d - kLine : d;
  if (back > kLine - kFrames) return false;

  // A window that does not wrap takes the outputs as they are made.
  const bool whole = w0 + kFrames <= kLine;
  uint8_t* window = whole ? line + size_t(w0) * 4 : nullptr;
  if (back == 0) {
    feed(y, bytes(x), x, fb, kFrames, window);
  } else {
    // Frames before `back` read the line from before this tick, the others
    // the output `back` frames earlier, in runs of at most `back` frames.
    const int old = std::min<int32_t>(back, kFrames);
    float copy[kFrames];
    const uint8_t* past;
    if (w0 >= back) {
      past = line + size_t(w0 - back) * 4;  // old frames end before w0: no wrap
    } else {
      read_line(line, w0 - back + kLine, old, copy);
      past = bytes(copy);
    }
    feed(y, past, x, fb, old, window);
    for (int lo = old; lo < kFrames; lo += back) {
      const int count = std::min<int32_t>(back, kFrames - lo);
      feed(y + lo, bytes(y + lo - back), x + lo, fb + lo, count,
           window ? window + size_t(lo) * 4 : nullptr);
    }
  }
  if (!whole) write_line(line, w0, kFrames, y);
  return true;
}

}  // namespace

void handle_delay(Engine& e) {
  const DeviceTick d = open_device(e, delay_rec::kOpening);
  if (!d) return;
  uint8_t* r = d.rec;
  int16_t* buf = d.frames;
  uint8_t* left = r + delay_rec::line_left;
  uint8_t* right = r + delay_rec::line_right;
  const int32_t w0 = load<int32_t>(r + delay_rec::write_pos);

  // Reseeding with the tick number fixes each tick's jitter sequence.
  fx_srand(e, uint32_t(e.tick));

  const uint8_t* pattern = e.stream.data + e.current_pattern;
  const int32_t rpb = load<int8_t>(pattern + pattern_rec::rows_per_beat);
  const int32_t start_frame = load<int32_t>(pattern + pattern_rec::start_frame);
  const float row_length = 2646000.0f / float(rpb * int32_t(e.tempo));

  const Slot* slots = e.slots.get();
  const TickParam time(slots, delay_param::time, r);
  const float sync_rows = float(load<uint16_t>(r + delay_rec::sync_rows));
  const TickParam feedback(slots, delay_param::feedback, r);
  const TickParam jitter(slots, delay_param::jitter, r);
  const TickParam depth(slots, delay_param::mod_depth, r);
  const TickParam rate(slots, delay_param::mod_rate, r);
  const TickParam stereo(slots, delay_param::stereo, r);

  double counter = load<double>(r + delay_rec::mod_counter);
  const int64_t tick_frame = int64_t(e.tick) * kFrames;

  // First the two delays of every frame, then the lines. Without jitter or
  // sine depth, and with steady parameters, the delays are the same
  // for the whole tick: the jitter and the sine only add zeros then (their
  // factors are finite), and a zero of either sign truncates alike.
  int32_t delay_left[kFrames];
  int32_t delay_right[kFrames];
  // The sine argument grows linearly with the frame, so it is finite for all
  // frames when it is at both ends (of the counter as loaded, and of a
  // restart at 0).
  auto finite_arg = [&](double c, int n) {
    return std::isfinite(sine_position(c, n) * rate[0] * 0.0001f);
  };
  const bool finite_sine = rate.steady() && finite_arg(counter, 0) &&
                           finite_arg(counter, kFrames - 1) && finite_arg(0.0, kFrames - 1);
  const bool steady = time.steady() && jitter.steady() && depth.steady() &&
                      stereo.steady() && finite_sine && jitter[0] == 0.0f && depth[0] == 0.0f;
  float fb_scratch[kFrames];
  const float* fb = feedback.frames(fb_scratch);
  if (steady) {
    const float d = std::fma(sync_rows, row_length, time[0]);
    const float o = stereo[0];
    const int32_t dl = trunc_i32(d + o);
    const float dr_f = d - o;
    const int32_t dr = trunc_i32(dr_f > 0.0f ? dr_f : 0.0f);
    // The jitter draws still advance the generator, and the counter still
    // restarts at the pattern's start frame.
    uint32_t& state = rng(e);
    state = state * kTickDraws.a + kTickDraws.c;
    if (start_frame - tick_frame >= 0 && start_frame - tick_frame < kFrames) counter = 0.0;

    // The channels are independent: each goes through its own line.
    float xl[kFrames], xr[kFrames], yl[kFrames], yr[kFrames];
    split_frames(buf, xl, xr);
    const bool left_done = run_steady_channel(left, w0, dl, fb, xl, yl);
    const bool right_done = run_steady_channel(right, w0, dr, fb, xr, yr);
    if (left_done && right_done) {
      store_frames(buf, yl, yr);
    } else {
      if (left_done) {
        store_channel(buf, yl);
      } else {
        std::fill(std::begin(delay_left), std::end(delay_left), dl);
        run_channel(left, w0, delay_left, fb, buf);
      }
      if (right_done) {
        store_channel(buf + 1, yr);
      } else {
        std::fill(std::begin(delay_right), std::end(delay_right), dr);
        run_channel(right, w0, delay_right, fb, buf + 1);
      }
    }
  } else {
    // First each frame's delay before the sine and the sine's argument,
    // then the sines of the frames that need one, all at once.
    float d2s[kFrames], args[kFrames], depths[kFrames];
    bool any_sine = false;
    for (int n = 0; n < kFrames; ++n) {
      if (tick_frame + n == start_frame) counter = 0.0;

      const float t = time[n];
      const float d1 = std::fma(sync_rows, row_length, t);

      const float j = jitter[n];
      const int32_t k = fx_rand(e) % 32767;
      d2s[n] = std::fma(j, float(k) * kInv32767, d1);

      const float m = depth[n];
      const float f = rate[n];
      depths[n] = m;
      args[n] = sine_position(counter, n) * f * 0.0001f;
      any_sine = any_sine || m != 0.0f || !std::isfinite(args[n]);
    }
    float sines[kFrames];
    if (any_sine) sin_quarter_half_n(args, sines, kFrames);
    for (int n = 0; n < kFrames; ++n) {
      const float m = depths[n];
      float d = d2s[n];
      if (m != 0.0f || !std::isfinite(args[n])) d = std::fma(sines[n], m, d);

      // Left: not clamped at 0, so a negative delay reads ahead of the write
      // position. trunc_i32 sends NaN and infinities to INT32_MIN;
      // line_index still gives a valid frame.
      const float o = stereo[n];
      delay_left[n] = trunc_i32(d + o);
      // Right: never negative; a NaN counts as 0.
      const float dr_f = d - o;
      delay_right[n] = trunc_i32(dr_f > 0.0f ? dr_f : 0.0f);
    }
    run_channel(left, w0, delay_left, fb, buf);
    run_channel(right, w0, delay_right, fb, buf + 1);
  }

  store<int32_t>(r + delay_rec::write_pos, line_index(wrap_add(w0, kFrames)));
  store<double>(r + delay_rec::mod_counter, counter + 1.0);
}

FX_ISA_END
}  // namespace fx
