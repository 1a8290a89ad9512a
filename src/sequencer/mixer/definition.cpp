// Mixer, as defined: each frame of the song is the sum, in track order, of
// every live track's frame under its volume and pan, up to the track's end
// frame, times the master gain and clamped to full scale. Each track's peak
// over the tick goes to the meters. Frame by frame.
#include <algorithm>
#include <cmath>

#include "devices/definitions.h"
#include "sequencer/meter.h"
#include "sequencer/shared.h"
#include "sequencer/tracks.h"

namespace fx {

void define_mixer(Engine& e) {
  const uint8_t* r = rec(e);
  const float gain = std::fma(float(load<int8_t>(r + mixer_rec::master_gain)), 0.015625f, 1.0f);
  std::fill(std::begin(e.peak_left), std::end(e.peak_left), 0.0f);
  std::fill(std::begin(e.peak_right), std::end(e.peak_right), 0.0f);
  const int32_t now = wrap_mul(e.tick, kFrames);
  if (now < 0) return;
  // The records after the mixer are the master chain.
  e.track_count = wrap_add(e.current_track, 1);
  e.master = 1;
  e.current_track = kMasterTrack;
  e.live[kMasterTrack] = 1;
  const int32_t tracks = std::clamp<int32_t>(e.track_count, 0, kTrackBuffers);
  // A tick past the end of the song buffer has nowhere to go.
  if (!tick_in_song(e.tick) || !e.song.data) return;

  int16_t* out = e.song.data + size_t(e.tick) * (kTickBytes / 2);
  int32_t max_left[kTrackBuffers] = {}, max_right[kTrackBuffers] = {};
  float sum_left = 0.0f, sum_right = 0.0f;
  for (int n = 0; n < kFrames; ++n) {
    float left = 0.0f, right = 0.0f;
    for (int k = 0; k < tracks; ++k) {
      const int16_t* in = e.tick_buffers[k];
      // Frames after the track's end frame add nothing (a NaN end never
      // comes).
      if (!in || double(now) + double(n) > e.track_end[k]) continue;
      const int32_t l = in[2 * n], rr = in[2 * n + 1];
      max_left[k] = std::max(max_left[k], l < 0 ? -l : l);
      max_right[k] = std::max(max_right[k], rr < 0 ? -rr : rr);
      if (!e.live[k]) continue;
      const float g = std::fma(-float(e.track_pan[k]), kInv255, 0.49803925f);
      const float h = float(e.track_volume[k]) * kInv255;
      left = std::fma(float(l) * g, h, left);
      right = std::fma((1.0f - g) * float(rr), h, right);
    }
    const float out_left = clamp_full_scale(left * gain);
    const float out_right = clamp_full_scale(right * gain);
    out[2 * n] = int16_t(int32_t(out_left));
    out[2 * n + 1] = int16_t(int32_t(out_right));
    sum_left = sum_left + out_left;
    sum_right = sum_right + out_right;
  }

  for (int k = 0; k < tracks; ++k) {
    if (!e.tick_buffers[k]) continue;
    const float g = std::fma(-float(e.track_pan[k]), kInv255, 0.49803925f);
    const float h = float(e.track_volume[k]) * kInv255;
    const float lp = (h * g) * (float(max_left[k]) * kInv32767);
    const float rp = (1.0f - g) * h * (float(max_right[k]) * kInv32767);
    e.peak_left[k] = lp > 0.0f ? lp : 0.0f;  // NaN gives 0
    e.peak_right[k] = rp > 0.0f ? rp : 0.0f;
  }
  float levels[kMeterTracks];
  for (int k = 0; k < kMeterTracks; ++k)
    levels[k] = std::fma(0.5f, e.peak_left[k], 0.5f * e.peak_right[k]);
  update_meter_buffer(e, levels, sum_left, sum_right);
}

}  // namespace fx
