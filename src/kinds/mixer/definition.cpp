// Mixer, as defined: each frame of the song is the sum, in track order, of
// every live track's frame under its volume and pan, up to the track's end
// frame, times the master gain and clamped to full scale. Each track's peak
// over the tick goes to the meters. Frame by frame.
#include <algorithm>
#include <cmath>

#include "kinds/definitions.h"
#include "kinds/mixer/opening.h"

namespace fx {

void define_mixer(Engine& e) {
  const MixerTick t = open_mixer(e);
  if (!t) return;
  int32_t max_left[kTrackBuffers] = {}, max_right[kTrackBuffers] = {};
  float sum_left = 0.0f, sum_right = 0.0f;
  for (int n = 0; n < kFrames; ++n) {
    float left = 0.0f, right = 0.0f;
    for (int k = 0; k < t.tracks; ++k) {
      const int16_t* in = e.tick_buffers[k];
      // Frames after the track's end frame add nothing (a NaN end never
      // comes), nor those a tick worked in parts cuts.
      if (!in || !mixes_frame(e, k, n)) continue;
      const int32_t l = in[2 * n], rr = in[2 * n + 1];
      max_left[k] = std::max(max_left[k], l < 0 ? -l : l);
      max_right[k] = std::max(max_right[k], rr < 0 ? -rr : rr);
      if (!e.live[k]) continue;
      const auto [g, rg, h] = track_gains(e, k);
      left = fmaf_exact(float(l) * g, h, left);
      right = fmaf_exact(rg * float(rr), h, right);
    }
    const float out_left = clamp_full_scale(left * t.gain);
    const float out_right = clamp_full_scale(right * t.gain);
    t.out[2 * n] = int16_t(int32_t(out_left));
    t.out[2 * n + 1] = int16_t(int32_t(out_right));
    sum_left = sum_left + out_left;
    sum_right = sum_right + out_right;
  }

  for (int k = 0; k < t.tracks; ++k) {
    if (!e.tick_buffers[k]) continue;
    const auto [g, rg, h] = track_gains(e, k);
    const float lp = (h * g) * (float(max_left[k]) * kInv32767);
    const float rp = (rg * h) * (float(max_right[k]) * kInv32767);
    e.peak_left[k] = lp > 0.0f ? lp : 0.0f;  // NaN gives 0
    e.peak_right[k] = rp > 0.0f ? rp : 0.0f;
  }
  close_mixer(e, sum_left, sum_right);
}

}  // namespace fx
