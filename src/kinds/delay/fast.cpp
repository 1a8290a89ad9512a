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
  return float(fma_exact(double(kFrames), counter, double(n)));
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
    y[i] = clamp_full_scale(fmaf_exact(g[i], load<float>(past + size_t(i) * 4), x[i]));
    if (also) store<float>(also + size_t(i) * 4, y[i]);
  }
}
const uint8_t* bytes(const float* p) { return reinterpret_cast<const uint8_t*>(p); }

// The interleaved samples of `frames` frames, one channel's floats each.
void split_frames(const int16_t* samples, float* left, float* right, int frames) {
  int n = vector::split_frames(samples, left, right, frames);
  for (; n < frames; ++n) {
    left[n] = float(samples[2 * n]);
    right[n] = float(samples[2 * n + 1]);
  }
}

// One channel's outputs into the samples. The outputs are clipped to full
// scale, so the plain conversion is the store rule.
void store_channel(int16_t* samples, const float* y, int frames) {
  for (int n = 0; n < frames; ++n) samples[2 * n] = int16_t(int32_t(y[n]));
}
// Both channels at once, four frames per step.
void store_frames(int16_t* samples, const float* left, const float* right, int frames) {
  int n = vector::store_frames(samples, left, right, frames);
  for (; n < frames; ++n) {
    samples[2 * n] = int16_t(int32_t(left[n]));
    samples[2 * n + 1] = int16_t(int32_t(right[n]));
  }
}

// One channel over `frames` frames, frame by frame as the delay is defined:
// their input into the line, then each frame from the value `delay[n]`
// frames back, every index reduced into the line.
void run_channel(uint8_t* line, int32_t w0, const int32_t* delay, const float* fb,
                 int16_t* samples, int frames) {
  for (int n = 0; n < frames; ++n)
    line_store(line, line_index(wrap_add(w0, n)), float(samples[2 * n]));
  for (int n = 0; n < frames; ++n) {
    const int32_t wn = wrap_add(w0, n);
    const int32_t w = line_index(wn);
    const int32_t r = line_index(wrap_sub(wn, delay[n]));
    const float v = shape_sample(0, fmaf_exact(fb[n], line_load(line, r), line_load(line, w)));
    line_store(line, w, v);
    samples[2 * n] = store_sample(v);
  }
}

// The same for a delay that is steady over the frames, d frames back, when
// no frame reads a part of the frames' window it has not processed yet: the
// delay reduced into the line is 0 (the frame's own input) or lies in
// 1..kLine-frames. Then the input x need not go through the line first, and
// a frame reads either the line as it was found or an output of these
// frames. The outputs go into y and the line. False (nothing done)
// otherwise.
bool run_steady_channel(uint8_t* line, int32_t w0, int32_t d, const float* fb, const float* x,
                        float* y, int frames) {
  if (w0 < 0 || w0 >= kLine || d <= -kLine || d >= 2 * kLine) return false;
  const int32_t back = d < 0 ? d + kLine : d >= kLine ? d - kLine : d;
  if (back > kLine - frames) return false;

  // A window that does not wrap takes the outputs as they are made.
  const bool whole = w0 + frames <= kLine;
  uint8_t* window = whole ? line + size_t(w0) * 4 : nullptr;
  if (back == 0) {
    feed(y, bytes(x), x, fb, frames, window);
  } else {
    // Frames before `back` read the line as it was found, the others the
    // output `back` frames earlier, in runs of at most `back` frames.
    const int old = std::min<int32_t>(back, frames);
    float copy[kFrames];
    const uint8_t* past;
    if (w0 >= back) {
      past = line + size_t(w0 - back) * 4;  // old frames end before w0: no wrap
    } else {
      read_line(line, w0 - back + kLine, old, copy);
      past = bytes(copy);
    }
    feed(y, past, x, fb, old, window);
    for (int lo = old; lo < frames; lo += back) {
      const int count = std::min<int32_t>(back, frames - lo);
      feed(y + lo, bytes(y + lo - back), x + lo, fb + lo, count,
           window ? window + size_t(lo) * 4 : nullptr);
    }
  }
  if (!whole) write_line(line, w0, frames, y);
  return true;
}

// What the frames of one part of a tick share: the record, the lines and
// their write position, the modulated parameters and the timing.
struct DelayPart {
  uint8_t* left;
  uint8_t* right;
  int32_t w0;        // the line position of the part's first frame
  int begin;         // the part's first frame in the tick
  int frames;        // its length
  int restart;       // the frame of the part at which the pattern starts, or -1
  double counter;    // the modulation counter as loaded
  float sync_rows;   // the delay grows by this many rows
  float row_length;
  const TickParam& time;
  const TickParam& feedback;
  const TickParam& jitter;
  const TickParam& depth;
  const TickParam& rate;
  const TickParam& stereo;
};

// A delay that is steady over the part: each channel through its own line,
// the jitter draws only advancing the generator. Returns the counter.
double steady_part(Engine& e, const DelayPart& p, const float* fb, int16_t* buf) {
  const float d = fmaf_exact(p.sync_rows, p.row_length, p.time[0]);
  const float o = p.stereo[0];
  const int32_t dl = trunc_i32(d + o);
  const float dr_f = d - o;
  const int32_t dr = trunc_i32(dr_f > 0.0f ? dr_f : 0.0f);
  uint32_t& state = e.rng_state;
  const GeneratorSteps draws = p.frames == kFrames ? kTickDraws : generator_steps(p.frames);
  state = state * draws.a + draws.c;

  if (p.frames <= 0) return p.counter;
  float xl[kFrames], xr[kFrames], yl[kFrames], yr[kFrames];
  split_frames(buf, xl, xr, p.frames);
  const bool left_done = run_steady_channel(p.left, p.w0, dl, fb, xl, yl, p.frames);
  const bool right_done = run_steady_channel(p.right, p.w0, dr, fb, xr, yr, p.frames);
  if (left_done && right_done) {
    store_frames(buf, yl, yr, p.frames);
  } else {
    int32_t delays[kFrames];
    if (left_done) {
      store_channel(buf, yl, p.frames);
    } else {
      std::fill(delays, delays + p.frames, dl);
      run_channel(p.left, p.w0, delays, fb, buf, p.frames);
    }
    if (right_done) {
      store_channel(buf + 1, yr, p.frames);
    } else {
      std::fill(delays, delays + p.frames, dr);
      run_channel(p.right, p.w0, delays, fb, buf + 1, p.frames);
    }
  }
  return p.restart >= 0 ? 0.0 : p.counter;
}

// Each frame's delays from its time, jitter and sine, then the lines.
// Returns the counter.
double moving_part(Engine& e, const DelayPart& p, const float* fb, int16_t* buf) {
  // First each frame's delay before the sine and the sine's argument, then
  // the sines of the frames that need one, all at once.
  double counter = p.counter;
  float d2s[kFrames], args[kFrames], depths[kFrames];
  bool any_sine = false;
  for (int n = 0; n < p.frames; ++n) {
    if (n == p.restart) counter = 0.0;
    const float d1 = fmaf_exact(p.sync_rows, p.row_length, p.time[n]);
    const int32_t k = fx_rand(e) % 32767;
    d2s[n] = fmaf_exact(p.jitter[n], float(k) * kInv32767, d1);
    depths[n] = p.depth[n];
    args[n] = sine_position(counter, p.begin + n) * p.rate[n] * 0.0001f;
    any_sine = any_sine || depths[n] != 0.0f || !std::isfinite(args[n]);
  }
  float sines[kFrames];
  if (any_sine) sin_quarter_half_n(args, sines, p.frames);
  int32_t delay_left[kFrames], delay_right[kFrames];
  for (int n = 0; n < p.frames; ++n) {
    const float m = depths[n];
    float d = d2s[n];
    if (m != 0.0f || !std::isfinite(args[n])) d = fmaf_exact(sines[n], m, d);
    // Left: not clamped at 0, so a negative delay reads ahead of the write
    // position. trunc_i32 sends NaN and infinities to INT32_MIN;
    // line_index still gives a valid frame.
    const float o = p.stereo[n];
    delay_left[n] = trunc_i32(d + o);
    // Right: never negative; a NaN counts as 0.
    const float dr_f = d - o;
    delay_right[n] = trunc_i32(dr_f > 0.0f ? dr_f : 0.0f);
  }
  run_channel(p.left, p.w0, delay_left, fb, buf, p.frames);
  run_channel(p.right, p.w0, delay_right, fb, buf + 1, p.frames);
  return counter;
}

}  // namespace

void handle_delay(Engine& e) {
  const DeviceTick d = open_device(e, delay_rec::kOpening);
  if (!d) return;
  uint8_t* r = d.rec;
  const TickPart part = d.part;
  int16_t* buf = d.part_frames();
  const int frames = part.count();
  const int32_t w0 = load<int32_t>(r + delay_rec::write_pos);

  // Frame n's jitter is the tick's (n + 1)-th draw after seeding with the
  // tick number, which fixes each tick's jitter sequence.
  fx_srand_after(e, uint32_t(e.tick), part.begin);

  const uint8_t* pattern = e.stream.data + e.current_pattern;
  const int32_t rpb = load<int8_t>(pattern + pattern_rec::rows_per_beat);
  const int64_t start = int64_t(load<int32_t>(pattern + pattern_rec::start_frame)) -
                        (int64_t(e.tick) * kFrames + part.begin);
  const float row_length = 2646000.0f / float(rpb * int32_t(e.tempo));
  const float sync_rows = float(load<uint16_t>(r + delay_rec::sync_rows));

  const Slot* slots = e.slots.get();
  namespace param = delay_param;
  const TickParam time(slots, param::time, r, part), feedback(slots, param::feedback, r, part),
      jitter(slots, param::jitter, r, part), depth(slots, param::mod_depth, r, part),
      rate(slots, param::mod_rate, r, part), stereo(slots, param::stereo, r, part);
  const DelayPart p{r + delay_rec::line_left, r + delay_rec::line_right, w0, part.begin, frames,
                    start >= 0 && start < frames ? int(start) : -1,
                    load<double>(r + delay_rec::mod_counter), sync_rows, row_length,
                    time, feedback, jitter, depth, rate, stereo};
  float fb_scratch[kFrames];
  const float* fb = feedback.frames(fb_scratch);

  // First the two delays of every frame, then the lines. Without jitter or
  // sine depth, and with steady parameters, the delays are the same for the
  // whole part: the jitter and the sine only add zeros then (their factors
  // are finite), and a zero of either sign truncates alike. The sine
  // argument grows linearly with the frame, so it is finite for all frames
  // when it is at both ends (of the counter as loaded, and of a restart at 0).
  auto finite_arg = [&](double c, int n) {
    return std::isfinite(sine_position(c, n) * rate[0] * 0.0001f);
  };
  const int last = part.end - 1;
  const bool finite_sine = rate.steady() && finite_arg(p.counter, part.begin) &&
                           finite_arg(p.counter, last) && finite_arg(0.0, last);
  const bool steady = time.steady() && jitter.steady() && depth.steady() && stereo.steady() &&
                      finite_sine && jitter[0] == 0.0f && depth[0] == 0.0f;
  const double counter = steady ? steady_part(e, p, fb, buf) : moving_part(e, p, fb, buf);

  store<int32_t>(r + delay_rec::write_pos, line_index(wrap_add(w0, frames)));
  // The counter counts the ticks the delay finished.
  store<double>(r + delay_rec::mod_counter, part.end == kFrames ? counter + 1.0 : counter);
}

FX_ISA_END
}  // namespace fx
