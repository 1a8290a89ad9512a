// Tempo and track records: numbering, mute and solo, tick buffer clearing,
// and the bounds of the per-track tables for streams with too many tracks.
#include <gtest/gtest.h>

#include <vector>

#include "seq_fixture.h"
#include "engine/tracks.h"

namespace {

using namespace fx;
using fx::test::Song;

void fill(int16_t* p, size_t n, int16_t v) {
  for (size_t i = 0; i < n; ++i) p[i] = v;
}

bool all_equal(const int16_t* p, size_t n, int16_t v) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != v) return false;
  return true;
}

TEST(Tracks, SettingsAndClearingStartWithTheSecondWalk) {
  Song s;
  s.w.tempo(120);
  for (int k = 0; k < 10; ++k) s.w.track("t", uint8_t(10 + k), int8_t(-5 * k));
  s.w.mixer();
  Engine& e = s.load();
  for (int k = 0; k < 10; ++k) fill(e.tick_buffers[k], kTickBytes / 2 + 8, 77);

  s.walk(0);
  EXPECT_EQ(e.tempo, 120);
  EXPECT_EQ(e.track_count, 10);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(e.track_volume[k], 0) << k;
    EXPECT_TRUE(all_equal(e.tick_buffers[k], kTickBytes / 2, 77)) << k;
  }

  s.walk(1);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(e.track_volume[k], 10 + k) << k;
    EXPECT_EQ(e.track_pan[k], -5 * k) << k;
    EXPECT_TRUE(all_equal(e.tick_buffers[k], kTickBytes / 2, 0)) << k;
    // Only the used part of a tick buffer is cleared.
    EXPECT_EQ(e.tick_buffers[k][kTickBytes / 2], 77) << k;
  }
}

// The first walk only counts the tracks but keeps their solo flags, so the
// second walk, the first that mixes, already silences every other track.
TEST(Tracks, SoloHoldsFromTheFirstMixedTick) {
  Song s;
  for (int k = 0; k < 5; ++k) s.w.track("t", 200, 0, /*mute=*/k == 4 ? 1 : 0, k == 2 ? 1 : 0);
  s.w.mixer();
  Engine& e = s.load();

  s.walk(0);  // counts the tracks, stores nothing
  s.walk(1);
  const uint8_t second[5] = {0, 0, 200, 0, 0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(e.track_volume[k], second[k]) << k;

  s.walk(2);
  const uint8_t third[5] = {0, 0, 200, 0, 0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(e.track_volume[k], third[k]) << k;
}

TEST(Tracks, MuteAndSoloBytes) {
  struct Case { uint8_t volume, mute, solo; bool other_solo; uint8_t effective; } cases[] = {
      {200, 0, 0, false, 200},  // plain
      {200, 1, 0, false, 0},    // muted
      {200, 1, 1, false, 200},  // soloed: mute is ignored
      {200, 0, 0, true, 0},     // another track soloed
      {200, 1, 1, true, 200},
      {255, 0, 3, false, 253},  // a solo byte above 1 scales: low 8 bits of 255 * 3
      {200, 2, 0, false, 56},   // mute 2 gives factor 255: low 8 bits of 200 * 255
  };
  for (const Case& c : cases) {
    Song s;
    s.w.track("a", c.volume, 0, c.mute, c.solo);
    s.w.track("b", 100, 0, 0, c.other_solo ? 1 : 0);
    s.w.mixer();
    Engine& e = s.load();
    for (int t = 0; t < 3; ++t) s.walk(t);
    EXPECT_EQ(e.track_volume[0], c.effective)
        << int(c.volume) << " mute " << int(c.mute) << " solo " << int(c.solo);
  }
}

// 34 tracks before the mixer: the tables have 32 entries, the 32nd entry is
// the song buffer. Nothing past the tables is touched and the song buffer is
// only written by the mixer at the tick's place.
TEST(Tracks, TracksPastTheTablesKeepNoStateAndTouchNoBuffer) {
  Song s;
  s.w.tempo(120);
  for (int k = 0; k < 34; ++k) {
    s.w.track("t", 255, 0, 0, k == 33 ? 1 : 0);  // a solo flag no table holds
    s.w.pattern(0, 1, 100, 4);
    s.w.row(49);
  }
  s.w.mixer();
  Engine& e = s.load();
  fill(e.song.data, kTickBytes / 2, 1234);  // tick 0 of the song buffer

  for (int t = 10; t < 13; ++t) s.walk(t);
  EXPECT_EQ(e.track_count, 34);
  EXPECT_TRUE(all_equal(e.song.data, kTickBytes / 2, 1234));
  for (int k = 0; k < 31; ++k) {
    EXPECT_EQ(e.live[k], 1) << k;
    EXPECT_EQ(e.track_volume[k], 255) << k;  // no stray solo
  }
  // Track 31's pattern did not play; the master chain owns entry 31.
  EXPECT_EQ(e.track_end[31], 0.0);
  EXPECT_EQ(e.track_volume[31], 0);
}

TEST(Tracks, LiveTestAndCurrentFramesStayInsideTheBuffers) {
  Song s;
  Engine& e = s.load();
  for (int k = 0; k < kTrackSlots; ++k) e.live[k] = 1;
  e.tick = 7;

  struct Case { int32_t track; uint8_t master; int32_t tick; bool live; const int16_t* frames; };
  const Case cases[] = {
      {0, 0, 7, true, e.tick_buffers[0]},
      {30, 0, 7, true, e.tick_buffers[30]},
      {-1, 0, 7, false, nullptr},
      {31, 0, 7, false, nullptr},  // a 32nd track before the mixer
      {32, 0, 7, false, nullptr},
      {32, 1, 7, false, nullptr},
      {31, 1, 7, true, e.song.data + 7 * kTickBytes / 2},
      {31, 1, 35999, true, e.song.data + size_t(35999) * kTickBytes / 2},
      {31, 1, 36000, false, nullptr},  // slice past the song buffer
      {31, 1, INT32_MAX, false, nullptr},
      {3, 0, -1, false, e.tick_buffers[3]},  // a track's frames do not depend on the tick
      {3, 0, 40000, true, e.tick_buffers[3]},
  };
  for (const Case& c : cases) {
    e.current_track = c.track;
    e.master = c.master;
    e.tick = c.tick;
    EXPECT_EQ(live_test(e), c.live) << c.track << " " << int(c.master) << " " << c.tick;
    EXPECT_EQ(current_frames(e), c.frames) << c.track << " " << int(c.master) << " " << c.tick;
  }
  e.current_track = 5;
  e.master = 0;
  e.tick = 0;
  e.live[5] = 0;
  EXPECT_FALSE(live_test(e));
}

TEST(Tempo, LaterTempoRecordAppliesFromThere) {
  Song s;
  s.w.tempo(100);
  s.w.track("a", 255, 0);
  s.w.pattern(0, 1, 1000, 4);
  s.w.row(49);
  s.w.tempo(150);
  s.w.track("b", 255, 0);
  s.w.pattern(0, 1, 1000, 4);
  s.w.row(49);
  Engine& e = s.load();
  s.walk(0);
  // The last pattern build, track b's, saw the second tempo.
  EXPECT_EQ(e.current_rpm, 600.0f);
  EXPECT_EQ(e.tempo, 150);
}

}  // namespace
