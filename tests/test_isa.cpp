// The engine's instruction-set variants: each engine's registry holds its
// own variant's handlers, and every variant this processor runs renders the
// same bits (the checksum tests pin one of them; this compares them within
// one run, whatever FX_ISA says).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../bench/synthetic_song.h"
#include "songfile/default_song.h"
#include "playback/render.h"
#include "arith/isa.h"

namespace {

using namespace fx;

TEST(Isa, NamesRoundTripAndOthersAreRefused) {
  for (Isa isa : {Isa::baseline, Isa::avx2}) EXPECT_EQ(parse_isa(isa_name(isa)), isa);
  for (const char* bad : {"", "AVX2", "avx", "sse2", "baseline "}) EXPECT_FALSE(parse_isa(bad));
  EXPECT_TRUE(isa_supported(Isa::baseline));
}

// Restores the variant engines are made with.
struct ForcedIsa {
  Isa before = active_isa();
  ~ForcedIsa() { force_isa(before); }
};

std::unique_ptr<Renderer> renderer_for(Isa isa, const std::vector<uint8_t>& song) {
  ForcedIsa keep;
  EXPECT_TRUE(force_isa(isa));
  std::string err;
  auto r = make_renderer(song, &err);
  EXPECT_TRUE(r) << err;
  if (r) {
    EXPECT_EQ(r->engine->isa, isa);
  }
  return r;
}

TEST(Isa, EachEngineRunsItsOwnVariant) {
  if (!isa_supported(Isa::avx2)) GTEST_SKIP() << "this processor runs the plain variant only";
  const auto song = bench::synthetic_song();
  auto plain = renderer_for(Isa::baseline, song);
  auto avx2 = renderer_for(Isa::avx2, song);
  ASSERT_TRUE(plain && avx2);
  // The arithmetic kinds differ; the shared ones (no arithmetic) do not.
  for (uint8_t op : {kOscillator, kFilter, kEnvelope, kMixer, kPattern})
    EXPECT_NE(plain->engine->registry[op].handler, avx2->engine->registry[op].handler) << int(op);
  EXPECT_EQ(plain->engine->registry[kStartMarker].handler,
            avx2->engine->registry[kStartMarker].handler);
}

TEST(Isa, EveryVariantRendersTheSameBits) {
  if (!isa_supported(Isa::avx2)) GTEST_SKIP() << "this processor runs the plain variant only";
  const auto built_in = default_song();
  const std::vector<std::vector<uint8_t>> songs = {{built_in.begin(), built_in.end()},
                                                   bench::synthetic_song()};
  constexpr int32_t kTicks = 10 * 60;
  for (size_t k = 0; k < songs.size(); ++k) {
    auto plain = renderer_for(Isa::baseline, songs[k]);
    auto avx2 = renderer_for(Isa::avx2, songs[k]);
    ASSERT_TRUE(plain && avx2);
    ASSERT_TRUE(render_song(*plain, kTicks, {}));
    ASSERT_TRUE(render_song(*avx2, kTicks, {}));
    const int16_t* a = plain->engine->song.data;
    const int16_t* b = avx2->engine->song.data;
    const size_t n = size_t(kTicks) * kFrames * 2;
    size_t sounding = 0, first = n;
    for (size_t i = 0; i < n; ++i) {
      sounding += a[i] != 0;
      if (a[i] != b[i] && first == n) first = i;
    }
    EXPECT_GT(sounding, n / 20) << "song " << k << ": a silent render";
    EXPECT_EQ(first, n) << "song " << k << ": first difference at sample " << first;
  }
}

}  // namespace
