// A render holds each tick as the player plays it: the slice as it stands
// when playback reaches it, after the walk five ticks on from its own. A
// master-chain oscillator rewrites tick 0's slice on every walk, which once
// made the first 735 frames of a render depend on its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/steady_walk.h"
#include "songfile/default_song.h"
#include "playback/render.h"
#include "song/song.h"

namespace fx {
namespace {

std::vector<uint8_t> master_oscillator_song(const char* mix_mode) {
  const std::string text = std::string(R"(
[tempo]
bpm = 120
[[track]]
volume = 200
  [[track.pattern]]
  start = "1:1"
  repeats = 1
  rows_per_beat = 2
  rows = '''
    C-4
  '''
  [[track.oscillator]]
  amplitude = 200
  waveform = "saw"
  shape = 8
[mixer]
[[master.oscillator]]
amplitude = 120
waveform = "saw"
shape = 8
mix_mode = ")") + mix_mode + "\"\n";
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_TRUE(song::compile(text, "t.song", &out, &err)) << err;
  return out;
}

std::vector<int16_t> render(const std::vector<uint8_t>& song, int32_t ticks) {
  std::string error;
  auto r = make_renderer(song, &error);
  EXPECT_TRUE(r) << error;
  if (!r) return {};
  EXPECT_TRUE(render_song(*r, ticks, {}));
  const int16_t* p = r->engine->song.data;
  return std::vector<int16_t>(p, p + size_t(ticks) * kFrames * 2);
}

// The player's buffer, read slice by slice as playback reaches each tick:
// tick t is heard after the walks for ticks up to t + 4.
std::vector<int16_t> as_played(const std::vector<uint8_t>& song, int32_t ticks) {
  auto e = make_engine();
  std::string error;
  EXPECT_TRUE(load_stream(*e, song, &error)) << error;
  audio_startup(*e);
  EXPECT_TRUE(start_steady_walks(*e));
  std::vector<int16_t> out;
  // Walk tick by tick and take slice t once the walk for t + 4 has run.
  int32_t walked = kFirstSteadyTick - 1;  // the start walks render ticks 0..5
  for (int32_t t = 0; t < ticks; ++t) {
    while (walked < t + 4) EXPECT_TRUE(walk_steady_tick(*e, ++walked));
    const int16_t* p = e->song.data + size_t(t) * kFrames * 2;
    out.insert(out.end(), p, p + kFrames * 2);
  }
  return out;
}

TEST(RenderPlayed, TheFirstTickDoesNotDependOnTheLength) {
  for (const char* mode : {"replace", "add"}) {
    SCOPED_TRACE(mode);
    const auto song = master_oscillator_song(mode);
    const auto played = as_played(song, 60);
    bool sounds = false;
    for (uint32_t i = 0; i < 2 * kFrames; ++i) sounds |= played[i] != 0;
    EXPECT_TRUE(sounds);  // the fixture reaches tick 0 at all
    for (int32_t ticks : {1, 4, 5, 6, 60}) {
      SCOPED_TRACE(ticks);
      const auto r = render(song, ticks);
      ASSERT_EQ(r.size(), size_t(ticks) * kFrames * 2);
      EXPECT_TRUE(std::equal(r.begin(), r.end(), played.begin()));
    }
  }
}

}  // namespace
}  // namespace fx
