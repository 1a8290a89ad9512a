// The mixer record: sums the tracks into the tick's slice of the song buffer
// with volume, pan, end-of-track cut-off and master gain, measures peaks,
// hands the meters over and turns the rest of the walk into the master chain.
#include <algorithm>
#include <cmath>

#include "sequencer/meter.h"
#include "sequencer/shared.h"
#include "sequencer/tracks.h"
#include "stream/engine.h"

namespace fx {

void handle_mixer(Engine& e) {
  const uint8_t* r = rec(e);
  const float gain = std::fma(float(load<int8_t>(r + mixer_rec::master_gain)), 0.015625f, 1.0f);
  std::fill(std::begin(e.peak_left), std::end(e.peak_left), 0.0f);
  std::fill(std::begin(e.peak_right), std::end(e.peak_right), 0.0f);

  const int32_t now = wrap_mul(e.tick, kFrames);
  if (now < 0) return;

  e.track_count = wrap_add(e.current_track, 1);
  e.master = 1;
  e.current_track = kMasterTrack;
  e.live[kMasterTrack] = 1;
  const int32_t n = std::clamp<int32_t>(e.track_count, 0, kTrackBuffers);

  // A tick past the end of the song buffer has nowhere to go: nothing is
  // mixed or metered, and the master chain finds no frames (live_test).
  if (!tick_in_song(e.tick) || !e.song.data) return;

  // Pan shares and volume hold for the whole tick.
  float share_left[kTrackBuffers], share_right[kTrackBuffers], volume[kTrackBuffers];
  for (int k = 0; k < n; ++k) {
    share_left[k] = std::fma(-float(e.track_pan[k]), kInv255, 0.49803925f);
    share_right[k] = 1.0f - share_left[k];
    volume[k] = float(e.track_volume[k]) * kInv255;
  }

  int16_t* out = e.song.data + size_t(e.tick) * (kTickBytes / 2);
  float sum_left = 0.0f, sum_right = 0.0f;
  for (int i = 0; i < kFrames; ++i) {
    const double pos = double(now + i);
    float left_mix = 0.0f, right_mix = 0.0f;
    for (int k = 0; k < n; ++k) {
      const int16_t* in = e.tick_buffers[k];
      if (!in) continue;
      const float left = float(in[2 * i]);
      const float right = float(in[2 * i + 1]);
      const float g = share_left[k];
      const float rg = share_right[k];
      const float h = pos > e.track_end[k] ? 0.0f : volume[k];
      const float lp = float(std::fabs(double((h * g) * (left * kInv32767))));
      const float rp = float(std::fabs(double((rg * h) * (right * kInv32767))));
      if (lp > e.peak_left[k]) e.peak_left[k] = lp;
      if (rp > e.peak_right[k]) e.peak_right[k] = rp;
      const float hl = e.live[k] ? h : 0.0f;
      left_mix = std::fma(left * g, hl, left_mix);
      right_mix = std::fma(rg * right, hl, right_mix);
    }
    const float out_left = clamp_float(left_mix * gain, -32767.0f, 32767.0f);
    const float out_right = clamp_float(right_mix * gain, -32767.0f, 32767.0f);
    out[2 * i] = store_sample(out_left);
    out[2 * i + 1] = store_sample(out_right);
    sum_left = sum_left + out_left;
    sum_right = sum_right + out_right;
  }

  float levels[kMeterTracks];
  for (int k = 0; k < kMeterTracks; ++k)
    levels[k] = std::fma(0.5f, e.peak_left[k], 0.5f * e.peak_right[k]);
  update_meter_buffer(e, levels, sum_left, sum_right);
}

}  // namespace fx
