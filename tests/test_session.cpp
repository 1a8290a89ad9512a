// The song-file player's session without a window: every key, the loop
// marks, mute and solo, saves that load and saves that do not, driven by a
// scripted clock and scripted keys while a scripted device drains the queue
// a tick at a time. What the device plays is checked through the queue's
// marks, what the user sees through the session's view.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/session.h"
#include "format/records.h"
#include "temp_dir.h"

namespace fx {
namespace {

std::string two_tracks() {
  std::ifstream f(FX_SOURCE_DIR "/tests/player/two_tracks.song");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The test song's bars: 128 beats per minute, four beats a bar.
int64_t bar(int64_t b) { return int64_t(std::ceil(double(b) * 4 * 44100 * 60 / 128.0)); }

struct Player {
  TempDir dir;
  std::string path;
  TickQueue queue;
  std::vector<std::string> log;
  std::unique_ptr<Session> session;
  double now = 0.0;
  std::vector<TickQueue::Mark> marks;
  uint64_t played = 0;

  explicit Player(const std::string& text = two_tracks(), const std::string& name = "mine.song") {
    path = dir.put(name, text);
    open();
  }
  void open() {
    SessionOptions o;
    o.song = path;
    o.threads = false;
    o.log = [this](const std::string& l) { log.push_back(l); };
    session = std::make_unique<Session>(o, queue);
    std::string error;
    ASSERT_TRUE(session->open(&error)) << error;
    run_until([&] { return queue.queued() > 0; }, "the first ticks");
  }
  // One tick of the scripted clock: the session's pass, then the device
  // plays a tick.
  void tick() {
    session->tick(now);
    int16_t out[2 * kFrames];
    queue.read(out, kFrames, now);
    TickQueue::Mark m[TickQueue::kMarks];
    const int n = queue.take_marks(m);
    marks.insert(marks.end(), m, m + n);
    played += kFrames;
    now += 1000.0 / 60.0;
  }
  void run(int ticks) {
    for (int i = 0; i < ticks; ++i) tick();
  }
  // Ticks until pred holds; the timelines' workers walk in real time
  // meanwhile, so the clock waits for them a little at each tick.
  template <class P>
  void run_until(P pred, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no " << what;
      tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void press(Key k, int digit = 0, bool shift = false) {
    session->key(KeyPress{k, digit, shift}, now);
  }
  SessionView view() const { return session->view(now); }
  int64_t heard() const { return session->heard_frame(now); }
  // The last stretch the device played.
  TickQueue::Mark last() const { return marks.back(); }
  bool logged(const std::string& text) const {
    for (const std::string& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  bool shows(const std::string& text) const {
    for (const std::string& p : view().problems)
      if (p.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST(Session, TheMovingKeysJumpByBars) {
  Player p;
  p.run(30);
  struct Case {
    Key key;
    int64_t to;  // the bar the song goes on from
  } cases[] = {
      {Key::right, bar(1)}, {Key::right, bar(2)}, {Key::left, bar(1)}, {Key::page_down, bar(9)},
      {Key::page_up, bar(1)}, {Key::page_up, 0}, {Key::page_down, bar(8)}, {Key::home, 0},
  };
  for (const Case& c : cases) {
    p.press(c.key);
    p.run(3);
    // Heard from the jump's bar on, a tick or two in.
    EXPECT_GE(p.heard(), c.to) << int(c.key);
    EXPECT_LT(p.heard(), c.to + 3 * kFrames) << int(c.key);
    p.run(20);
  }
}

TEST(Session, SpacePausesAndAtTheEndPlaysAgain) {
  Player p;
  p.run(20);
  p.press(Key::space);
  p.run(2);
  const int64_t held = p.heard();
  p.run(30);
  EXPECT_TRUE(p.view().paused);
  EXPECT_EQ(p.view().state, "paused");
  EXPECT_EQ(p.heard(), held);
  EXPECT_EQ(p.last().song_frame, -1) << "silence while paused";
  p.press(Key::space);
  p.run(5);
  EXPECT_FALSE(p.view().paused);
  EXPECT_EQ(p.view().state, "playing");
  EXPECT_GT(p.heard(), held);
  EXPECT_GE(p.last().song_frame, held) << "goes on where it was";

  // The end: 16 bars and the tail. Space plays again from the start.
  p.session->seek(bar(16) - 10 * kFrames);
  p.run_until([&] { return p.view().ended; }, "the song's end");
  EXPECT_EQ(p.view().state, "at the end (Space plays again)");
  p.press(Key::space);
  p.run(4);
  EXPECT_FALSE(p.view().ended);
  EXPECT_LT(p.heard(), 4 * kFrames);
}

TEST(Session, LoopMarksAndLLoopTheBars) {
  Player p;
  p.session->seek(bar(2) + 1000);
  p.run(10);
  p.press(Key::loop_start);  // from bar 3 (the third)
  EXPECT_EQ(p.view().loop_begin, bar(2));
  EXPECT_EQ(p.view().loop_end, bar(3));
  EXPECT_FALSE(p.view().loop_on);
  p.session->seek(bar(3) + 1000);
  p.run(5);
  p.press(Key::loop_end);  // to the end of bar 4
  EXPECT_EQ(p.view().loop_begin, bar(2));
  EXPECT_EQ(p.view().loop_end, bar(4));
  p.press(Key::loop);
  EXPECT_TRUE(p.view().loop_on);
  // Two whole loops: every frame heard lies in the loop, which wraps back
  // to its start without a gap.
  const size_t from = p.marks.size();
  p.run(int(2 * (bar(4) - bar(2)) / kFrames) + 40);
  int wraps = 0;
  for (size_t i = from; i < p.marks.size(); ++i) {
    EXPECT_GE(p.marks[i].song_frame, 0) << "no silence in a loop";
    if (p.marks[i].song_frame == bar(2)) ++wraps;
  }
  EXPECT_GE(wraps, 2);
  EXPECT_GE(p.heard(), bar(2));
  EXPECT_LT(p.heard(), bar(4));
  p.press(Key::loop);
  EXPECT_FALSE(p.view().loop_on);
}

TEST(Session, DigitsMuteAndShiftDigitsSolo) {
  Player p;
  p.run(10);
  auto heard_mask = [&] { return p.last().silenced; };
  struct Case {
    int digit;
    bool shift;
    uint32_t mask;  // what the device then plays
    bool lead_muted, lead_silent, bass_soloed;
  } cases[] = {
      {0, false, 0b01, true, true, false},       // 1: mute the lead
      {1, true, ~0b10u, true, true, true},       // Shift+2: solo the bass
      {1, true, 0b01, true, true, false},        // Shift+2 again: back to the mutes
      {0, false, 0, false, false, false},        // 1: the lead back
      {9, false, 0, false, false, false},        // 0: there is no track 10
  };
  for (const Case& c : cases) {
    p.press(Key::digit, c.digit, c.shift);
    p.run_until([&] { return heard_mask() == c.mask && !p.view().switching; }, "the mute heard");
    const SessionView v = p.view();
    ASSERT_EQ(v.tracks.size(), 2u);
    EXPECT_EQ(v.tracks[0].muted, c.lead_muted) << c.digit;
    EXPECT_EQ(v.tracks[0].silent, c.lead_silent) << c.digit;
    EXPECT_EQ(v.tracks[1].soloed, c.bass_soloed) << c.digit;
    p.run(10);
  }
  for (const TickQueue::Mark& m : p.marks)
    if (m.device_frame >= 10 * kFrames) {
      EXPECT_GE(m.song_frame, 0) << "never silent";
    }
}

// A chord's voices are tracks of the stream that the song writes as one:
// a mute or a solo of any of them takes them all.
TEST(Session, AChordsVoicesAreMutedAndSoloedTogether) {
  std::ifstream f(FX_SOURCE_DIR "/songs/examples/evening.song");
  std::stringstream text;
  text << f.rdbuf();
  Player p(text.str());  // a pad of three voices, an arpeggio, a lead
  p.run(10);
  auto silenced = [&] { return p.last().silenced; };
  p.press(Key::digit, 1);  // the pad's second voice: the pad
  p.run_until([&] { return silenced() == 0b00111u; }, "the pad muted");
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(p.view().tracks[size_t(k)].muted) << k;
  EXPECT_FALSE(p.view().tracks[3].muted);
  p.session->toggle_mute(0);  // the pad back
  p.run_until([&] { return silenced() == 0u; }, "the pad back");
  p.session->toggle_solo(2);  // a voice of the pad: the pad alone
  p.run_until([&] { return silenced() == ~0b00111u; }, "the pad soloed");
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(p.view().tracks[size_t(k)].soloed) << k;
  EXPECT_TRUE(p.view().tracks[4].silent);
  p.session->toggle_solo(0);  // again: every track back
  p.run_until([&] { return silenced() == 0u; }, "the solo ended");
}

TEST(Session, EscapeQuits) {
  Player p;
  EXPECT_FALSE(p.session->quit());
  p.press(Key::escape);
  EXPECT_TRUE(p.session->quit());
}

// Saves as an editor makes them, and the troubles: a save that does not
// compile, the file gone and back, a FIFO in its place. Each is said; the
// sound and the keys go on.
TEST(Session, SavesAreTakenUpAndTheirTroublesShown) {
  const std::string original = two_tracks();
  Player p(original);
  p.run(30);
  auto save = [&](const std::string& text) {
    const std::string tmp = p.path + ".tmp";
    std::ofstream(tmp) << text;
    ASSERT_EQ(rename(tmp.c_str(), p.path.c_str()), 0);
  };
  std::string edited = original;
  edited.replace(edited.find("    A-3    .   64\n"), 18, "    B-3    .   64\n");
  save(edited);
  p.run_until([&] { return p.view().version == 2; }, "version 2 heard");
  EXPECT_TRUE(p.logged("mine.song reloaded (version 2), playing on from "));

  std::string broken = edited;
  broken.replace(broken.find("bpm = 128"), 9, "bpm = = 128");
  save(broken);
  p.run_until([&] { return p.shows("the last save does not load"); }, "the error shown");
  EXPECT_TRUE(p.shows("mine.song:12:"));
  EXPECT_TRUE(p.logged("mine.song:12:"));

  unlink(p.path.c_str());
  p.run_until([&] { return p.shows("mine.song is gone"); }, "the file gone");
  ASSERT_EQ(mkfifo(p.path.c_str(), 0644), 0);
  p.run_until([&] { return p.shows("is a FIFO, not a regular file"); }, "the FIFO refused");
  // Still playing version 2, and the keys still answer.
  p.run(10);
  EXPECT_EQ(p.last().version, 2);
  EXPECT_GE(p.last().song_frame, 0);
  p.press(Key::home);
  p.run(4);
  EXPECT_LT(p.heard(), 4 * kFrames);

  unlink(p.path.c_str());
  save(original);
  p.run_until([&] { return p.view().version == 3 && p.view().problems.empty(); },
              "version 3, the troubles cleared");
  for (const TickQueue::Mark& m : p.marks) {
    if (m.device_frame > 30 * kFrames && m.device_frame < p.played - 10 * kFrames) {
      EXPECT_GE(m.song_frame, 0) << "silence at device frame " << m.device_frame;
    }
  }
}

// Paused, a save is taken up where playback goes on: the rest of the tick
// that played, then the new version.
TEST(Session, ASaveWhilePausedIsHeardOnResume) {
  const std::string original = two_tracks();
  Player p(original);
  p.run(30);
  p.press(Key::space);
  p.run(2);
  std::string edited = original;
  edited.replace(edited.find("    A-3    .   64\n"), 18, "    B-3    .   64\n");
  std::ofstream(p.path + ".tmp") << edited;
  ASSERT_EQ(rename((p.path + ".tmp").c_str(), p.path.c_str()), 0);
  p.run_until([&] { return p.session->playback().status().version == 2; }, "the switch");
  const int64_t held = p.heard();
  const size_t from = p.marks.size();
  p.press(Key::space);
  p.run(3);
  ASSERT_GT(p.marks.size(), from);
  EXPECT_EQ(p.marks.back().version, 2);
  EXPECT_GE(p.marks[from].song_frame, held - kFrames) << "goes on where it paused";
  for (size_t i = from; i < p.marks.size(); ++i) EXPECT_GE(p.marks[i].song_frame, 0);
}

// A song that is a symlink to a file in another folder: saves to that file
// are taken up.
TEST(Session, FollowsASymlinkedSongToItsFile) {
  TempDir elsewhere;
  const std::string text = two_tracks();
  const std::string target = elsewhere.put("real.song", text);
  Player p(text, "first.song");
  const std::string link = p.dir.file("mine.song");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  p.path = link;
  p.open();
  p.run(10);
  std::string edited = text;
  edited.replace(edited.find("bpm = 128"), 9, "bpm = 130");
  const std::string tmp = elsewhere.file("real.song.tmp");
  std::ofstream(tmp) << edited;
  ASSERT_EQ(rename(tmp.c_str(), target.c_str()), 0);
  p.run_until([&] { return p.view().version == 2; }, "the save through the link");
}

// What the view reads beside the sound: the song's own flags and the song
// tools' warnings for the version heard.
size_t first_row_offset(const std::vector<uint8_t>& s) {
  size_t pos = 0;
  while (pos < s.size() && s[pos] != kRow) pos += kind_record_length(s[pos]);
  return pos;
}

TEST(Session, TheViewShowsTheSongsFlagsAndWarnings) {
  std::string text = two_tracks();
  text.replace(text.find("volume = 220"), 12, "volume = 220\nmute = true");
  text.replace(text.find("  amplitude = 180"), 17, "  amplitude = 0");
  Player p(text);
  p.run(5);
  const SessionView v = p.view();
  ASSERT_EQ(v.tracks.size(), 2u);
  EXPECT_TRUE(v.tracks[1].song_muted);
  EXPECT_FALSE(v.tracks[1].muted);
  EXPECT_FALSE(v.tracks[0].song_muted);
  ASSERT_EQ(v.warnings.size(), 1u);
  EXPECT_NE(v.warnings[0].find("mine.song:"), std::string::npos) << v.warnings[0];
  EXPECT_NE(v.warnings[0].find("amplitude = 0 makes it silent"), std::string::npos);
  EXPECT_EQ(v.name, p.path);
  ASSERT_TRUE(v.origins);
  ASSERT_EQ(v.origins->tracks.size(), 2u);
  EXPECT_GT(v.origins->row_line(first_row_offset(*v.song)), 20u) << "a row's line in the text";
  EXPECT_EQ(v.output.size(), size_t(2 * kFrames));
  EXPECT_TRUE(v.length_known || v.length > 0);
}

}  // namespace
}  // namespace fx
