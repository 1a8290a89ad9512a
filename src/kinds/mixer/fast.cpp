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

namespace {

// The gains of one track over the tick.
struct TrackMix {
  float g, rg, h;
  bool live;
};

// Frames [from, to) of one track: their largest magnitudes into max_left and
// max_right and, when the track is live, their samples into the mix.
void add_frames(const int16_t* in, int from, int to, const TrackMix& t, float* mix,
                int32_t& max_left, int32_t& max_right) {
  auto one = [&](int i) {
    const int32_t l = in[2 * i], r = in[2 * i + 1];
    max_left = std::max(max_left, l < 0 ? -l : l);
    max_right = std::max(max_right, r < 0 ? -r : r);
    if (!t.live) return;
    mix[2 * i] = fmaf_exact(float(l) * t.g, t.h, mix[2 * i]);
    mix[2 * i + 1] = fmaf_exact(t.rg * float(r), t.h, mix[2 * i + 1]);
  };
  int i = from;
  // The vector form starts on a 32-byte boundary of the mix.
  for (; i < to && (i & 3) != 0; ++i) one(i);
  i += vector::add_track(in + 2 * i, to - i, t.g, t.rg, t.h, t.live, mix + 2 * i, max_left,
                         max_right);
  for (; i < to; ++i) one(i);
}

// The frames of the tick after the track end frame: the first of them (the
// tick's length if none).
int cut_frame(double now, double end) {
  if (!(now + double(kFrames - 1) > end)) return kFrames;  // also a NaN end: never past it
  if (now > end) return 0;
  return int(std::floor(end) - now) + 1;  // now <= end < now + 734: the frames up to floor(end)
}

}  // namespace

void handle_mixer(Engine& e) {
  const MixerTick t = open_mixer(e);
  if (!t) return;

  // Track by track over the whole tick: each frame still adds its tracks in
  // track order, and the frame loops have independent lanes. The channels
  // lie side by side, as the samples do.
  alignas(32) float mix[2 * kFrames] = {};
  for (int k = 0; k < t.tracks; ++k) {
    const int16_t* in = e.tick_buffers[k];
    if (!in) continue;
    const auto [g, rg, h] = track_gains(e, k);
    const TrackMix tm{g, rg, h, e.live[k] != 0};
    // Frames after the track end frame get a gain of 0: they add nothing to
    // the peaks, and nothing to the mix (a zero product leaves a sum
    // unchanged, and a sum that starts at +0 never becomes -0). So do the
    // frames a tick worked in parts cuts.
    const int cut = cut_frame(double(t.now), e.track_end[k]);
    // The gain products are non-negative and fixed over the tick, and
    // rounding is monotonic: the largest magnitude of the tick gives the
    // largest peak term.
    int32_t max_left = 0, max_right = 0;
    if (!e.parted[k]) {
      add_frames(in, 0, cut, tm, mix, max_left, max_right);
    } else {
      for (int from = 0; from < cut;) {
        int to = from;
        while (to < cut && mixes_frame(e, k, to)) ++to;
        add_frames(in, from, to, tm, mix, max_left, max_right);
        from = to;
        while (from < cut && !mixes_frame(e, k, from)) ++from;
      }
    }
    const float lp = (h * g) * (float(max_left) * kInv32767);
    const float rp = (rg * h) * (float(max_right) * kInv32767);
    if (lp > e.peak_left[k]) e.peak_left[k] = lp;
    if (rp > e.peak_right[k]) e.peak_right[k] = rp;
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
