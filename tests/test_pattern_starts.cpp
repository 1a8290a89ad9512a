// Patterns that start between two ticks. A pattern whose start, or (played
// from before it) whose first note row, falls inside a tick takes its track
// over at that frame; the frames before keep what the track played.
//
// The oracle: the same song moved by the few frames that put that frame on a
// tick, where a decision taken at the first frame of each tick is right. Its
// sound must be the same, moved by as many frames, and the song must sound
// as it does without the new pattern up to that frame. The instrument has
// no part that runs on the song's clock rather than the pattern's (a delay's
// jitter and modulation, a song-time envelope), nor a filter, which keeps its
// feedback at 16 bits at the end of every tick (and of every part of one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "../bench/synthetic_song.h"
#include "playback/render.h"

namespace {

using namespace fx;
using namespace fx::bench::synth;

// What the track plays before the new pattern takes over.
enum class Before { silence, holding, ended };
const char* name(Before b) {
  return b == Before::silence   ? "after silence"
         : b == Before::holding ? "over a held note"
                                : "after a pattern ended";
}

struct Case {
  int16_t bpm;
  int8_t rows_per_beat;
  int row;    // the row of the bar at which the new pattern starts
  int rests;  // empty rows it opens with
  Before before;
};

constexpr int32_t kOrigin = 20 * kFrames;  // after the start-up walks
constexpr int32_t kAfter = 3000;           // frames compared after the takeover

double row_frames(const Case& c) { return 2646000.0 / double(c.rows_per_beat * c.bpm); }
int rows_per_bar(const Case& c) { return 4 * c.rows_per_beat; }

// The old pattern's rows: a bar to hold over, a beat that ends before.
int old_rows(const Case& c) {
  return c.before == Before::holding ? rows_per_bar(c) : c.rows_per_beat;
}

// The new pattern's start frame, before moving the song: inside the held
// bar, or that many rows after the old pattern's end.
int32_t new_start(const Case& c) {
  const int after = c.before == Before::ended ? old_rows(c) : 0;
  return kOrigin + int32_t(std::llround(double(after + c.row) * row_frames(c)));
}

// The frame at which it takes over: its start, or its first note row's
// frame rounded up.
int32_t takeover(const Case& c) {
  const double first = double(new_start(c)) +
                       double(c.rests) * 44100.0 * 60.0 / double(c.rows_per_beat * c.bpm);
  return int32_t(std::ceil(first));
}

// One track: a square wave through a note-relative amplitude envelope, a
// chorus, a delay and a waveshaper. The old pattern holds each note over
// four rows; the new one plays other notes after its rests, with a release
// row. Every pattern is moved by `shift` frames.
std::vector<uint8_t> song(const Case& c, int32_t shift, bool with_new) {
  StreamWriter w;
  w.header();
  w.start_marker();
  w.tempo(c.bpm);
  w.track("t", 220, 0);
  if (c.before != Before::silence) {
    w.pattern(kOrigin + shift, int16_t(old_rows(c)), c.before == Before::holding ? 2 : 1,
              c.rows_per_beat);
    for (int j = 0; j < old_rows(c); ++j) w.row(j % 4 == 0 ? uint8_t(38 + j) : 0);
  }
  if (with_new) {
    w.pattern(new_start(c) + shift, int16_t(c.rests + 6), 2, c.rows_per_beat);
    for (int j = 0; j < c.rests; ++j) w.row(0);
    for (uint8_t note : {61, 0, 66, 255, 58, 0}) w.row(note);
  }
  oscillator(w, {200, 4, 1, 0, 0, 0, 0, 0, 0, 0});
  envelope(w, {0, 3, 0, 1, 0, 0, 0, 0}, {0, 2000, 20000}, {255, 170, 60});
  chorus(w, 3, 300, 0);
  delay(w, 700, 0, 24, 0, 0, 0, 0);
  waveshaper(w, 2, 40);
  w.mixer(0);
  w.end_marker();
  w.terminate();
  return w.bytes();
}

std::vector<int16_t> render(const std::vector<uint8_t>& bytes, int32_t frames) {
  std::string err;
  auto r = make_renderer(bytes, &err);
  EXPECT_TRUE(r) << err;
  if (!r) return {};
  const int32_t ticks = frames / kFrames + 2;
  EXPECT_TRUE(render_song(*r, ticks, {}));
  return {r->engine->song.data, r->engine->song.data + size_t(ticks) * kFrames * 2};
}

// Of the `count` frames of a from a_at and of b from b_at, the first (in a's
// count) whose samples differ, or -1.
long first_difference(const std::vector<int16_t>& a, long a_at, const std::vector<int16_t>& b,
                      long b_at, long count) {
  for (long i = 0; i < 2 * count; ++i)
    if (a[size_t(2 * a_at + i)] != b[size_t(2 * b_at + i)]) return a_at + i / 2;
  return -1;
}

// Every row of a bar at six tempos and three row rates; a pattern that
// opens with rests after silence and over a held note (after a pattern that
// ended, its rests only lengthen the silence between them).
std::vector<Case> cases() {
  std::vector<Case> out;
  for (int16_t bpm : {90, 110, 125, 140, 155, 173})
    for (int8_t rpb : {2, 3, 4})
      for (Before before : {Before::silence, Before::holding, Before::ended})
        for (int rests : {0, 3})
          for (int row = 0; row < 4 * rpb && (rests == 0 || before != Before::ended); ++row)
            out.push_back({bpm, rpb, row, rests, before});
  return out;
}

TEST(PatternStarts, EachNewPatternSoundsFromItsOwnFrame) {
  int inside = 0;  // cases whose takeover falls inside a tick
  // The song without the new pattern, for each old pattern.
  std::map<std::tuple<int, int, Before>, std::vector<int16_t>> withouts;
  for (const Case& c : cases()) {
    const std::string what = std::to_string(c.bpm) + " bpm, " + std::to_string(c.rows_per_beat) +
                             " rows a beat, row " + std::to_string(c.row) + ", " +
                             std::to_string(c.rests) + " rests, " + name(c.before);
    const int32_t at = takeover(c);
    const int32_t shift = (kFrames - at % kFrames) % kFrames;  // puts it on a tick
    inside += shift != 0;
    const int32_t frames = at + shift + kAfter;
    const auto moved = render(song(c, shift, true), frames);
    const auto played = render(song(c, 0, true), frames);
    std::vector<int16_t>& without = withouts[{c.bpm, c.rows_per_beat, c.before}];
    if (without.size() < size_t(2 * frames))
      without = render(song(c, 0, false), frames + 200 * kFrames);
    ASSERT_FALSE(played.empty() || moved.empty() || without.empty()) << what;

    // Nothing of the new pattern before its frame: the song up to there is
    // the song without it (silence, the held note, or the old pattern's end).
    EXPECT_EQ(first_difference(played, 0, without, 0, at), -1) << what << ": takeover at " << at;
    // And it sounds from there: the track is not as it is without it.
    EXPECT_NE(first_difference(played, at, without, at, kAfter), -1) << what;
    // From its frame on it sounds as it does where that frame is a tick's
    // first, sample for sample. (Not after a pattern that ended: until the
    // end of the tick holding its end its devices run on, and that tick
    // moved with the song.)
    if (c.before != Before::ended) {
      EXPECT_EQ(first_difference(played, 0, moved, shift, at + kAfter), -1)
          << what << ": takeover at " << at << ", moved by " << shift;
    }
  }
  EXPECT_GT(inside, int(cases().size()) / 2);
}

// Playback that starts in the middle of a pattern (after a seek) waits for
// the pattern's next note row, and takes the track over at that row's frame.
TEST(PatternStarts, PlaybackFromInsideAPatternStartsOnTheNextNoteRow) {
  // 125 bpm, 4 rows a beat: rows of 5292 frames (7.2 ticks), a note on rows
  // 0, 3, 4 and 9 of 12, repeated.
  const int16_t bpm = 125;
  const int8_t rpb = 4;
  const int32_t start = 30 * kFrames;
  const uint8_t rows[12] = {50, 0, 0, 53, 57, 0, 0, 0, 0, 60, 0, 0};
  const double row = 2646000.0 / double(rpb * bpm);
  for (int32_t from_tick = 31; from_tick < 31 + 100; from_tick += 3) {
    StreamWriter w;
    w.tempo(bpm);
    w.track("t", 255, 0);
    w.pattern(start, 12, 4, rpb);
    for (uint8_t n : rows) w.row(n);
    oscillator(w, {255, 4, 1, 0, 0, 0, 0, 0, 0, 0});
    w.mixer(0);
    w.terminate();
    auto e = make_engine();
    ASSERT_TRUE(load_stream(*e, w.bytes(), nullptr));
    audio_startup(*e);
    e->lookahead = 0;
    frame_walk(*e);  // the walk that counts the tracks
    e->playback_start_tick = int16_t(from_tick);

    // The row playback starts in, or the next that holds a note: the
    // pattern plays from that row's frame, or from where playback starts if
    // that row holds a note.
    int32_t r = int32_t((float(rpb * bpm) * (float(from_tick * kFrames) - float(start))) *
                        3.7792896e-07f);
    while (rows[r % 12] == 0) ++r;
    const int32_t at = std::max(from_tick * kFrames,
                                int32_t(std::ceil(double(start) + double(r) * row)));
    const int32_t tick = at / kFrames, frame = at % kFrames;
    e->lookahead = tick;
    frame_walk(*e);
    const int16_t* buf = e->tick_buffers[0];
    for (int i = 0; i < frame; ++i)
      ASSERT_EQ(buf[2 * i], 0) << "from tick " << from_tick << ": frame " << i << " of tick " << tick
                               << " sounds before the row at " << at;
    EXPECT_NE(buf[2 * frame], 0) << "from tick " << from_tick << ": the row at " << at
                                 << " is silent";
  }
}

}  // namespace
