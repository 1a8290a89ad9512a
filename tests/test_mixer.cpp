// The mixer record: pan law, volume, end-of-track cut-off, master gain and
// clamp, peaks and levels, and the switch to the master chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "seq_fixture.h"

namespace {

using namespace fx;
using fx::test::Song;

// Runs a single mixer record over hand-filled tracks. The record has to be written to the stream
// before load(). Each test then sets its tracks with track(), runs mix(), and reads samples
// through out() and meter levels through level(). out() indexes by the tick that mix() stored, so
// it is only meaningful after mix() with a tick the song buffer holds.
struct MixSong : Song {
  size_t mixer = 0;
  explicit MixSong(int8_t gain = 0) {
    mixer = w.mixer(gain);
    load();
  }
  // Holds one constant stereo value over the whole tick, so any frame can stand for the others.
  // The default end lies far beyond the ticks used here and never cuts the track off.
  void track(int k, uint8_t volume, int8_t pan, int16_t left, int16_t right, bool live = true,
             double end = 1e12) {
    e->track_volume[k] = volume;
    e->track_pan[k] = pan;
    e->live[k] = live ? 1 : 0;
    e->track_end[k] = end;
    for (int i = 0; i < kFrames; ++i) {
      e->tick_buffers[k][2 * i] = left;
      e->tick_buffers[k][2 * i + 1] = right;
    }
  }
  void mix(int32_t tick, int tracks) {
    e->tick = tick;
    // The mixer takes its track count from current_track + 1 and then moves current_track to the
    // master, so this is set afresh for each run.
    e->current_track = tracks - 1;
    e->master = 0;
    run(mixer);
  }
  int16_t out(int i, int channel) {
    return e->song.data[size_t(e->tick) * (kTickBytes / 2) + 2 * i + channel];
  }
  float level(int track) { return e->meter.reg[kLevelBase + kLevelRow * track][0]; }
};

// The left factor is 0.49803925 - pan/255 and the right factor is 1 minus that. Pan 0 gives
// 4980.39 and 5019.61, truncated to 4980 and 5019; pan -50 gives a left factor of 0.694118, hence
// 6941 and 3058.
TEST(Mixer, PanLaw) {
  struct Case { int8_t pan; int16_t left, right; } cases[] = {
      {0, 4980, 5019}, {-128, 10000, 0}, {127, 0, 10000}, {-50, 6941, 3058},
  };
  for (auto c : cases) {
    MixSong s;
    s.track(0, 255, c.pan, 10000, 10000);
    s.mix(3, 1);
    for (int i : {0, 734}) {
      EXPECT_EQ(s.out(i, 0), c.left) << int(c.pan);
      EXPECT_EQ(s.out(i, 1), c.right) << int(c.pan);
    }
  }
}

TEST(Mixer, LevelsSumsAndTheSwitchToTheMasterChain) {
  MixSong s;
  s.track(0, 255, 0, 10000, 10000);
  s.track(1, 255, 0, -10000, 0);
  s.e->meter.reg[kLevelBase + kLevelRow * 5][0] = 9.0f;  // an older level of track 5
  s.mix(3, 2);
  // 10000 * 0.49803925 / 32767 = 0.15199. Peaks are magnitudes, so track 1 with -10000 reaches the
  // same left value, and a level is the mean of both sides.
  EXPECT_NEAR(s.e->peak_left[0], 0.15199f, 1e-5f);
  EXPECT_NEAR(s.e->peak_right[0], 0.15319f, 1e-5f);
  EXPECT_NEAR(s.level(0), (0.15199f + 0.15319f) / 2, 1e-5f);
  EXPECT_NEAR(s.level(1), 0.15199f / 2, 1e-5f);
  for (int k = 2; k < kMeterTracks; ++k) EXPECT_EQ(s.level(k), 0.0f) << k;
  // Levels keep a history: the old value moves to the next register before the new one is written,
  // even for a track outside this mix.
  EXPECT_EQ(s.e->meter.reg[kLevelBase + kLevelRow * 5 + 1][0], 9.0f);
  // Signed sums of the clamped values before truncation: the tracks cancel
  // on the left.
  EXPECT_EQ(s.out(0, 0), 0);
  EXPECT_NEAR(s.e->meter.reg[kSumNewest][0], 0.0f, 1e-6f);
  // Truncated samples of 5019 would make this sum about 0.0136 smaller, well outside the
  // tolerance.
  EXPECT_NEAR(s.e->meter.reg[kSumNewest][1], 735 * 5019.6075f / 32767, 1e-3f);
  EXPECT_EQ(s.display.uploads, 1);

  EXPECT_EQ(s.e->track_count, 2);
  EXPECT_EQ(s.e->current_track, kMasterTrack);
  EXPECT_EQ(s.e->master, 1);
  EXPECT_EQ(s.e->live[kMasterTrack], 1);
  EXPECT_TRUE(live_test(*s.e));
  // Current frames now point at this tick in the song buffer, so the master chain works on the mix
  // just written.
  EXPECT_EQ(current_frames(*s.e), s.e->song.data + 3 * kTickBytes / 2);
}

// The gain factor is 1 + gain/64: 64 doubles, 32 gives 1.5, -64 mutes and -128 inverts. The clamp
// is symmetric, so -32768 doubled ends at -32767. Pan -128 passes the left sample unscaled.
TEST(Mixer, MasterGainAndClamp) {
  struct Case { int8_t gain; int16_t sample; int16_t out; } cases[] = {
      {0, 20000, 20000}, {64, 20000, 32767}, {64, -32768, -32767},
      {-64, 20000, 0},   {-128, 20000, -20000}, {32, 20000, 30000},
  };
  for (auto c : cases) {
    MixSong s(c.gain);
    s.track(0, 255, -128, c.sample, 0);
    s.mix(0, 1);
    EXPECT_EQ(s.out(100, 0), c.out) << int(c.gain) << " " << c.sample;
  }
}

TEST(Mixer, EndFrameCutsOffInsideTheTick) {
  MixSong s;
  s.track(0, 255, -128, 1000, 0, true, 1000000.0);
  s.mix(1360, 1);  // frames 999,600 .. 1,000,334
  EXPECT_EQ(s.out(400, 0), 1000);  // frame 1,000,000 is still mixed
  EXPECT_EQ(s.out(401, 0), 0);
  EXPECT_EQ(s.out(734, 0), 0);
}

// A track that is not live is left out of the sum but still metered, while volume 0 scales the
// peak itself to zero.
TEST(Mixer, SilentTracksStillMeasurePeaks) {
  MixSong s;
  s.track(0, 255, 0, 10000, 10000, /*live=*/false);
  s.track(1, 0, 0, 10000, 10000);  // volume 0
  s.mix(2, 2);
  EXPECT_EQ(s.out(0, 0), 0);
  EXPECT_EQ(s.out(0, 1), 0);
  EXPECT_NEAR(s.e->peak_left[0], 0.15199f, 1e-5f);
  EXPECT_EQ(s.e->peak_left[1], 0.0f);
}

TEST(Mixer, NegativeTickDoesNothingButClearPeaks) {
  MixSong s;
  s.track(0, 255, 0, 10000, 10000);
  s.e->peak_left[0] = 3.0f;
  // An arbitrary marker: a negative tick must return before the track count is stored.
  s.e->track_count = 7;
  s.mix(-1, 1);
  EXPECT_EQ(s.e->peak_left[0], 0.0f);
  EXPECT_EQ(s.e->track_count, 7);
  EXPECT_EQ(s.e->current_track, 0);
  EXPECT_EQ(s.e->master, 0);
  EXPECT_EQ(s.display.uploads, 0);
}

TEST(Mixer, TicksPastTheSongBufferAreSkipped) {
  // 36000 is the first tick outside the buffer. At 2000000 the sample offset, 2000000 * 1470, no
  // longer fits a signed 32-bit integer.
  for (int32_t tick : {36000, 36001, 2000000}) {
    MixSong s;
    s.track(0, 255, 0, 10000, 10000);
    s.e->song.data[s.e->song.size - 1] = 77;
    s.mix(tick, 1);
    EXPECT_EQ(s.e->song.data[s.e->song.size - 1], 77);
    EXPECT_EQ(s.display.uploads, 0) << tick;
    // The master chain is set up but finds no frames.
    EXPECT_EQ(s.e->current_track, kMasterTrack);
    EXPECT_EQ(s.e->track_count, 1);
    EXPECT_FALSE(live_test(*s.e));
    EXPECT_EQ(current_frames(*s.e), nullptr);
  }
  MixSong last;
  last.track(0, 255, -128, 5, 0);
  last.mix(35999, 1);  // the last tick the buffer holds
  EXPECT_EQ(last.e->song.data[last.e->song.size - 2], 5);
}

TEST(Mixer, MixesAtMostThirtyOneTracks) {
  MixSong s;
  for (int k = 0; k < kTrackSlots; ++k) s.track(k, 255, -128, 0, 0);
  // Entry 31 shares memory with the start of the song buffer, so this fill must follow the loop
  // above, whose zeros would overwrite it. Were that entry mixed as a track, 10000 would show up
  // in tick 5.
  for (size_t i = 0; i < kTickBytes / 2; ++i) s.e->song.data[i] = 10000;  // entry 31, tick 0
  s.mix(5, 40);
  EXPECT_EQ(s.e->track_count, 40);
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(s.out(i, 0), 0) << i;
}

// The mixer runs track by track over the whole tick; this is the frame by
// frame form, with every step as the mix is defined.
TEST(Mixer, VaryingTracksMatchTheFrameByFrameMix) {
  MixSong s(20);
  const int tracks = 8;
  const int32_t tick = 1360;  // frames 999,600 .. 1,000,334
  // Cut-offs after 401, 0, 1, all, 4 and 3 frames.
  const double ends[tracks] = {1e12,      1000000.0, 999599.5, 999600.0,
                               NAN,       1000334.0, 999603.0, 999602.5};
  const uint8_t volumes[tracks] = {255, 200, 255, 0, 90, 255, 255, 180};
  const int8_t pans[tracks] = {0, -128, 127, -50, 33, 90, 10, -3};
  const bool live[tracks] = {true, true, true, false, true, false, true, true};
  uint32_t x = 12345;
  for (int k = 0; k < tracks; ++k) {
    // track() fills the whole buffer, so it has to come before the pseudo-random samples.
    s.track(k, volumes[k], pans[k], 0, 0, live[k], ends[k]);
    for (int i = 0; i < 2 * kFrames; ++i) {
      x = x * 1103515245u + 12345u;
      s.e->tick_buffers[k][i] = int16_t(x >> 16);
    }
  }
  // -32768 has no positive 16-bit counterpart, which tests how magnitudes are taken. The one in
  // track 2 lies after that track's cut-off and must leave its peak at zero.
  s.e->tick_buffers[0][2 * 17] = -32768;
  s.e->tick_buffers[2][2 * 3 + 1] = -32768;

  const float gain = std::fma(20.0f, 0.015625f, 1.0f);
  float peak_l[tracks] = {}, peak_r[tracks] = {};
  float sum_l = 0.0f, sum_r = 0.0f;
  int16_t expect[2 * kFrames];
  for (int i = 0; i < kFrames; ++i) {
    const double pos = double(tick * kFrames + i);
    float l = 0.0f, r = 0.0f;
    for (int k = 0; k < tracks; ++k) {
      const float left = float(s.e->tick_buffers[k][2 * i]);
      const float right = float(s.e->tick_buffers[k][2 * i + 1]);
      const float g = std::fma(-float(pans[k]), kInv255, 0.49803925f);
      // The comparison is strict, so an end of exactly 999600 still plays one frame, and a NaN end
      // compares false and never cuts.
      const float h = pos > ends[k] ? 0.0f : float(volumes[k]) * kInv255;
      peak_l[k] = std::max(peak_l[k], float(std::fabs(double((h * g) * (left * kInv32767)))));
      peak_r[k] =
          std::max(peak_r[k], float(std::fabs(double(((1.0f - g) * h) * (right * kInv32767)))));
      // Only the sum uses the live flag; the peaks above use h, so muted tracks are still
      // measured.
      const float hl = live[k] ? h : 0.0f;
      // The results are compared exactly, so the grouping, the fused rounding and the track order
      // all matter here.
      l = std::fma(left * g, hl, l);
      r = std::fma((1.0f - g) * right, hl, r);
    }
    const float ol = clamp_float(l * gain, -32767.0f, 32767.0f);
    const float orr = clamp_float(r * gain, -32767.0f, 32767.0f);
    expect[2 * i] = store_sample(ol);
    expect[2 * i + 1] = store_sample(orr);
    // Float addition depends on order: the clamped values are added frame by frame and scaled by
    // kInv32767 only at the end.
    sum_l = sum_l + ol;
    sum_r = sum_r + orr;
  }

  s.mix(tick, tracks);
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(s.out(i, 0), expect[2 * i]) << i;
    ASSERT_EQ(s.out(i, 1), expect[2 * i + 1]) << i;
  }
  for (int k = 0; k < tracks; ++k) {
    EXPECT_EQ(s.e->peak_left[k], peak_l[k]) << k;
    EXPECT_EQ(s.e->peak_right[k], peak_r[k]) << k;
  }
  EXPECT_EQ(s.e->meter.reg[kSumNewest][0], sum_l * kInv32767);
  EXPECT_EQ(s.e->meter.reg[kSumNewest][1], sum_r * kInv32767);
}

}  // namespace
