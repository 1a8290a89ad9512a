// The song-file player's playback: what it hands out for the device must be
// the render of the song version it comes from, frame for frame, across
// jumps, loops and the live switch to an edited song.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "playback/playback.h"
#include "songfile/default_song.h"
#include "playback/render.h"
#include "format/records.h"
#include "song_renders.h"

namespace fx {
namespace {

// A stretch of continuous song frames as the device would play it.
struct Stretch {
  int32_t version;
  int64_t first;  // song frame
  std::vector<int16_t> samples;
};

// Takes pieces until `frames` device frames are out, calling `between` with
// the device frame count before each piece.
std::vector<Stretch> play(Playback& p, int64_t frames,
                          const std::function<void(int64_t)>& between = {}) {
  std::vector<Stretch> out;
  int64_t done = 0;
  while (done < frames) {
    if (between) between(done);
    p.poll_switch();
    Playback::Piece piece;
    if (!p.next(&piece)) break;
    const int64_t first = int64_t(piece.tick) * kFrames + piece.begin;
    if (out.empty() || out.back().version != piece.version ||
        out.back().first + int64_t(out.back().samples.size() / 2) != first)
      out.push_back({piece.version, first, {}});
    out.back().samples.insert(out.back().samples.end(), piece.frames + 2 * piece.begin,
                              piece.frames + 2 * piece.end);
    done += piece.end - piece.begin;
  }
  return out;
}

void expect_rendered(const Stretch& s, const std::vector<int16_t>& reference, const char* what) {
  ASSERT_LE(size_t(2 * s.first) + s.samples.size(), reference.size()) << what;
  const std::vector<int16_t> want(reference.begin() + 2 * s.first,
                                  reference.begin() + 2 * s.first + long(s.samples.size()));
  EXPECT_EQ(s.samples, want) << what << ": stretch from song frame " << s.first << " of version "
                             << s.version;
}

constexpr int32_t kTicks = 1500;
constexpr int64_t kEnd = 1000 * kFrames + 321;  // a song end inside a tick

TEST(Playback, JumpsAndLoopsPlayTheRenderOfTheirSpans) {
  const Song song = default_bytes();
  const auto reference = render(song, kTicks);
  Playback p;
  std::string error;
  ASSERT_TRUE(p.open(std::make_shared<const Song>(song), &error)) << error;

  // From the start, then jumps ahead, back, into the middle of a tick and
  // onto the start-up ticks.
  auto expect_span = [&](int64_t frames, const char* what, int64_t first) {
    const auto got = play(p, frames);
    ASSERT_EQ(got.size(), 1u) << what;
    EXPECT_EQ(got[0].first, first) << what;
    EXPECT_GE(int64_t(got[0].samples.size()), 2 * frames) << what;
    expect_rendered(got[0], reference, what);
  };
  expect_span(20000, "from the start", 0);
  for (int64_t to : {600000, 300000, 300000 + 3 * 735 + 101, 2 * 735 + 5, 0, 990000}) {
    p.seek_frame(to);
    expect_span(9000, "after a jump", to);
  }

  // A loop of an odd span played three times over.
  const int64_t a = 441000 + 17, b = 441000 + 40000;
  p.set_loop(a, b);
  p.set_loop_on(true);
  p.seek_frame(a - 5000);
  const auto looped = play(p, 5000 + 3 * (b - a));
  ASSERT_EQ(looped.size(), 3u);
  EXPECT_EQ(looped[0].first, a - 5000);
  EXPECT_EQ(int64_t(looped[0].samples.size()), 2 * (b - a + 5000));
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(looped[i].first, a);
    EXPECT_EQ(int64_t(looped[i].samples.size()), 2 * (b - a));
  }
  for (const auto& s : looped) expect_rendered(s, reference, "loop");
}

// Two edits: a different note in a pattern that starts at 12 s (the states
// before it carry over), and a device's parameter (every state changes).
TEST(Playback, AnEditIsTakenUpAtTheSamePositionAsItsRender) {
  const Song song = default_bytes();
  const auto reference = render(song, kTicks);
  size_t acid = 0;
  for (size_t at : records_of(song, kPattern))
    if (load<int32_t>(song.data() + at + pattern_rec::start_frame) == 529200) acid = at;
  ASSERT_NE(acid, 0u);
  Song note = song;
  size_t r = acid + kind_record_length(kPattern);
  while (note[r + row_rec::note] == 0 || note[r + row_rec::note] == 255) r += kind_record_length(kRow);
  note[r + row_rec::note] += 2;
  Song device = song;
  device[records_of(song, kOscillator).at(0) + oscillator_rec::amplitude] ^= 0x10;

  struct Case { const char* what; const Song* edited; };
  for (const Case c : {Case{"note", &note}, Case{"device", &device}}) {
    const auto want = render(*c.edited, kTicks);
    Playback p;
    std::string error;
    ASSERT_TRUE(p.open(std::make_shared<const Song>(song), &error)) << error;
    p.seek_frame(600000);
    bool asked = false;
    const auto got = play(p, 300000, [&](int64_t done) {
      if (!asked && done >= 20000) {
        asked = true;
        ASSERT_TRUE(p.reload(std::make_shared<const Song>(*c.edited), &error)) << error;
      }
      // The device drains in real time while the worker walks.
      std::this_thread::sleep_for(std::chrono::microseconds(done >= 20000 ? 2000 : 0));
      // A slow machine (or a sanitizer build) may not catch up within the
      // stretch; the device then waits for the worker rather than the test
      // failing on the machine's speed.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (done >= 150000 && p.switching() && !p.switch_ready_at(p.position_frame()) &&
             std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_EQ(got.size(), 2u) << c.what << ": no switch (or a gap)";
    EXPECT_EQ(got[0].first + int64_t(got[0].samples.size() / 2), got[1].first) << c.what;
    EXPECT_EQ(got[1].first % kFrames, 0) << c.what << ": the switch is at a tick boundary";
    expect_rendered(got[0], reference, c.what);
    expect_rendered(got[1], want, c.what);
  }
}

// A song that ends: it stops at its length (the last piece cut there), and
// an edit saved at the end is taken up there, without any tick played.
TEST(Playback, StopsAtItsEndAndTakesUpAnEditThere) {
  class Ends final : public MixWatch {
   public:
    std::unique_ptr<MixWatch> clone() const override { return std::make_unique<Ends>(*this); }
    bool feed(int32_t t, const int16_t*) override { return int64_t(t + 1) * kFrames >= kEnd; }
    int64_t end_frames() const override { return kEnd; }
  };
  const Song song = default_bytes();
  Song device = song;
  device[records_of(song, kOscillator).at(0) + oscillator_rec::amplitude] ^= 0x10;
  const auto want = render(device, kTicks);

  Playback p([](const std::vector<uint8_t>&) { return std::make_unique<Ends>(); });
  std::string error;
  ASSERT_TRUE(p.open(std::make_shared<const Song>(song), &error)) << error;
  while (!p.length_known()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(p.length_frames(), kEnd);
  p.seek_frame(kEnd - 2000);
  const auto tail = play(p, 10000);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].samples.size(), 2u * 2000) << "the last piece ends at the song's end";
  Playback::Piece piece;
  EXPECT_FALSE(p.next(&piece));

  ASSERT_TRUE(p.reload(std::make_shared<const Song>(device), &error)) << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!p.poll_switch()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no switch at the end";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(p.version(), 2);
  EXPECT_EQ(p.position_frame(), kEnd);
  EXPECT_FALSE(p.next(&piece));
  p.seek_frame(kEnd - 5000);
  const auto again = play(p, 5000);
  ASSERT_EQ(again.size(), 1u);
  expect_rendered(again[0], want, "the edit after the end");
}

}  // namespace
}  // namespace fx
