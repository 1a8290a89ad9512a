// Render regression guard: the generated benchmark song, rendered with the
// renderer's walk schedule, must give exactly the committed bytes. Any change
// of rounding anywhere in the engine shows up here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../bench/synthetic_song.h"
#include "checksum.h"
#include "playback/render.h"
#include "engine/validate.h"

namespace {

using namespace fx;

// 25 s: both parts of every track, the pause between them (devices running
// without a current pattern, the mixer's end-of-track cut-off) and the restart.
constexpr int32_t kTicks = 25 * 60;

TEST(RenderChecksum, SyntheticSong) {
  const std::vector<uint8_t> song = bench::synthetic_song();
  ValidationError invalid;
  ASSERT_TRUE(validate_stream(song, &invalid)) << invalid.message;
  std::string err;
  auto r = make_renderer(song, &err);
  ASSERT_TRUE(r) << err;
  ASSERT_TRUE(render_song(*r, kTicks, {}));

  const auto* bytes = reinterpret_cast<const uint8_t*>(r->engine->song.data);
  const size_t n = size_t(kTicks) * kTickBytes;
  // The guard must guard sound, not silence.
  size_t loud = 0;
  const int16_t* s = r->engine->song.data;
  for (size_t i = 0; i < n / 2; ++i) loud += s[i] > 8000 || s[i] < -8000;
  EXPECT_GT(loud, n / 200);
  EXPECT_EQ(hex64(fnv1a64(bytes, n)), "0xfc8c0089f2a9bf5a");
}

}  // namespace
