// What the mixer's fast path and its definition share: the opening of the
// tick (the peaks cleared, the walk turned into the master chain, the
// tick's place in the song), each track's gains, and the closing hand-over
// to the meters.
#pragma once

#include "arith/isa.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/meter.h"
#include "arith/shared.h"
#include "engine/tracks.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

struct MixerTick {
  float gain = 0.0f;    // the master gain, 1 + master_gain / 64
  int32_t now = 0;      // the tick's first frame
  int32_t tracks = 0;   // the tracks mixed
  int16_t* out = nullptr;  // the tick's slice of the song
  explicit operator bool() const { return out != nullptr; }
};

// Empty when nothing is mixed: a tick before the song (the walk goes on as
// it was), or past the end of the song buffer (the master chain finds no
// frames: live_test).
inline MixerTick open_mixer(Engine& e) {
  MixerTick t;
  t.gain = fmaf_exact(float(load<int8_t>(rec(e) + mixer_rec::master_gain)), 0.015625f, 1.0f);
  std::fill(std::begin(e.peak_left), std::end(e.peak_left), 0.0f);
  std::fill(std::begin(e.peak_right), std::end(e.peak_right), 0.0f);
  t.now = wrap_mul(e.tick, kFrames);
  if (t.now < 0) return {};
  // The records after the mixer are the master chain.
  e.track_count = wrap_add(e.current_track, 1);
  e.master = 1;
  e.current_track = kMasterTrack;
  e.live[kMasterTrack] = 1;
  t.tracks = std::clamp<int32_t>(e.track_count, 0, kTrackBuffers);
  if (!tick_in_song(e.tick) || !e.song.data) return {};
  t.out = e.song.data + size_t(e.tick) * (kTickBytes / 2);
  return t;
}

// Track k's gains: left g and right rg from its pan, h from its volume.
struct TrackGains {
  float g, rg, h;
};
inline TrackGains track_gains(const Engine& e, int k) {
  const float g = fmaf_exact(-float(e.track_pan[k]), kInv255, 0.49803925f);
  return {g, 1.0f - g, float(e.track_volume[k]) * kInv255};
}

// The meters of the tick: the first tracks' levels from their peaks, and the
// output sums.
inline void close_mixer(Engine& e, float sum_left, float sum_right) {
  float levels[kMeterTracks];
  for (int k = 0; k < kMeterTracks; ++k)
    levels[k] = fmaf_exact(0.5f, e.peak_left[k], 0.5f * e.peak_right[k]);
  update_meter_buffer(e, levels, sum_left, sum_right);
}

FX_ISA_END
}  // namespace fx
