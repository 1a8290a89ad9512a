// The song-file player's playback: what the device plays must be the render
// of the song version (and mutes) it comes from, frame for frame, across
// jumps, loops and the live switch to an edited song or other mutes; and
// nothing but a jump may leave the device without song audio.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "playback/playback.h"
#include "playback/playback_thread.h"
#include "songfile/default_song.h"
#include "playback/render.h"
#include "format/records.h"
#include "song_renders.h"

namespace fx {
namespace {

// A device that drains the queue a tick at a time and keeps what it played
// with the queue's marks.
struct Device {
  explicit Device(TickQueue& q) : queue(q) {}
  TickQueue& queue;
  std::vector<int16_t> out;
  std::vector<TickQueue::Mark> marks;

  int64_t frames() const { return int64_t(out.size() / 2); }
  void read(uint32_t n) {
    const size_t at = out.size();
    out.resize(at + 2 * size_t(n));
    queue.read(out.data() + at, n, double(frames()) / 44.1);
    TickQueue::Mark m[TickQueue::kMarks];
    const int k = queue.take_marks(m);
    marks.insert(marks.end(), m, m + k);
  }
};

// A stretch of continuous song frames as the device played it.
struct Stretch {
  int64_t device = 0;  // first device frame
  int64_t song = 0;    // its song frame, -1 for silence
  int32_t version = 0;
  uint32_t silenced = 0;
  int64_t frames = 0;
};

std::vector<Stretch> stretches(const Device& d) {
  std::vector<Stretch> out;
  for (size_t i = 0; i < d.marks.size(); ++i) {
    const TickQueue::Mark& m = d.marks[i];
    const int64_t end = i + 1 < d.marks.size() ? int64_t(d.marks[i + 1].device_frame) : d.frames();
    if (end > int64_t(m.device_frame))
      out.push_back({int64_t(m.device_frame), m.song_frame, m.version, m.silenced,
                     end - int64_t(m.device_frame)});
  }
  return out;
}

// Steps the playback while the device plays `frames` a tick at a time, a
// little faster than real time (the timelines' workers walk at their own
// pace meanwhile). The playback gets a few steps per tick played, as a
// thread on a busy machine does: what takes longer than that must not keep
// the device waiting. `between` runs before each tick with the device
// frames played so far.
constexpr int kStepsPerTick = 4;
void play(Playback& p, Device& d, int64_t frames,
          const std::function<void(int64_t)>& between = {}) {
  const int64_t until = d.frames() + frames;
  while (d.frames() < until) {
    if (between) between(d.frames());
    p.run_until_idle(kStepsPerTick);
    d.read(kFrames);
    std::this_thread::sleep_for(std::chrono::microseconds(1500));
    // A slow build (a sanitizer's) walks a new version slowly: the device
    // waits for it, as it need not on a machine that keeps up.
    const Playback::Status st = p.status();
    for (int i = 0; i < 20 && st.switching && st.pending_walked < st.position; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Plays until the device plays song frame `frame` (a jump's target);
// returns the device frame where it did.
int64_t play_until_heard(Playback& p, Device& d, int64_t frame) {
  const int64_t from = d.frames();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    for (const Stretch& s : stretches(d))
      if (s.device >= from && s.song >= 0 && s.song <= frame && s.song + s.frames > frame)
        return s.device + (frame - s.song);
    EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "song frame " << frame << " never heard";
    if (std::chrono::steady_clock::now() > deadline) return d.frames();
    play(p, d, kFrames);
  }
}

// Renders of the versions heard, by (version, silenced).
using Renders = std::map<std::pair<int32_t, uint32_t>, std::vector<int16_t>>;

// Every stretch equals its render; silence only where allowed (before the
// first sound and from device frame `silence_from` on, if given).
void expect_renders(const Device& d, const Renders& renders, const char* what,
                    const std::vector<std::pair<int64_t, int64_t>>& may_be_silent = {}) {
  bool sounded = false;
  for (const Stretch& s : stretches(d)) {
    if (s.song < 0) {
      bool allowed = !sounded;
      for (const auto& [from, to] : may_be_silent)
        allowed = allowed || (s.device >= from && s.device < to);
      EXPECT_TRUE(allowed) << what << ": " << s.frames << " frames of silence at device frame "
                           << s.device;
      continue;
    }
    sounded = true;
    const auto it = renders.find({s.version, s.silenced});
    ASSERT_NE(it, renders.end()) << what << ": no render of version " << s.version
                                 << " silencing " << s.silenced;
    const std::vector<int16_t>& ref = it->second;
    ASSERT_LE(size_t(2 * (s.song + s.frames)), ref.size()) << what;
    const auto got = d.out.begin() + 2 * s.device;
    const auto want = ref.begin() + 2 * s.song;
    const auto diff = std::mismatch(got, got + 2 * s.frames, want).first - got;
    EXPECT_EQ(diff, 2 * s.frames) << what << ": version " << s.version << " silencing "
                                  << s.silenced << " from song frame " << s.song
                                  << " differs at song frame " << s.song + diff / 2;
  }
}

constexpr int32_t kTicks = 1500;  // 25 s of the default song

Song with_note_edit(const Song& song, int32_t start_frame) {
  const size_t at = pattern_starting_at(song, start_frame);
  EXPECT_NE(at, 0u);
  Song edited = song;
  edited[first_note_row(song, at) + row_rec::note] += 2;
  return edited;
}

Song with_device_edit(const Song& song) {
  Song edited = song;
  edited[records_of(song, kOscillator).at(0) + oscillator_rec::amplitude] ^= 0x10;
  return edited;
}

TEST(Playback, JumpsAndLoopsPlayTheRenderOfTheirSpans) {
  const Song song = default_bytes();
  const Renders renders = {{{1, 0}, render(song, kTicks)}};
  TickQueue q;
  Device d(q);
  Playback p(q);
  std::string error;
  ASSERT_TRUE(p.open(std::make_shared<const Song>(song), &error)) << error;

  // From the start, then jumps ahead, back, into the middle of a tick and
  // onto the start-up ticks. Each jump may leave a silence while its state
  // is walked.
  std::vector<std::pair<int64_t, int64_t>> jumps;
  play(p, d, 20000);
  for (int64_t to : {600000, 300000, 300000 + 3 * 735 + 101, 2 * 735 + 5, 0, 990000}) {
    const int64_t at = d.frames();
    p.seek_frame(to);
    jumps.push_back({at, play_until_heard(p, d, to)});
    const auto s = stretches(d);
    EXPECT_TRUE(std::any_of(s.begin(), s.end(),
                            [&](const Stretch& x) { return x.device >= at && x.song == to; }))
        << "the jump to " << to << " starts a stretch";
    play(p, d, 9000);
  }
  // A loop of an odd span played three times over, without a gap at its
  // wraps.
  const int64_t a = 441000 + 17, b = 441000 + 40000;
  p.set_loop(a, b, true);
  p.seek_frame(a - 5000);
  const int64_t loop_from = d.frames();
  jumps.push_back({loop_from, play_until_heard(p, d, a - 5000)});
  play(p, d, 5000 + 3 * (b - a));
  expect_renders(d, renders, "jumps and a loop", jumps);
  int whole = 0;
  for (const Stretch& s : stretches(d))
    if (s.device > loop_from && s.song == a && s.frames == b - a) ++whole;
  EXPECT_GE(whole, 2) << "the loop played whole from its start";
}

// A save, a mute, a solo, an unmute: the old version plays on until the
// new one is ready, and the device never plays silence meanwhile.
TEST(Playback, SwitchesNeverLeaveASilence) {
  const Song song = default_bytes();
  const Song note = with_note_edit(song, 529200);  // a pattern that starts at 12 s
  const Song device = with_device_edit(song);      // every state changes
  const auto tracks = records_of(song, kTrack);
  ASSERT_GE(tracks.size(), 3u);
  const uint32_t all = (1u << tracks.size()) - 1;
  const uint32_t solo1 = all & ~1u;

  struct Case {
    const char* what;
    const Song* edited;  // or null: the same song with other mutes
    std::vector<uint32_t> masks;  // asked for one after the other
  };
  const Case cases[] = {
      {"a note", &note, {}},
      {"a device", &device, {}},
      {"mute track 2", nullptr, {1u << 1}},
      {"solo track 1", nullptr, {solo1}},
      {"mute, then unmute", nullptr, {1u << 1, 0}},
  };
  std::map<const Song*, std::vector<int16_t>> plain;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TickQueue q;
    Device d(q);
    Playback p(q);
    std::string error;
    ASSERT_TRUE(p.open(std::make_shared<const Song>(song), &error)) << error;
    p.seek_frame(600000);
    const int64_t sounded = play_until_heard(p, d, 600000);
    play(p, d, 20 * kFrames);
    const int64_t asked = d.frames();
    if (c.edited) {
      ASSERT_TRUE(p.reload(std::make_shared<const Song>(*c.edited), &error)) << error;
    }
    size_t next_mask = 0;
    play(p, d, 150000, [&](int64_t at) {
      if (next_mask < c.masks.size() && at >= asked + int64_t(next_mask) * 40000)
        p.set_silenced(c.masks[next_mask++]);
    });
    Renders renders;
    renders[{1, 0}] = render(song, kTicks);
    if (c.edited) renders[{2, 0}] = render(*c.edited, kTicks);
    for (uint32_t m : c.masks) renders[{1, m}] = render(song, kTicks, m);
    // Only the start and the jump may be silent.
    expect_renders(d, renders, c.what, {{0, sounded}});
    // Each change was heard, in order, at a tick boundary.
    std::vector<std::pair<int32_t, uint32_t>> heard;
    for (const Stretch& s : stretches(d))
      if (s.song >= 0 && (heard.empty() || heard.back() != std::make_pair(s.version, s.silenced))) {
        heard.push_back({s.version, s.silenced});
        if (heard.size() > 1) {
          EXPECT_EQ(s.song % kFrames, 0) << "a switch at a tick boundary";
        }
      }
    std::vector<std::pair<int32_t, uint32_t>> want = {{1, 0}};
    if (c.edited) want.push_back({2, 0});
    for (uint32_t m : c.masks) want.push_back({1, m});
    EXPECT_EQ(heard, want);
  }
}

// An edit saved while a loop plays: the switch never gaps, neither does any
// wrap after it.
TEST(Playback, AnEditDuringALoopSwitchesWithoutAGap) {
  const Song song = default_bytes();
  const Song edited = with_device_edit(song);
  TickQueue q;
  Device d(q);
  Playback p(q);
  std::string error;
  ASSERT_TRUE(p.open(std::make_shared<const Song>(song), &error)) << error;
  const int64_t a = 9 * 44100, b = a + 30000;  // wraps every 0.68 s
  p.set_loop(a, b, true);
  p.seek_frame(a);
  play(p, d, 40000);
  ASSERT_TRUE(p.reload(std::make_shared<const Song>(edited), &error)) << error;
  play(p, d, 5 * (b - a));
  const Renders renders = {{{1, 0}, render(song, 700)}, {{2, 0}, render(edited, 700)}};
  expect_renders(d, renders, "a loop", {{0, 1}});
  EXPECT_EQ(stretches(d).back().version, 2);
}

// A song that ends: it stops at its length (the last piece cut there), and
// an edit saved at the end is taken up there, without any tick played.
TEST(Playback, StopsAtItsEndAndTakesUpAnEditThere) {
  static constexpr int64_t kEnd = 1000 * kFrames + 321;  // a song end inside a tick
  const Song song = default_bytes();
  const Song device = with_device_edit(song);
  TickQueue q;
  Device d(q);
  Playback p(q, [](const std::vector<uint8_t>&) { return std::make_unique<FixedEnd>(kEnd); });
  std::string error;
  ASSERT_TRUE(p.open(std::make_shared<const Song>(song), &error)) << error;
  while (!p.status().length_known) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(p.status().length, kEnd);
  p.seek_frame(kEnd - 2000);
  play(p, d, 10000);
  const auto tail = stretches(d);
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail[tail.size() - 2].song, kEnd - 2000);
  EXPECT_EQ(tail[tail.size() - 2].frames, 2000) << "the last piece ends at the song's end";
  EXPECT_EQ(tail.back().song, -1);
  EXPECT_TRUE(p.status().ended);

  ASSERT_TRUE(p.reload(std::make_shared<const Song>(device), &error)) << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (p.version() != 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no switch at the end";
    p.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(p.position_frame(), kEnd);
  EXPECT_EQ(q.queued(), 0) << "nothing is played after the end";
  p.seek_frame(kEnd - 5000);
  const int64_t from = d.frames();
  play(p, d, 5000);
  const Renders renders = {{{1, 0}, render(song, kTicks)}, {{2, 0}, render(device, kTicks)}};
  // Silence before the jump (the end) and after the song's end again.
  expect_renders(d, renders, "the edit after the end", {{0, from + 1}, {from + 4000, INT64_MAX}});
  EXPECT_EQ(stretches(d).back().song, -1);
}

// The song's start with a track muted, by a repeat's wrap and by a jump
// that lands in a mute just asked for: its first ticks (the start-up walks)
// are the render with that track muted.
TEST(Playback, TheSongsStartPlaysWithItsMutes) {
  static constexpr int64_t kEnd = 300 * kFrames + 100;
  const Song song = default_bytes();
  TickQueue q;
  Device d(q);
  Playback p(q, [](const std::vector<uint8_t>&) { return std::make_unique<FixedEnd>(kEnd); });
  std::string error;
  ASSERT_TRUE(p.open(std::make_shared<const Song>(song), &error)) << error;
  p.set_repeat(true);
  const int64_t sounded = play_until_heard(p, d, 0);
  play(p, d, 50 * kFrames);
  // Every track but the first, then every track but the second: both
  // sound from the song's first tick.
  const uint32_t all = (1u << records_of(song, kTrack).size()) - 1;
  p.set_silenced(all & ~1u);
  play(p, d, kEnd);  // past a wrap
  p.set_silenced(all & ~2u);
  p.seek_frame(0);
  const int64_t jumped = d.frames();
  play(p, d, kEnd / 2);
  const Renders renders = {{{1, 0}, render(song, 301)},
                           {{1, all & ~1u}, render(song, 301, all & ~1u)},
                           {{1, all & ~2u}, render(song, 301, all & ~2u)}};
  expect_renders(d, renders, "the start", {{0, sounded}, {jumped, jumped + 100 * kFrames}});
  int starts = 0;
  for (const Stretch& s : stretches(d))
    if (s.song == 0 && s.silenced != 0) ++starts;
  EXPECT_GE(starts, 2) << "the song started again with a track muted, twice";
}

// The player's threads as they run: the playback on its own thread, a
// device thread draining the queue, commands from a third. The same sound
// as above, without the steps handed out by hand.
TEST(Playback, OnItsOwnThreadBesideADeviceThread) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's build walks ten times slower than the device plays:
  // it looks for races here, without waiting for the switches to be heard;
  // the silences, and how far the switches got, are its own.
  constexpr bool kOnTime = false;
#else
  constexpr bool kOnTime = true;
#endif
  const Song song = default_bytes();
  const Song edited = with_device_edit(song);
  TickQueue q;
  PlaybackThread p(q);
  std::string error;
  ASSERT_TRUE(p.open(std::make_shared<const Song>(song), &error)) << error;
  p.start();
  Device d(q);
  std::mutex m;
  std::atomic<bool> done{false};
  std::thread device([&] {
    // Twice real time: 1024 frames every 11.6 ms.
    while (!done) {
      {
        std::lock_guard lock(m);
        d.read(1024);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(11600));
    }
  });
  auto played = [&] {
    std::lock_guard lock(m);
    return d.frames();
  };
  auto wait_until = [&](int64_t frames) {
    while (played() < frames) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  wait_until(40000);
  p.reload(std::make_shared<const Song>(edited));
  wait_until(120000);
  p.set_silenced(1u << 1);
  wait_until(200000);
  const int64_t jumped = played();
  p.seek_frame(600000);
  wait_until(300000);
  if (kOnTime) {
    // A slow build takes longer to get there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((p.status().switching || p.status().jumping) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    wait_until(played() + 20000);
  }
  done = true;
  device.join();
  p.stop();
  int64_t heard_to = 0;
  for (const Stretch& s : stretches(d)) heard_to = std::max(heard_to, s.song + s.frames);
  const int32_t ticks = kOnTime ? kTicks : int32_t(heard_to / kFrames) + 2;
  const Renders renders = {{{1, 0}, render(song, ticks)},
                           {{1, 2}, render(song, ticks, 1u << 1)},
                           {{2, 0}, render(edited, ticks)},
                           {{2, 2}, render(edited, ticks, 1u << 1)}};
  const std::vector<std::pair<int64_t, int64_t>> silent =
      kOnTime ? std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {jumped, jumped + 100 * kFrames}}
              : std::vector<std::pair<int64_t, int64_t>>{{0, INT64_MAX}};
  expect_renders(d, renders, "threads", silent);
  if (kOnTime) {
    EXPECT_EQ(stretches(d).back().version, 2);
    EXPECT_EQ(stretches(d).back().silenced, 2u);
  }
}

}  // namespace
}  // namespace fx
