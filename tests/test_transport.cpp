// Audio memory and the transport start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio_backend.h"
#include "engine/engine.h"
#include "format/writer.h"

namespace {

using namespace fx;

struct WalkLog {
  int32_t tick, lookahead, playing, prerender;
};
std::vector<WalkLog> g_log;
// Installed as the start marker's handler, it runs once per walk, so each log entry shows the
// engine's state in the middle of one walk.
void log_walk(Engine& e) {
  e.resume_point = e.cursor;
  g_log.push_back({e.tick, e.lookahead, e.playing, e.prerender});
}

// Calls are joined without separators, so one string comparison checks their order and arguments
// together.
class RecordingAudio final : public AudioBackend {
 public:
  void submit(const int16_t* f, uint32_t n, uint32_t begin) override {
    calls += "submit(" + std::to_string(n) + "," + std::to_string(begin) + ")";
    frames = f;
  }
  void start() override { calls += "start"; }
  void stop() override { calls += "stop"; }
  void flush() override { calls += "flush"; }
  std::string calls;
  const int16_t* frames = nullptr;
};

// An engine with audio memory, its audio calls recorded.
struct AudioRig {
  explicit AudioRig(const std::vector<uint8_t>& song = {}) {
    std::string err;
    EXPECT_TRUE(load_stream(*e, song, &err)) << err;
    // The recorder must be attached before start-up for its calls to be logged. The engine keeps a
    // raw pointer to it, so the rig must stay in place.
    e->audio = &audio;
    audio_startup(*e);
  }
  std::unique_ptr<Engine> e = make_engine();
  RecordingAudio audio;
};

TEST(Transport, StartUpAllocatesAndQueuesSilence) {
  AudioRig rig;
  auto& e = rig.e;
  auto& audio = rig.audio;
  // 26460000 frames are 36000 ticks of 735 frames.
  EXPECT_EQ(audio.calls, "submit(26460000,0)stop");
  EXPECT_EQ(audio.frames, e->song.data);
  EXPECT_EQ(e->tick_buffers[31], e->song.data);
  // Stops at the pair 29 and 30, since entry 31 is the song buffer. Pointer differences count
  // 16-bit samples, hence half the byte size.
  for (int k = 0; k < 30; ++k)
    EXPECT_EQ(e->tick_buffers[k + 1] - e->tick_buffers[k], ptrdiff_t(kTickBufferBytes / 2));
  EXPECT_EQ(e->playing, 0);
  EXPECT_EQ(e->prerender, 0);
}

TEST(Transport, SixPreRenderWalksThenPlay) {
  StreamWriter w;
  w.start_marker();
  w.end_marker();
  AudioRig rig(w.bytes());
  auto& e = rig.e;
  auto& audio = rig.audio;
  e->registry[kStartMarker].handler = log_walk;
  // Leftovers for the start to clear; the stream holds only markers, so no walk writes sound over
  // them.
  e->song[123] = 77;
  e->tick_buffers[3][5] = 9;
  e->slots[4].count = 12;
  e->slots[4].active = 1;
  e->slots[32].count = 6;
  // Drops the calls logged by start-up.
  audio.calls.clear();
  g_log.clear();

  transport_start(*e, -3);  // negative start tick behaves as 0

  ASSERT_EQ(g_log.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(g_log[i].tick, i);
    EXPECT_EQ(g_log[i].lookahead, i);
    EXPECT_EQ(g_log[i].playing, 0);
    EXPECT_EQ(g_log[i].prerender, 1);
  }
  // The lookahead stays on the last pre-rendered tick, and playing turns on only after the walks,
  // which all logged 0.
  EXPECT_EQ(e->lookahead, 5);
  EXPECT_EQ(e->playing, 1);
  EXPECT_EQ(e->prerender, 0);
  EXPECT_EQ(e->rebase, 1);
  EXPECT_EQ(e->playback_start_tick, 0);
  EXPECT_EQ(audio.calls, "stopflushsubmit(26460000,0)start");
  EXPECT_EQ(e->song[123], 0);
  EXPECT_EQ(e->tick_buffers[3][5], 0);
  EXPECT_EQ(e->slots[4].count, 0);
  EXPECT_EQ(e->slots[4].active, 0);
  EXPECT_EQ(e->slots[32].count, 6);  // only parameter slots are reset
}

TEST(Transport, PlayBeginFollowsTheStartTick) {
  AudioRig rig;
  auto& e = rig.e;
  auto& audio = rig.audio;
  audio.calls.clear();
  transport_start(*e, 7);
  // Playback begins at frame 7 * 735 = 5145, while the submitted length stays the whole buffer.
  EXPECT_EQ(audio.calls, "stopflushsubmit(26460000,5145)start");
  EXPECT_EQ(e->playback_start_tick, 7);
}

}  // namespace
