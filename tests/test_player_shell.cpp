// The player's main loop and frame tick, driven by a scripted clock and
// event source: when a tick is due, which ticks the walks render, and when
// the loop ends. Also the audio read head and the start-up GPU tables.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/main_loop.h"
#include "engine/audio_backend.h"
#include "playback/song_reader.h"
#include "platform/gpu_tables.h"
#include "format/writer.h"

namespace {

using namespace fx;

std::vector<int32_t> g_ticks;
void log_tick(Engine& e) {
  e.resume_point = e.cursor;
  g_ticks.push_back(e.tick);
}

// A clock that moves on by a small step at every reading, so that the
// rebase of the song clock reads a time later than the frame time.
class SteppingClock final : public Clock {
 public:
  double now_ms() override {
    const double v = value;
    value += step;
    return v;
  }
  double value = 0.0;
  double step = 0.0;
};

struct Player {
  std::unique_ptr<Engine> engine = make_engine();
  SteppingClock clock;
  NullAudio audio;
  NullDisplay display;
  ShellState shell;

  Player() {
    StreamWriter w;
    w.header();
    w.start_marker();
    w.tempo(120);
    w.end_marker();
    std::string err;
    EXPECT_TRUE(load_stream(*engine, w.bytes(), &err)) << err;
    engine->registry[kStartMarker].handler = log_tick;
    engine->clock = &clock;
    engine->audio = &audio;
    engine->display = &display;
    audio_startup(*engine);
    g_ticks.clear();
  }
  bool tick_at(double ms) {
    clock.value = ms;
    return frame_tick(*engine, shell, clock);
  }
};

TEST(FrameTick, FirstTickIsDueOneTickIntervalAfterTheClockStart) {
  struct Case {
    double now;
    bool due;
  } cases[] = {
      {0.0, false},
      {16.0, false},
      {16.666666666666664, false},
      {16.666666666666668, true},
      {40.0, true},
  };
  for (const Case& c : cases) {
    Player p;
    EXPECT_EQ(p.tick_at(c.now), c.due) << c.now;
    EXPECT_EQ(p.display.presents, c.due ? 1 : 0) << c.now;
    EXPECT_EQ(p.display.clears, c.due ? 1 : 0) << c.now;
    EXPECT_EQ(p.shell.transport_started, c.due) << c.now;
    EXPECT_EQ(p.engine->playing, c.due ? 1 : 0) << c.now;
    // The first walk and the transport start's six.
    EXPECT_EQ(g_ticks.size(), c.due ? 7u : 0u) << c.now;
  }
}

TEST(FrameTick, OnTimePlaybackRendersEachTickFiveAheadAsTheRendererDoes) {
  Player p;
  p.clock.step = 0.001;
  // One pass of the main loop every millisecond, for a second of song.
  for (double ms = 0.0; ms < 1040.0; ms += 1.0) p.tick_at(ms);
  ASSERT_GE(g_ticks.size(), 60u);
  const std::vector<int32_t> start(g_ticks.begin(), g_ticks.begin() + 10);
  EXPECT_EQ(start, (std::vector<int32_t>{0, 0, 1, 2, 3, 4, 5, 4, 5, 6}));
  for (size_t i = 8; i < g_ticks.size(); ++i) EXPECT_EQ(g_ticks[i], g_ticks[i - 1] + 1) << i;
  EXPECT_EQ(p.display.presents, int(g_ticks.size()) - 6);
}

TEST(FrameTick, DuringPlaybackAFrameIsDueOnlyWhenTheTruncatedPositionChanges) {
  Player p;
  p.tick_at(20.0);          // first walk and transport start
  ASSERT_TRUE(p.tick_at(20.0));  // due at once: candidate from the old play start
  const double t0 = p.engine->play_start_time;
  EXPECT_EQ(g_ticks.back(), 5);  // both clock readings equal: position 0.0
  ASSERT_TRUE(p.tick_at(t0 + 1.0));  // candidate 0 differs from the last (1)
  EXPECT_FALSE(p.tick_at(t0 + 16.0));
  EXPECT_TRUE(p.tick_at(t0 + 17.0));
  EXPECT_EQ(g_ticks.back(), 6);
  // A frame late by three ticks renders only the current one.
  EXPECT_TRUE(p.tick_at(t0 + 70.0));
  EXPECT_EQ(g_ticks.back(), 9);
}

// Events scripted by pass: the pump moves the clock on by one frame and can
// deliver a quit; Escape can be down from a given test on.
class ScriptedEvents final : public EventSource {
 public:
  explicit ScriptedEvents(SteppingClock& c) : clock(c) {}
  bool escape_pressed() override { return ++tests >= escape_at; }
  void pump(ShellState& s) override {
    ++pumps;
    clock.value += step_ms;
    if (pumps == quit_at) s.quit = true;
  }
  SteppingClock& clock;
  double step_ms = 17.0;
  int tests = 0, pumps = 0;
  int escape_at = 1 << 30, quit_at = -1;
};

TEST(MainLoop, EndsOnEscapeQuitOrPlayTime) {
  struct Case {
    const char* name;
    int escape_at, quit_at;
    double clock_start;
    int pumps, presents;
  } cases[] = {
      // Escape held at start-up: no frame tick at all.
      {"escape at start", 1, -1, 0.0, 0, 0},
      {"escape on the fourth test", 4, -1, 0.0, 3, 3},
      // The quit stays in the record: that pass's frame tick still runs.
      {"quit on the third pump", 1 << 30, 3, 0.0, 3, 3},
      // Passes at 104,966 and 104,983 ms; the third test reads 105,000 ms.
      {"play time", 1 << 30, -1, 104966.0, 2, 2},
      {"play time reached", 1 << 30, -1, 105000.0, 0, 0},
  };
  for (const Case& c : cases) {
    Player p;
    ScriptedEvents ev(p.clock);
    ev.escape_at = c.escape_at;
    ev.quit_at = c.quit_at;
    p.clock.value = c.clock_start;
    main_loop(*p.engine, p.shell, p.clock, ev);
    EXPECT_EQ(ev.pumps, c.pumps) << c.name;
    EXPECT_EQ(p.display.presents, c.presents) << c.name;
  }
}

// The start-up walks tell whether the machine keeps up: a song whose walk
// takes longer than its tick is said to be unplayable in real time at once,
// a light one says nothing.
void slow_tick(Engine& e) {
  log_tick(e);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(FrameTick, StartUpSaysWhenTheSongCannotBePlayedInRealTime) {
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow" : "light");
    Player p;
    if (slow) p.engine->registry[kStartMarker].handler = slow_tick;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(p.tick_at(20.0));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_ticks.size(), 7u);  // the frame's walk and the transport start's six
    if (slow) {
      EXPECT_GE(p.shell.startup_walk_ms, 20.0);
      EXPECT_NE(said.find("fx: this machine cannot play the song in real time: a tick of 16.7 ms "
                          "of sound takes "),
                std::string::npos)
          << said;
    } else {
      EXPECT_GE(p.shell.startup_walk_ms, 0.0);
      EXPECT_LT(p.shell.startup_walk_ms, kTickIntervalMs);
      EXPECT_EQ(said, "");
    }
    // Later frames are not measured again.
    const double first = p.shell.startup_walk_ms;
    p.tick_at(40.0);
    EXPECT_EQ(p.shell.startup_walk_ms, first);
  }
  const struct {
    double walk_ms;
    bool told;
  } cases[] = {{0.3, false}, {16.6, false}, {kTickIntervalMs, false}, {16.7, true}, {85.0, true}};
  for (const auto& c : cases) {
    const std::string w = pace_warning(c.walk_ms, kTickIntervalMs);
    EXPECT_EQ(!w.empty(), c.told) << c.walk_ms;
  }
  EXPECT_EQ(pace_warning(85.0, kTickIntervalMs),
            "this machine cannot play the song in real time: a tick of 16.7 ms of sound takes "
            "85.0 ms to synthesise (5.1 times too slow), so playback will fall behind and play "
            "silence where synthesis has not arrived; fx-render renders the song to a file at its "
            "own pace");
}

TEST(SongReader, CopiesInPlaceFromThePlayPositionAndPadsWithSilence) {
  std::vector<int16_t> song = {1, -1, 2, -2, 3, -3, 4, -4};  // four frames
  struct Case {
    bool queued;
    uint32_t position, out_frames;
    std::vector<int16_t> expect;
    uint32_t next;
  } cases[] = {
      {false, 0, 2, {0, 0, 0, 0}, 0},
      {true, 0, 2, {1, -1, 2, -2}, 2},
      {true, 3, 3, {4, -4, 0, 0, 0, 0}, 4},
      {true, 4, 1, {0, 0}, 4},
  };
  for (const Case& c : cases) {
    SongReader r;
    r.frames = song.data();
    r.frame_count = 4;
    r.position = c.position;
    r.queued = c.queued;
    std::vector<int16_t> out(c.out_frames * 2, 99);
    r.read(out.data(), c.out_frames);
    EXPECT_EQ(out, c.expect) << c.position;
    EXPECT_EQ(r.position, c.next) << c.position;
  }
  // The head reads the buffer as it is now: ticks written after submit play.
  SongReader r;
  r.frames = song.data();
  r.frame_count = 4;
  r.queued = true;
  song[0] = 7;
  int16_t out[2];
  r.read(out, 1);
  EXPECT_EQ(out[0], 7);
}

TEST(GpuTables, IndexingAndSizes) {
  using namespace fx::gpu;
  EXPECT_EQ((pyramid_level(7, 1920, 1080).width), 1920);
  EXPECT_EQ((pyramid_level(9, 1920, 1080).height), 270);
  EXPECT_EQ((pyramid_level(9, 1366, 768).width), 341);
  EXPECT_EQ((pyramid_level(9, 1366, 768).height), 192);
  EXPECT_EQ((pyramid_level(6, 1366, 768).width), 2048);
  EXPECT_TRUE((pyramid_level(6, 1366, 768).full_chain));
  EXPECT_FALSE((pyramid_level(7, 1366, 768).full_chain));
  EXPECT_EQ(full_mip_count(2048, 2048), 12);

  const BlendDesc b6 = blend_desc(6), b19 = blend_desc(19);
  EXPECT_TRUE(b6.target[0].enable);
  EXPECT_EQ(b6.target[0].src, BlendFactor::SrcAlpha);
  EXPECT_EQ(b6.target[0].op, BlendOp::Subtract);
  EXPECT_FALSE(b19.target[0].enable);
  EXPECT_EQ(b19.target[0].dst, BlendFactor::One);
  EXPECT_EQ(b19.target[0].op, BlendOp::Max);
  EXPECT_EQ(b19.target[1].op, BlendOp::Add);

  const SamplerDesc s6 = sampler_desc(6), s12 = sampler_desc(12);
  EXPECT_EQ(s6.filter, Filter::Point);
  EXPECT_EQ(s6.u, Address::Clamp);
  EXPECT_EQ(s6.v, Address::Wrap);
  EXPECT_EQ(s12.filter, Filter::ComparisonLinear);
  EXPECT_EQ(s12.u, Address::Border);
  EXPECT_EQ(s12.compare, Compare::Less);

  EXPECT_FALSE(depth_stencil_desc(0).depth_enable);
  EXPECT_TRUE(depth_stencil_desc(2).depth_enable);
  EXPECT_FALSE(depth_stencil_desc(2).depth_write);
  EXPECT_TRUE(depth_stencil_desc(3).depth_write);

  const CameraSet c = camera_set(1920, 1080);
  EXPECT_NEAR(c.projection.m[1][1], 2.414213f, 1e-5);
  EXPECT_NEAR(c.projection.m[0][0], 1.357995f, 1e-5);
  EXPECT_NEAR(c.projection.m[2][2], 1.0001f, 1e-6);
  EXPECT_NEAR(c.projection.m[3][2], -0.010001f, 1e-7);
  EXPECT_EQ(c.projection.m[2][3], 1.0f);
  EXPECT_EQ(c.view.m[3][2], 1.0f);
}

}  // namespace
