// What fx SONG shows, without a window: the arrangement read from a song,
// the meters, the playhead between the device's blocks, the layout of the
// screen and what a click on it means.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "song/song.h"
#include "view/meters.h"
#include "view/song_check.h"
#include "view/song_view.h"
#include "view/view_layout.h"
#include "common/audio_report.h"

namespace {

using namespace fx;

// 120 bpm: a beat is 22050 frames, a bar 88200.
constexpr double kBar = 88200.0;
const std::string kHead = "[song]\n[header]\n[start]\n[tempo]\nbpm = 120\n";

std::vector<uint8_t> compiled(const std::string& text, song::SongOrigins* origins = nullptr) {
  std::vector<uint8_t> stream;
  std::string error;
  song::CompileOptions o;
  o.validate = false;
  o.origins = origins;
  EXPECT_TRUE(song::compile(text, "test.song", &stream, &error, o)) << error;
  return stream;
}

const std::string kSong = kHead + R"([[track]]
name = "drums"
volume = 200
  [[track.pattern]]
  start = "1:1"
  repeats = 4
  rows_per_beat = 2
  swing = 10
  rows = '''
    C-2
    ...
    D-2
    ===
  '''
  [[track.pattern]]
  start = "9:1"
  repeats = 1
  rows_per_beat = 1
  rows = '''
    C-2
    ...
    ...
    ...
  '''
  [[track.oscillator]]
  amplitude = 200
[[track]]
name = "bass"
volume = 200
mute = true
  [[track.pattern]]
  start = "3:1"
  repeats = 2
  rows_per_beat = 1
  rows = '''
    E-1
    G-1
    A-1
    B-1
  '''
  [[track.oscillator]]
  amplitude = 200
[[track]]
name = "lead"
volume = 200
solo = true
  [[track.oscillator]]
  amplitude = 200
[mixer]
[[master.filter]]
frequency = 8000
)";

ViewSong song_of(const std::string& text) {
  return view_song(compiled(text), {"test.song:12:3: warning: the first line\nand its second"});
}

TEST(ViewSong, ReadsTracksPlacementsAndRows) {
  const ViewSong s = song_of(kSong);
  EXPECT_DOUBLE_EQ(s.beat_frames, 22050.0);
  ASSERT_EQ(s.tracks.size(), 3u);  // the master chain after the mixer is no track
  EXPECT_EQ(s.tracks[0].name, "drums");
  EXPECT_FALSE(s.tracks[0].song_muted);
  EXPECT_TRUE(s.tracks[1].song_muted);
  EXPECT_TRUE(s.tracks[2].song_soloed);
  EXPECT_TRUE(s.tracks[2].patterns.empty());

  ASSERT_EQ(s.tracks[0].patterns.size(), 2u);
  const ViewPattern& p = s.tracks[0].patterns[0];
  EXPECT_EQ(p.start, 0);
  EXPECT_EQ(p.repeats, 4);
  EXPECT_DOUBLE_EQ(p.length, 44100.0);  // 4 rows at 2 rows a beat
  // A row lasts 11025 frames; swing 10 takes 1102.5 from even rows and
  // gives it to odd ones.
  ASSERT_EQ(p.row_start.size(), 4u);
  EXPECT_DOUBLE_EQ(p.row_start[1], 11025.0 - 1102.5);
  EXPECT_DOUBLE_EQ(p.row_start[2], 22050.0);
  EXPECT_DOUBLE_EQ(p.row_start[3], 33075.0 - 1102.5);
  std::vector<std::string> notes;
  for (const ViewRow& r : p.rows) notes.push_back(r.note);
  EXPECT_EQ(notes, (std::vector<std::string>{"C-2", "...", "D-2", "==="}));
  EXPECT_EQ(s.tracks[0].patterns[1].start, int64_t(8 * kBar));
  EXPECT_DOUBLE_EQ(s.patterns_end(), 8 * kBar + 4 * 22050.0);
  EXPECT_EQ(s.warnings.size(), 1u);
}

TEST(ViewSong, RowPlayingAtAFrame) {
  const ViewPattern p = song_of(kSong).tracks[0].patterns[0];
  struct Case {
    double frame;
    int row, repetition;
  } cases[] = {
      {-1.0, -1, 0},                  // before the start
      {0.0, 0, 0},
      {9922.0, 0, 0},                 // the even row, shortened by the swing
      {9922.5, 1, 0},
      {44100.0 + 22050.0, 2, 1},      // the second repetition
      {4 * 44100.0 - 1.0, 3, 3},
      {4 * 44100.0, -1, 0},           // the end is not played
  };
  for (const Case& c : cases) {
    int rep = 0;
    EXPECT_EQ(p.row_at(c.frame, &rep), c.row) << c.frame;
    if (c.row >= 0) {
      EXPECT_EQ(rep, c.repetition) << c.frame;
    }
  }
}

TEST(Meters, ScaleAndLevels) {
  struct Case {
    double db, at;
  } cases[] = {{-1e9, 0.0}, {-70.0, 0.0}, {-40.0, 0.15}, {-20.0, 0.5},
               {-10.0, 0.75}, {-6.0, 0.85}, {0.0, 1.0},  {3.0, 1.0}};
  for (const Case& c : cases) EXPECT_NEAR(meter_fraction(c.db), c.at, 1e-12) << c.db;
  for (double db = -75; db < 1; db += 0.25) EXPECT_LE(meter_fraction(db), meter_fraction(db + 0.25));
  EXPECT_NEAR(peak_dbfs(0.5), -6.0206, 1e-4);
  EXPECT_LT(peak_dbfs(0.0), -200.0);
}

TEST(Meters, PeakHoldsAboutOneAndAHalfSecondsAndTheClipLightStaysUntilCleared) {
  PeakMeter m;
  m.feed(0.0, 1.0, true);  // a full-scale peak that clips
  for (double t = 1000.0 / 60; t < 1400.0; t += 1000.0 / 60) m.feed(t, 0.1, false);  // -20 dB
  EXPECT_NEAR(m.view().hold_db, 0.0, 1e-9) << "held for 1.4 s";
  EXPECT_NEAR(m.view().level_db, -20.0, 1e-9) << "the level falls to what plays";
  for (double t = 1400.0; t < 1600.0; t += 1000.0 / 60) m.feed(t, 0.1, false);
  EXPECT_NEAR(m.view().hold_db, -20.0, 1e-9) << "let go after 1.5 s";
  EXPECT_TRUE(m.view().clip);
  m.clear_clip();
  EXPECT_FALSE(m.view().clip);

  // Nothing heard: the level falls 24 dB a second.
  PeakMeter quiet;
  quiet.feed(0.0, 1.0, false);
  quiet.idle(500.0);
  EXPECT_NEAR(quiet.view().level_db, -12.0, 1e-9);
}

TEST(PlayheadClock, RunsOnBetweenTheDeviceBlocksAndStandsWhilePaused) {
  PlayheadClock c(1024);
  c.observe(100.0, 44100, true);
  EXPECT_DOUBLE_EQ(c.position(100.0), 44100.0);
  EXPECT_DOUBLE_EQ(c.position(110.0), 44100.0 + 441.0);
  EXPECT_DOUBLE_EQ(c.position(200.0), 44100.0 + 1024.0) << "never more than a block ahead";
  c.observe(123.0, 45124, true);  // the next block
  EXPECT_DOUBLE_EQ(c.position(123.0), 45124.0);
  c.observe(130.0, 45124, false);  // paused
  EXPECT_DOUBLE_EQ(c.position(500.0), 45124.0);
}

TEST(LiveLoudness, MeasuresTheLastThreeSecondsAsTheRenderReportDoes) {
  // 4 s: a quiet second, then 3 s of a loud tone.
  std::vector<int16_t> audio(size_t(4 * 44100) * 2);
  for (size_t f = 0; f < audio.size() / 2; ++f) {
    const double a = f < 44100 ? 300.0 : 12000.0;
    const int16_t v = int16_t(std::lround(a * std::sin(2 * M_PI * 997.0 * double(f) / 44100.0)));
    audio[2 * f] = audio[2 * f + 1] = v;
  }
  LiveLoudness live;
  EXPECT_TRUE(std::isinf(live.short_term_lufs()));
  for (size_t f = 0; f < audio.size() / 2; f += 735)
    live.add({audio.data() + 2 * f, std::min<size_t>(735, audio.size() / 2 - f) * 2});
  AudioReport last3;
  std::string error;
  ASSERT_TRUE(analyse_audio({audio.data() + 2 * 44100, size_t(3 * 44100) * 2}, &last3, &error));
  EXPECT_NEAR(live.true_peak_dbtp(), last3.true_peak_dbtp, 1e-9);
  EXPECT_NEAR(live.short_term_lufs(), last3.integrated_lufs, 0.2);
  live.reset();
  EXPECT_TRUE(std::isinf(live.short_term_lufs()));
  EXPECT_TRUE(std::isinf(live.true_peak_dbtp()));
}

TEST(ViewControl, FollowsThePlayheadByPagesAndZoomsAroundAPoint) {
  ViewControl c;
  c.bars = 8;
  c.follow_playhead(3 * kBar, kBar);
  EXPECT_EQ(c.first_frame, 0.0) << "still in view";
  c.follow_playhead(7.7 * kBar, kBar);
  EXPECT_EQ(c.first_frame, 6 * kBar) << "a page on, a bar before the playhead, on a bar line";
  c.follow_playhead(2 * kBar, kBar);  // a jump back
  EXPECT_EQ(c.first_frame, kBar);
  c.zoom(1, 5 * kBar, kBar);  // in, around bar 6
  EXPECT_DOUBLE_EQ(c.bars, 8 / 1.25);
  EXPECT_DOUBLE_EQ((5 * kBar - c.first_frame) / c.bars, (5 * kBar - kBar) / 8);
  for (int i = 0; i < 100; ++i) c.zoom(-1, 0, kBar);
  EXPECT_EQ(c.bars, ViewControl::kMaxBars);
  c.follow = false;
  c.follow_playhead(1000 * kBar, kBar);
  EXPECT_LT(c.first_frame, 1000 * kBar);
}

struct Screen {
  ViewSong song = song_of(kSong);
  ViewState state;
  ViewControl control;
  Layout layout;

  explicit Screen(int w = 1024, int h = 640, FontCell f = {10, 20}) {
    state.song = &song;
    state.title = "test.song";
    state.time = "0:05.0 / 0:20.0";
    state.bar = "bar 3:3";
    state.help = "Space pause  Esc quit";
    state.tracks.resize(song.tracks.size());
    state.position = 2.5 * kBar;
    state.loop_begin = int64_t(kBar);
    state.loop_end = int64_t(3 * kBar);
    state.loop_on = true;
    control.bars = 16;
    layout = lay_out(state, control, f, w, h);
  }
  const Prim* find(Role r, const std::string& text = {}) const {
    for (const Prim& p : layout.prims)
      if (p.role == r && (text.empty() || p.text == text)) return &p;
    return nullptr;
  }
  bool has_text(const std::string& t) const {
    for (const Prim& p : layout.prims)
      if (p.text.find(t) != std::string::npos) return true;
    return false;
  }
};

TEST(ViewLayout, ShowsTheArrangementRowsMetersAndWarningsAtBothSizes) {
  for (auto [w, h] : {std::pair{1024, 640}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // Font cells as the screen picks them for the size.
    const Screen s(w, h, w > 1500 ? FontCell{18, 35} : FontCell{10, 21});
    for (const Prim& p : s.layout.prims) {
      EXPECT_GE(p.box.x, 0) << p.text;
      EXPECT_LE(p.box.x + p.box.w, w) << p.text;
      EXPECT_GE(p.box.y, 0) << p.text;
      EXPECT_LE(p.box.y + p.box.h, h) << p.text;
    }
    for (const char* t : {"drums", "bass", "lead", "output", "dBFS", "LUFS", "dBTP", "Space pause",
                          "test.song:12:3: warning: the first line"})
      EXPECT_TRUE(s.has_text(t)) << t;
    EXPECT_FALSE(s.has_text("its second")) << "only the first line of a warning";
    // The bar numbers: every one that is drawn is readable (no two overlap).
    std::vector<const Prim*> bars;
    for (const Prim& p : s.layout.prims)
      if (p.role == Role::bar_number) bars.push_back(&p);
    ASSERT_GE(bars.size(), 4u);
    for (size_t i = 1; i < bars.size(); ++i)
      EXPECT_LT(bars[i - 1]->box.x + bars[i - 1]->box.w, bars[i]->box.x);
    // A bar's number stands at its bar line.
    const Prim* five = s.find(Role::bar_number, "5");
    ASSERT_TRUE(five);
    EXPECT_NEAR(five->box.x - 3, s.layout.x_of(4 * kBar), 1.0);
    // The playhead where the song plays.
    const Prim* head = s.find(Role::playhead);
    ASSERT_TRUE(head);
    EXPECT_NEAR(head->box.x, s.layout.x_of(2.5 * kBar), 1.0);
    // Blocks: drums (one placement of 4, one of 1) and bass; lead has none.
    int blocks = 0, repeats = 0;
    for (const Prim& p : s.layout.prims) {
      blocks += p.role == Role::block;
      repeats += p.role == Role::repeat;
    }
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(repeats, 3 + 1);
    EXPECT_TRUE(s.find(Role::loop));
    // The rows of the selected track (drums), the current one marked: at
    // bar 3, beat 3 the first placement has ended; the next is at bar 9.
    EXPECT_TRUE(s.has_text("next at bar 9"));
    EXPECT_FALSE(s.find(Role::current_row));
  }
}

TEST(ViewLayout, MarksTheCurrentRowAndTheSongsOwnFlags) {
  Screen s;
  s.control.selected = 1;  // bass, playing from bar 3
  s.state.position = 2 * kBar + 2 * 22050.0 + 10;  // its third row
  s.layout = lay_out(s.state, s.control, {10, 20}, 1024, 640);
  const Prim* cur = nullptr;
  for (const Prim& p : s.layout.prims)
    if (p.role == Role::current_row && !p.text.empty()) cur = &p;
  ASSERT_TRUE(cur);
  EXPECT_NE(cur->text.find("A-1"), std::string::npos) << cur->text;
  EXPECT_TRUE(s.has_text("from bar 3, 1/2"));
  // The song mutes the bass and solos the lead: the marks say so.
  const Box bass = s.layout.names[1], lead = s.layout.names[2];
  auto mark_in = [&](const Box& b) {
    for (const Prim& p : s.layout.prims)
      if ((p.text == "M" || p.text == "S") && b.contains(p.box.x, p.box.y + 1)) return p.text;
    return std::string();
  };
  EXPECT_EQ(mark_in(bass), "M");
  EXPECT_EQ(mark_in(lead), "S");
}

TEST(ViewLayout, ClicksMeanWhatTheyPointAt) {
  Screen s;
  const Layout& l = s.layout;
  const Prim* five = s.find(Role::bar_number, "5");
  ASSERT_TRUE(five);
  const int rx = five->box.x + five->box.w, ry = l.ruler.y + l.ruler.h / 2;
  const int exact_x = rx;
  const int64_t exact = int64_t(std::max(0.0, l.frame_of(exact_x + 0.5)));
  const int lane1_y = l.lane_top + l.lane_h + l.lane_h / 2;
  using K = ViewAction::Kind;
  struct Case {
    const char* what;
    int x, y;
    bool shift;
    ViewAction want;
    int selected;  // afterwards
  } cases[] = {
      {"ruler in bar 5", rx, ry, false, {K::seek, -1, int64_t(4 * kBar)}, 0},
      {"ruler, shift: that exact frame", exact_x, ry, true, {K::seek, -1, exact}, 0},
      {"lane of bass in bar 5", rx, lane1_y, false, {K::seek, 1, int64_t(4 * kBar)}, 1},
      {"name of bass", l.names[1].x + 2, lane1_y, false, {K::mute, 1, 0}, 0},
      {"name of bass, shift", l.names[1].x + 2, lane1_y, true, {K::solo, 1, 0}, 0},
      {"clip light of lead", l.clips[2].x + 1, l.clips[2].y + 1, false, {K::clear_clip, 2, 0}, 0},
      {"output clip light", l.out_clip.x + 1, l.out_clip.y + 1, false, {K::clear_out_clip, -1, 0}, 0},
      {"the key help", 5, l.h - 5, false, {}, 0},
  };
  for (const Case& c : cases) {
    ViewControl control;
    EXPECT_EQ(click(l, s.state, control, c.x, c.y, c.shift), c.want) << c.what;
    EXPECT_EQ(control.selected, c.selected) << c.what;
  }
}

TEST(SongCheck, GivesTheWarningsOfTheFullCheckIncludingTheClipping) {
  // A full-scale sine through a master gain of 2: its peaks clip.
  const std::string text = kHead + R"([[track]]
name = "loud"
volume = 255
  [[track.pattern]]
  start = "1:1"
  repeats = 1
  rows_per_beat = 1
  rows = '''
    A-4
  '''
  [[track.oscillator]]
  amplitude = 255
  waveform = "sine"
[mixer]
master_gain = 64
)";
  const std::vector<uint8_t> file(text.begin(), text.end());
  SongCheck check;
  check.start(7, file, "loud.song");
  int32_t version = 0;
  std::vector<std::string> warnings;
  for (int i = 0; i < 3000 && !check.take(&version, &warnings); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(version, 7);
  bool clips = false;
  for (const std::string& w : warnings) clips |= w.find("the mix clips") != std::string::npos;
  EXPECT_TRUE(clips) << ::testing::PrintToString(warnings);
  EXPECT_FALSE(check.take(&version, &warnings)) << "once for each check";
}

TEST(ViewLayout, AChordsVoicesStandUnderTheirTrackAndShareItsRows) {
  // Three voices of a chord track "pad" (as the compiler names them), one
  // placement each with the same rows, and a bass of its own.
  ViewSong song;
  const char* notes[3][2] = {{"A-3", "F-3"}, {"C-4", "..."}, {"E-4", "A-4"}};
  for (int v = 0; v < 3; ++v) {
    ViewSongTrack t;
    t.name = "pad";
    t.group = 0;
    t.voice = v;
    ViewPattern p;
    p.length = 2 * 22050.0;
    p.row_start = {0.0, 22050.0};
    p.rows = {{notes[v][0], 12}, {notes[v][1], 13}};
    t.patterns.push_back(p);
    song.tracks.push_back(t);
  }
  song.tracks.push_back(ViewSongTrack{"bass", false, false, 1, 0, {}});
  EXPECT_EQ(song.voices_of(1), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(song.voices_of(3), (std::vector<int>{3}));
  EXPECT_TRUE(song.voices_of(9).empty());

  ViewState s;
  s.song = &song;
  s.tracks.resize(4);
  s.position = 22050.0 + 5;  // the second row
  ViewControl c;
  c.selected = 2;  // a voice: its track's rows are listed
  const Layout l = lay_out(s, c, {10, 20}, 1024, 640);
  std::vector<std::string> texts;
  for (const Prim& p : l.prims) texts.push_back(p.text);
  auto has = [&](const std::string& t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
  };
  EXPECT_TRUE(has("pad"));
  EXPECT_TRUE(has("  voice 2"));
  EXPECT_TRUE(has("  voice 3"));
  EXPECT_TRUE(has(">   1  F-3  ...  A-4   line 13")) << ::testing::PrintToString(texts);
  EXPECT_TRUE(has("rows of 1 pad, from bar 1"));
}

// Mute and solo by song track: a chord's voices go together, the mask
// silences every stream track but a soloed one's voices, and the screen
// marks what is not heard, by another's solo or the song's own.
TEST(TrackSilence, MutesAndSolosAChordsVoicesTogether) {
  ViewSong song;
  for (int v = 0; v < 3; ++v) song.tracks.push_back(ViewSongTrack{"pad", false, false, 0, v, {}});
  song.tracks.push_back(ViewSongTrack{"bass", false, false, -1, 0, {}});
  song.tracks.push_back(ViewSongTrack{"lead", false, false, -1, 0, {}});
  TrackSilence t;
  t.toggle(song, 1, false);  // any voice names the chord
  EXPECT_EQ(t.mask(song), 0b00111u);
  t.toggle(song, 0, false);
  EXPECT_EQ(t.mask(song), 0u) << "again: unmuted";
  t.toggle(song, 3, true);
  EXPECT_EQ(t.mask(song), ~0b01000u);
  std::vector<ViewState::Track> shown;
  t.show(song, &shown);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_TRUE(shown[3].soloed && !shown[3].silent);
  EXPECT_TRUE(shown[0].silent && shown[2].silent && shown[4].silent);
  t.toggle(song, 0, true);  // the solo moves to the chord
  EXPECT_EQ(t.mask(song), ~0b00111u);
  t.toggle(song, 2, true);
  EXPECT_EQ(t.mask(song), 0u) << "the same track again: every track back";
  song.tracks[4].song_soloed = true;  // the song's own solo
  t.show(song, &shown);
  EXPECT_TRUE(shown[0].silent && shown[3].silent && !shown[4].silent);
  EXPECT_EQ(t.mask(song), 0u) << "the song's flags are the engine's, not the mask's";
  t.toggle(song, 9, false);
  EXPECT_EQ(t.mask(song), 0u) << "no such track";
}

TEST(ViewLayout, ThirtyOneTracksFitWithoutOverlappingLabels) {
  ViewSong song;
  for (int k = 0; k < 31; ++k) {
    ViewSongTrack t;
    t.name = "track " + std::to_string(k + 1);
    ViewPattern p;
    p.start = int64_t(k) * 88200;
    p.length = 88200;
    p.row_start = {0.0};
    p.rows = {{"C-4", 0}};
    t.patterns.push_back(p);
    song.tracks.push_back(t);
  }
  ViewState s;
  s.song = &song;
  s.tracks.resize(31);
  s.help = "Space pause";
  for (auto [w, h] : {std::pair{1024, 640}, std::pair{1920, 1080}}) {
    const Layout l = lay_out(s, ViewControl{}, w > 1500 ? FontCell{18, 35} : FontCell{10, 21}, w, h);
    std::vector<Box> labels;
    for (const Prim& p : l.prims)
      if (!p.text.empty()) labels.push_back(p.box);
    for (size_t i = 0; i < labels.size(); ++i)
      for (size_t j = i + 1; j < labels.size(); ++j) {
        const Box &a = labels[i], &b = labels[j];
        const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
        EXPECT_FALSE(overlap) << w << "x" << h << ": labels at " << a.x << "," << a.y << " and "
                              << b.x << "," << b.y;
      }
    EXPECT_LE(l.lane_top + 32 * l.lane_h, l.panels[int(Panel::rows)].y) << w << "x" << h;
  }
}

TEST(ViewSong, AChordTracksVoicesAreGroupedAndRowsKeepTheirLines) {
  const std::string text = kHead + R"([[track]]
name = "pad"
volume = 200
  [[track.pattern]]
  start = "1:1"
  repeats = 1
  rows_per_beat = 1
  rows = '''
    A-3 C-4 E-4
    F-3
    ===
  '''
  [[track.oscillator]]
  amplitude = 200
[[track]]
name = "bass"
volume = 200
  [[track.pattern]]
  start = "1:1"
  repeats = 1
  rows_per_beat = 1
  rows = '''
    A-1
  '''
  [[track.oscillator]]
  amplitude = 200
[mixer]
)";
  song::SongOrigins origins;
  const std::vector<uint8_t> stream = compiled(text, &origins);
  const ViewSong s = view_song(stream, {}, &origins);
  ASSERT_EQ(s.tracks.size(), 4u);  // three voices of pad, then bass
  for (int v = 0; v < 3; ++v) {
    EXPECT_EQ(s.tracks[size_t(v)].group, s.tracks[0].group) << v;
    EXPECT_EQ(s.tracks[size_t(v)].voice, v);
  }
  EXPECT_GE(s.tracks[0].group, 0);
  EXPECT_EQ(s.tracks[3].group, -1) << "a track of its own";
  EXPECT_EQ(s.voices_of(2), (std::vector<int>{0, 1, 2}));
  // Voice 2 plays the chord's third note, holds under F-3, and is
  // released with the others; each row keeps the line that wrote it.
  const ViewPattern& third = s.tracks[2].patterns[0];
  ASSERT_EQ(third.rows.size(), 3u);
  EXPECT_EQ(third.rows[0].note, "E-4");
  EXPECT_EQ(third.rows[1].note, "...");
  EXPECT_EQ(third.rows[2].note, "===");
  EXPECT_EQ(third.rows[0].line, 14);
  EXPECT_EQ(third.rows[2].line, 16);
  EXPECT_EQ(s.tracks[3].patterns[0].rows[0].line, 28);
  // Without origins (a binary stream): one lane a stream track, no lines.
  const ViewSong plain = view_song(stream);
  EXPECT_EQ(plain.tracks[1].group, -1);
  EXPECT_EQ(plain.tracks[0].patterns[0].rows[0].line, 0);
}

}  // namespace
