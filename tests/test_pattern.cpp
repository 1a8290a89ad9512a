// Pattern records: row timing with swing, the play decision, the note event
// table and the per-frame note curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "seq_fixture.h"
#include "kinds/common/curve.h"

namespace {

using namespace fx;
using fx::test::Song;

struct Row { uint8_t note, legato = 0, gate = 0, channel = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0; };

// One track with one pattern; the fixture keeps the pattern's offset.
struct PatternSong : Song {
  size_t pattern = 0;
  PatternSong(int16_t bpm, int32_t start, int16_t repeats, int8_t rpb, int8_t swing,
              const std::vector<Row>& rows, int16_t row_count = -1) {
    w.tempo(bpm);
    w.track("t", 255, 0);
    pattern = w.pattern(start, row_count < 0 ? int16_t(rows.size()) : row_count, repeats, rpb,
                        swing);
    for (const Row& r : rows) w.row(r.note, r.legato, r.gate, r.channel, r.p1, r.p2, r.p3, r.p4);
    load();
  }
  bool plays_at(int32_t tick) {
    walk(tick);
    return e->current_pattern == pattern;
  }
  const Breakpoint& ev(int i) { return e->slots[kNoteSlot].points[i]; }
  float curve(int j) { return e->slots[kNoteSlot].values[j]; }
};

// Row length at 120 bpm and 4 rows per beat, as single precision has it
// (just below 5512.5).
const float R = (1.0f / 480.0f) * 2646000.0f;

std::vector<Row> notes(int n) { return std::vector<Row>(size_t(n), Row{49}); }

TEST(PatternTiming, SwungRowsAndPatternLength) {
  // 160 bpm, 4 rows per beat, swing -7: rpm 640, R 4134.375, S -289.40625.
  PatternSong s(160, 0, 1, 4, -7, notes(16));
  ASSERT_TRUE(s.plays_at(0));
  EXPECT_EQ(s.e->current_rpm, 640.0f);
  EXPECT_EQ(s.e->current_length, 66150.0);
  EXPECT_EQ(s.slot(kNoteSlot).count, 32);
  EXPECT_EQ(s.ev(0).time, 0.0f);
  EXPECT_EQ(s.ev(1).time, 4422.78125f);  // gate cut 0: one frame before the next note
  EXPECT_EQ(s.ev(2).time, 4423.78125f);  // even rows are longer with negative swing
  EXPECT_EQ(s.ev(4).time, 4423.78125f + 3844.96875f);
  EXPECT_EQ(s.ev(30).time, 66150.0f - 3844.96875f);
  EXPECT_EQ(s.ev(31).time, 66149.0f);
  EXPECT_EQ(s.e->track_end[0], 66150.0);
}

TEST(PatternDecision, WhenAPatternPlays) {
  const Row n{49}, empty{0};
  struct Case {
    const char* what;
    int32_t start;
    int16_t repeats;
    int16_t playback_start_tick;
    std::vector<Row> rows;
    int32_t from;  // the first frame at which it plays
  };
  // 120 bpm, 4 rows per beat: R = 5512.5 frames, 7.5 ticks.
  const Case cases[] = {
      {"start frame 2,116,800", 2116800, 1, 0, {n, n}, 2116800},
      {"first note in row 1", 0, 1, 0, {empty, n}, 5513},
      {"playback started mid-pattern waits for the next note", 0, 1, 12, {n, empty, empty, n},
       16538},
      {"next note found in the next repetition", 0, 3, 38, {n, empty, empty, empty}, 44100},
  };
  constexpr float kUntouched = -1.0f;
  for (const Case& c : cases) {
    PatternSong s(120, c.start, c.repeats, 4, 0, c.rows);
    s.e->playback_start_tick = c.playback_start_tick;
    const int32_t tick = c.from / kFrames, frame = c.from % kFrames;
    EXPECT_FALSE(s.plays_at(tick - 1)) << c.what;
    // In the tick of that frame it takes the track over there: its note
    // data fills the frames from it on, and the frames before keep theirs.
    std::fill(s.slot(kNoteSlot).values, s.slot(kNoteSlot).values + kFrames, kUntouched);
    EXPECT_TRUE(s.plays_at(tick)) << c.what;
    for (int j = 0; j < kFrames; ++j)
      ASSERT_EQ(s.curve(j) == kUntouched, j < frame) << c.what << ": frame " << j;
    EXPECT_EQ(s.e->live[0], 1) << c.what;
  }
  // The last repetition ends at frame 22,050, a tick's first: the tick plays.
  PatternSong s(120, 0, 1, 4, 0, {n, n, n, n});
  EXPECT_TRUE(s.plays_at(30));
  EXPECT_FALSE(s.plays_at(31));
}

TEST(PatternDecision, EmptyAndReleaseRowsNeverPlay) {
  PatternSong s(120, 0, 4, 4, 0, {{0}, {255}, {0}, {255}});
  for (int t = 0; t < 40; ++t) EXPECT_FALSE(s.plays_at(t)) << t;
  EXPECT_EQ(s.e->live[0], 0);
  EXPECT_EQ(s.slot(kNoteSlot).active, 0);
}

TEST(PatternDecision, ZeroRowsPerMinuteOrLength) {
  PatternSong a(120, 0, 1, 0, 0, notes(2));
  EXPECT_FALSE(a.plays_at(0));
  PatternSong b(120, 0, 1, 4, 0, notes(2), /*row_count=*/0);
  EXPECT_FALSE(b.plays_at(0));
  EXPECT_EQ(b.e->live[0], 0);
}

TEST(NoteCurve, GlidesWithinTheLastFrameBeforeTheNextNote) {
  PatternSong s(120, 0, 2, 4, 0,
                {{49, 0, 0, 2, 1, 2, 3, 4}, {61, 0, 51, 5, 9, 9, 9, 9}});
  ASSERT_TRUE(s.plays_at(7));  // frames 5145 .. 5879
  EXPECT_EQ(s.ev(1).time, R - 1.0f);
  EXPECT_EQ(s.ev(2).time, R);
  EXPECT_EQ(s.curve(5511 - 5145), 48.0f);
  EXPECT_NEAR(s.curve(5512 - 5145), 54.0f, 0.01f);  // halfway through the glide
  EXPECT_EQ(s.curve(5513 - 5145), 60.0f);
  // Note data comes from the event the frame lies after.
  const int before = 5512 - 5145, after = 5513 - 5145;
  EXPECT_EQ(s.slot(33).values[before], 1.0f);
  EXPECT_EQ(s.slot(36).values[before], 4.0f);
  EXPECT_EQ(s.slot(kChannelSlot).values[before], 2.0f);
  EXPECT_EQ(s.slot(33).values[after], 9.0f);
  EXPECT_EQ(s.slot(kChannelSlot).values[after], 5.0f);
}

TEST(NoteCurve, LastEventGlidesTowardTheNextRepetition) {
  // The second note is cut by 0.2 rows, so its note-off lies at 9921.5 and
  // the curve moves toward event 0 at one pattern length, 11025.
  PatternSong s(120, 0, 2, 4, 0, {{49}, {61, 0, 51}});
  ASSERT_TRUE(s.plays_at(14));  // frames 10290 .. 11024
  EXPECT_NEAR(s.ev(3).time, 9921.5f, 0.01f);
  const float expect = 60.0f - 12.0f * (10473.0f - s.ev(3).time) / (11025.0f - s.ev(3).time);
  EXPECT_NEAR(s.curve(10473 - 10290), expect, 1e-3f);
  EXPECT_NEAR(s.curve(10473 - 10290), 54.0f, 0.01f);
  ASSERT_TRUE(s.plays_at(15));  // wraps into the second repetition
  EXPECT_EQ(s.curve(11025 - 11025), 48.0f);
}

// The tick's note arrays are filled in runs between event pairs; every frame
// must match the note curve evaluated on its own, with the table the build
// left: across the wrap at the pattern length, with swing, release rows,
// gate cuts that put note-offs before their note-ons, and a negative length.
TEST(NoteCurve, TickArraysMatchTheFrameByFrameCurve) {
  const Row empty{0}, release{255};
  struct Case {
    const char* what;
    int16_t bpm;
    int16_t repeats;
    int8_t rpb, swing;
    std::vector<Row> rows;
    int32_t tick;
  } cases[] = {
      {"wrap inside the tick", 120, 3, 4, 0, {{49, 0, 0, 2, 1, 2, 3, 4}, {61, 0, 51, 5, 9}, empty}, 22},
      {"swing and release", 160, 4, 4, -7, {{49, 0, 30, 1, 7}, empty, release, {52, 1, 0, 3}}, 9},
      {"note-offs before note-ons", 200, 2, 8, 40,
       {{49, 0, 255}, {50, 0, 255}, empty, {51, 0, 255}, {60, 0, 200}}, 5},
      {"empty first row", 120, 2, 4, 0, {empty, {49, 0, 10, 0, 200}, empty, empty}, 11},
      {"negative length", 120, -3, -4, 0, {{49, 0, 0, 1, 5}, {57, 0, 0, 2, 6}}, 3},
  };
  for (const Case& c : cases) {
    PatternSong s(c.bpm, 0, c.repeats, c.rpb, c.swing, c.rows);
    ASSERT_TRUE(s.plays_at(c.tick)) << c.what;
    NoteCurve curve(*s.e);
    const int32_t origin = c.tick * kFrames;
    for (int j = 0; j < kFrames; ++j) {
      const CurveResult r = curve.at(float(origin + j));
      ASSERT_EQ(s.curve(j), r.value) << c.what << " frame " << j;
      for (int q = 0; q < 4; ++q)
        ASSERT_EQ(s.slot(kNoteParamSlot + q).values[j], r.param[q]) << c.what << " frame " << j;
      ASSERT_EQ(s.slot(kChannelSlot).values[j], float(r.channel)) << c.what << " frame " << j;
    }
    // The channel array foreseen from the note data alone is the same.
    std::vector<float> channels(kFrames);
    note_channels(note_data(*s.e), origin, channels.data());
    EXPECT_EQ(channels, std::vector<float>(s.slot(kChannelSlot).values,
                                           s.slot(kChannelSlot).values + kFrames))
        << c.what;
  }
}

TEST(NoteTable, WrapEventsCarryTheLastNoteIntoTheFirstRows) {
  PatternSong s(120, 0, 2, 4, 0, {{0}, {49}, {0}, {61}});
  ASSERT_TRUE(s.plays_at(8));
  ASSERT_EQ(s.slot(kNoteSlot).count, 6);
  EXPECT_EQ(s.ev(0).time, 0.0f);
  EXPECT_EQ(s.ev(0).value, 60.0f);
  EXPECT_EQ(s.ev(1).time, R);  // the first note row
  EXPECT_EQ(s.ev(1).value, 60.0f);
  EXPECT_EQ(s.ev(0).retrigger + s.ev(1).retrigger + s.ev(0).release + s.ev(1).release, 0);
  EXPECT_EQ(s.ev(2).time, R);
  EXPECT_EQ(s.ev(3).time, (R + R + R - 1.0f) - 0.0f);  // the empty row extends the first note
  EXPECT_EQ(s.ev(4).time, R + R + R);
  EXPECT_EQ(s.curve(0), 48.0f);  // tick 8 starts at 5880
  ASSERT_TRUE(s.plays_at(31));  // 22785: second repetition, before the first note
  EXPECT_EQ(s.curve(0), 60.0f);
}

TEST(NoteTable, GateCutLegatoAndReleaseRows) {
  PatternSong s(120, 0, 1, 4, 0,
                {{49, 0, 51, 3, 10}, {0}, {255}, {61, 1}});
  ASSERT_TRUE(s.plays_at(0));
  ASSERT_EQ(s.slot(kNoteSlot).count, 6);
  // The note spans its row and the empty row; the note-off comes
  // 2 x 0.2 rows earlier.
  EXPECT_NEAR(s.ev(1).time, 2 * R - 1 - 2 * 0.2f * R, 0.01f);
  EXPECT_EQ(s.ev(0).retrigger, 1);
  // Release row: the running note continues from the release row's start.
  EXPECT_EQ(s.ev(2).time, R + R);
  EXPECT_EQ(s.ev(2).release, 1);
  EXPECT_EQ(s.ev(2).retrigger, 0);
  EXPECT_EQ(s.ev(2).value, 48.0f);
  EXPECT_EQ(s.ev(2).param[0], 10.0f);
  EXPECT_EQ(s.ev(2).channel, 3);
  EXPECT_EQ(s.ev(3).time, R + R);
  EXPECT_EQ(s.ev(3).release, 0);
  EXPECT_EQ(s.ev(3).value, 48.0f);
  // Legato note: no retrigger.
  EXPECT_EQ(s.ev(4).value, 60.0f);
  EXPECT_EQ(s.ev(4).retrigger, 0);
}

TEST(NoteTable, ReleaseBeforeAnyNoteStartsFromSilence) {
  PatternSong s(120, 0, 1, 4, 0, {{255}, {49}});
  Breakpoint& stale = s.slot(kNoteSlot).points[1];
  stale.value = 99.0f;
  stale.param[0] = 7.0f;
  stale.channel = 5;
  ASSERT_TRUE(s.plays_at(8));
  EXPECT_EQ(s.ev(2).release, 1);
  EXPECT_EQ(s.ev(2).value, 0.0f);
  EXPECT_EQ(s.ev(2).param[0], 0.0f);
  EXPECT_EQ(s.ev(2).channel, 0);
  EXPECT_EQ(s.ev(3).value, 0.0f);
}

TEST(NoteTable, StopsAtTheEndOfTheTable) {
  PatternSong s(120, 0, 1, 4, 0, notes(1000));
  Slot& slot = s.slot(kNoteSlot);
  slot.loop_start = 12345;
  slot.loop_end = 23456;
  slot.note_relative = 7;
  ASSERT_TRUE(s.plays_at(0));
  EXPECT_EQ(slot.count, kBreakpointCount);
  EXPECT_EQ(slot.loop_start, 12345);
  EXPECT_EQ(slot.loop_end, 23456);
  EXPECT_EQ(slot.note_relative, 7);
  EXPECT_NEAR(s.ev(1798).time, 899 * 5512.5f, 1.0f);
  EXPECT_EQ(s.curve(0), 48.0f);
}

TEST(PatternDecision, RowSearchStopsAtTheEndOfTheStreamBuffer) {
  StreamWriter w;
  w.tempo(120);
  w.track("t", 255, 0);
  w.pattern(0, 32767, 1, 4);  // claims far more rows than the buffer holds
  w.row(0);
  std::vector<uint8_t> bytes(kStreamSize - 1, 0);
  const size_t at = kStreamSize - 400;
  std::copy(w.bytes().begin(), w.bytes().end(), bytes.begin() + long(at));
  auto e = make_engine();
  ASSERT_TRUE(load_stream(*e, bytes, nullptr));
  audio_startup(*e);
  e->resume_point = at;
  EXPECT_TRUE(frame_walk(*e));
  EXPECT_EQ(e->live[0], 0);
  EXPECT_EQ(e->current_pattern, kNoPattern);
}

TEST(BreakpointSearch, UnrolledSearchMatchesTheScan) {
  std::vector<Breakpoint> table(kBreakpointCount + 8);
  uint32_t seed = 7;
  auto next = [&] { seed = seed * 1103515245u + 12345u; return float((seed >> 16) % 50) - 10.0f; };
  for (int round = 0; round < 200; ++round) {
    const int32_t count = round % 14;
    for (int i = 0; i < 14; ++i) table[i].time = next();
    if (round % 2) std::sort(table.begin(), table.begin() + 14,
                             [](auto& a, auto& b) { return a.time < b.time; });
    const float xs[] = {-20.0f, next(), next(), next(), 50.0f, std::numeric_limits<float>::quiet_NaN()};
    for (float x : xs)
      EXPECT_EQ(breakpoint_search(table.data(), count, x),
                breakpoint_search_linear(table.data(), count, x))
          << count << " " << x;
  }
  // Counts beyond the table are held to it.
  for (auto& b : table) b.time = 0.0f;
  EXPECT_EQ(breakpoint_search(table.data(), 5000, 1.0f), kBreakpointCount - 1);
}

}  // namespace
