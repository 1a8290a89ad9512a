// Delay, as defined: a stereo feedback delay whose one-second lines live in
// the record. The delay of a frame is a time, a part in pattern rows, a
// random jitter and a sine modulation; a stereo offset lengthens the left
// delay and shortens the right. Each output is the input plus the fed-back
// delayed signal, clipped, and is written back into the line.
#include <cmath>

#include "kinds/common/prologue.h"
#include "kinds/definitions.h"
#include "arith/shared.h"
#include "arith/trig_exact.h"

namespace fx {

namespace {

constexpr int32_t kLine = int32_t(delay_rec::line_frames);

// A frame index into a line. The single-precision quotient of floor_mod_int
// can land one period off for large values (and a NaN delay truncates to
// INT32_MIN); the index is brought back into the line whatever the value.
int32_t line_index(int32_t a) {
  int32_t i = floor_mod_int(a, kLine);
  if (i < 0 || i >= kLine) {
    i %= kLine;
    if (i < 0) i += kLine;
  }
  return i;
}

float line_load(uint8_t* line, int32_t i) { return load<float>(line + size_t(i) * 4); }
void line_store(uint8_t* line, int32_t i, float v) { store<float>(line + size_t(i) * 4, v); }

}  // namespace

void define_delay(Engine& e) {
  const DeviceTick d = open_device(e, delay_rec::kOpening);
  if (!d) return;
  uint8_t* r = d.rec;
  int16_t* buf = d.frames;
  uint8_t* lines[2] = {r + delay_rec::line_left, r + delay_rec::line_right};
  // W is the line position of the part's first frame, `begin`; frame n
  // writes at W + n - begin.
  const int begin = d.part.begin, end = d.part.end;
  const int32_t W = wrap_sub(load<int32_t>(r + delay_rec::write_pos), begin);
  for (int n = begin; n < end; ++n)
    for (int c = 0; c < 2; ++c)
      line_store(lines[c], line_index(wrap_add(W, n)), float(buf[2 * n + c]));
  // Frame n's jitter is the tick's (n + 1)-th draw after seeding with the
  // tick number.
  fx_srand_after(e, uint32_t(e.tick), begin);

  const uint8_t* pattern = e.stream.data + e.current_pattern;
  const int32_t rows_per_beat = load<int8_t>(pattern + pattern_rec::rows_per_beat);
  const int32_t start = load<int32_t>(pattern + pattern_rec::start_frame);
  const float R = 2646000.0f / float(rows_per_beat * int32_t(e.tempo));
  const float sync_rows = float(load<uint16_t>(r + delay_rec::sync_rows));
  double counter = load<double>(r + delay_rec::mod_counter);
  auto read = [&](const ParamInfo& p, int n) { return read_param(e, p, n, r); };

  for (int n = begin; n < end; ++n) {
    if (int64_t(e.tick) * kFrames + n == start) counter = 0.0;
    const float T = read(delay_param::time, n);
    const float D1 = fmaf_exact(sync_rows, R, T);
    const float J = read(delay_param::jitter, n);
    const int32_t k = fx_rand(e) % 32767;
    const float D2 = fmaf_exact(J, float(k) * 3.0518509e-05f, D1);
    const float M = read(delay_param::mod_depth, n);
    const float F = read(delay_param::mod_rate, n);
    const float P = float(fma_exact(double(kFrames), counter, double(n)));
    const float L = sin_quarter_half((P * F) * 0.0001f);  // float(fma(sin, 0.25, 0.5))
    const float D = fmaf_exact(L, M, D2);
    const float O = read(delay_param::stereo, n);
    const float G = read(delay_param::feedback, n);
    const int32_t w = line_index(wrap_add(W, n));
    const float right_delay = D - O;
    const int32_t delays[2] = {trunc_i32(D + O), trunc_i32(right_delay > 0.0f ? right_delay : 0.0f)};
    for (int c = 0; c < 2; ++c) {
      const int32_t at = line_index(wrap_add(wrap_sub(W, delays[c]), n));
      const float v = define_shape(0, fmaf_exact(G, line_load(lines[c], at), line_load(lines[c], w)));
      line_store(lines[c], w, v);
      buf[2 * n + c] = store_sample(v);
    }
  }
  store<int32_t>(r + delay_rec::write_pos, line_index(wrap_add(W, end)));
  // The counter counts the ticks the delay finished.
  store<double>(r + delay_rec::mod_counter, end == kFrames ? counter + 1.0 : counter);
}

}  // namespace fx
