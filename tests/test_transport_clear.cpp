// The transport start clears only what walks can have written; what it
// leaves must still be zero, however many ticks were walked before it.
#include <gtest/gtest.h>

#include "../bench/synthetic_song.h"
#include "playback/render.h"

namespace {

using namespace fx;

bool slice_silent(const Engine& e, int32_t tick) {
  const int16_t* s = e.song.data + size_t(tick) * (kTickBytes / 2);
  for (size_t i = 0; i < kTickBytes / 2; ++i)
    if (s[i] != 0) return false;
  return true;
}

TEST(TransportClear, WalkedSlicesAreClearedAgain) {
  std::string err;
  auto r = make_renderer(bench::synthetic_song(), &err);
  ASSERT_TRUE(r) << err;
  Engine& e = *r->engine;
  // Walks before the transport start, far into the song.
  for (int32_t t : {0, 1, 2, 3, 200, 201}) {
    e.lookahead = t;
    ASSERT_TRUE(frame_walk(e));
  }
  ASSERT_FALSE(slice_silent(e, 200));
  ASSERT_FALSE(slice_silent(e, 201));
  transport_start(e, 0);
  for (int32_t t = 6; t <= 202; ++t) EXPECT_TRUE(slice_silent(e, t)) << t;
  EXPECT_FALSE(slice_silent(e, 5));  // the pre-render walks wrote ticks 0..5 again

  // The same once more after playing on: nothing of the first run survives.
  for (int32_t t = 4; t < 400; ++t) ASSERT_TRUE(render_tick(*r, t));
  transport_start(e, 0);
  for (int32_t t = 6; t < 400; ++t) EXPECT_TRUE(slice_silent(e, t)) << t;
}

}  // namespace
