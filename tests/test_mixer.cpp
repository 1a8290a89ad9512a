// The mixer record: pan law, volume, end-of-track cut-off, master gain and
// clamp, peaks and levels, and the switch to the master chain.
#include <gtest/gtest.h>

#include "seq_fixture.h"

namespace {

using namespace fx;
using fx::test::Song;

struct MixSong : Song {
  size_t mixer = 0;
  explicit MixSong(int8_t gain = 0) {
    mixer = w.mixer(gain);
    load();
  }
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
    e->current_track = tracks - 1;
    e->master = 0;
    run(mixer);
  }
  int16_t out(int i, int channel) {
    return e->song.data[size_t(e->tick) * (kTickBytes / 2) + 2 * i + channel];
  }
  float level(int track) { return e->meter.reg[kLevelBase + kLevelRow * track][0]; }
};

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
  EXPECT_NEAR(s.e->peak_left[0], 0.15199f, 1e-5f);
  EXPECT_NEAR(s.e->peak_right[0], 0.15319f, 1e-5f);
  EXPECT_NEAR(s.level(0), (0.15199f + 0.15319f) / 2, 1e-5f);
  EXPECT_NEAR(s.level(1), 0.15199f / 2, 1e-5f);
  for (int k = 2; k < kMeterTracks; ++k) EXPECT_EQ(s.level(k), 0.0f) << k;
  EXPECT_EQ(s.e->meter.reg[kLevelBase + kLevelRow * 5 + 1][0], 9.0f);
  // Signed sums of the clamped values before truncation: the tracks cancel
  // on the left.
  EXPECT_EQ(s.out(0, 0), 0);
  EXPECT_NEAR(s.e->meter.reg[kSumNewest][0], 0.0f, 1e-6f);
  EXPECT_NEAR(s.e->meter.reg[kSumNewest][1], 735 * 5019.6075f / 32767, 1e-3f);
  EXPECT_EQ(s.display.uploads, 1);

  EXPECT_EQ(s.e->track_count, 2);
  EXPECT_EQ(s.e->current_track, kMasterTrack);
  EXPECT_EQ(s.e->master, 1);
  EXPECT_EQ(s.e->live[kMasterTrack], 1);
  EXPECT_TRUE(live_test(*s.e));
  EXPECT_EQ(current_frames(*s.e), s.e->song.data + 3 * kTickBytes / 2);
}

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
  s.e->track_count = 7;
  s.mix(-1, 1);
  EXPECT_EQ(s.e->peak_left[0], 0.0f);
  EXPECT_EQ(s.e->track_count, 7);
  EXPECT_EQ(s.e->current_track, 0);
  EXPECT_EQ(s.e->master, 0);
  EXPECT_EQ(s.display.uploads, 0);
}

TEST(Mixer, TicksPastTheSongBufferAreSkipped) {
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
  for (size_t i = 0; i < kTickBytes / 2; ++i) s.e->song.data[i] = 10000;  // entry 31, tick 0
  s.mix(5, 40);
  EXPECT_EQ(s.e->track_count, 40);
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(s.out(i, 0), 0) << i;
}

}  // namespace
