// The mixer record, the fast path: sums the tracks into the tick's slice of
// the song buffer with volume, pan, end-of-track cut-off and master gain,
// measures peaks, hands the meters over and turns the rest of the walk into
// the master chain. Track by track, its vector forms in vector.h;
// definition.cpp beside it computes the same frame by frame.
#include <algorithm>
#include <cmath>

#include "kinds/mixer/opening.h"
#include "kinds/mixer/vector.h"

namespace fx {
FX_ISA_BEGIN

void handle_mixer(Engine& e) {
  const MixerTick t = open_mixer(e);
  if (!t) return;
  const int32_t now = t.now;

  // Track by track over the whole tick: each frame still adds its tracks in
  // track order, and the frame loops have independent lanes. The channels
  // lie side by side, as the samples do.
  alignas(32) float mix[2 * kFrames] = {};
  for (int k = 0; k < t.tracks; ++k) {
    const int16_t* in = e.tick_buffers[k];
    if (!in) continue;
    const auto [g, rg, h] = track_gains(e, k);
    // Frames after the track end frame get a gain of 0: they add nothing to
    // the peaks, and nothing to the mix (a zero product leaves a sum
    // unchanged, and a sum that starts at +0 never becomes -0).
    const double end = e.track_end[k];
    int cut;
    if (!(double(now + kFrames - 1) > end))  // also a NaN end: never past it
      cut = kFrames;
    else if (double(now) > end)
      cut = 0;
    else  // now <= end < now + 734: the frames up to floor(end)
      cut = int(std::floor(end) - double(now)) + 1;

    // The gain products are non-negative and fixed over the tick, and
    // rounding is monotonic: the largest magnitude of the tick gives the
    // largest peak term.
    int32_t max_left = 0, max_right = 0;
    const bool live = e.live[k] != 0;
    const int i0 = vector::add_track(in, cut, g, rg, h, live, mix, max_left, max_right);
    for (int i = i0; i < cut; ++i) {
      const int32_t l = in[2 * i], r = in[2 * i + 1];
      max_left = std::max(max_left, l < 0 ? -l : l);
      max_right = std::max(max_right, r < 0 ? -r : r);
    }
    const float lp = (h * g) * (float(max_left) * kInv32767);
    const float rp = (rg * h) * (float(max_right) * kInv32767);
    if (lp > e.peak_left[k]) e.peak_left[k] = lp;
    if (rp > e.peak_right[k]) e.peak_right[k] = rp;
    if (!live) continue;
    for (int i = i0; i < cut; ++i) {
      mix[2 * i] = std::fma(float(in[2 * i]) * g, h, mix[2 * i]);
      mix[2 * i + 1] = std::fma(rg * float(in[2 * i + 1]), h, mix[2 * i + 1]);
    }
  }

  int16_t* out = t.out;
  const float gain = t.gain;
  // The output sums run frame by frame in order; the clamped value converts
  // exactly.
  float sum_left = 0.0f, sum_right = 0.0f;
  for (int i = vector::write_out(mix, gain, out, sum_left, sum_right); i < kFrames; ++i) {
    const float out_left = clamp_full_scale(mix[2 * i] * gain);
    const float out_right = clamp_full_scale(mix[2 * i + 1] * gain);
    out[2 * i] = int16_t(int32_t(out_left));
    out[2 * i + 1] = int16_t(int32_t(out_right));
    sum_left = sum_left + out_left;
    sum_right = sum_right + out_right;
  }

  close_mixer(e, sum_left, sum_right);
}

FX_ISA_END
}  // namespace fx
