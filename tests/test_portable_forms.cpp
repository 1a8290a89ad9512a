// The forms the WebAssembly build uses where its toolchain differs from the
// x86 one give the x86 build's results: the shortest text of a float where
// the standard library has no floating-point to_chars, and the loudness
// meter where libebur128 cannot be linked.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "song/shortest_text.h"
#include "arith/bit_cast.h"

namespace {

template <class F>
std::string standard_text(F v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

TEST(ShortestText, MatchesToChars) {
  // Values a song file holds: round decimals, powers of two (whose
  // neighbours lie unevenly), both notations and the change between them.
  const double doubles[] = {0.0,     -0.0,   1.0,    0.1,     0.5,    100.0, 1e15,  1e16,
                            1e17,    1.5e-5, 1e-4,   123456789012.0,    0.3,   -2.5,
                            1e22,    1e23,   5e-324, 1.7976931348623157e308, 0x1p-1022,
                            0x1p+60, 0x1p-60, 44100.0, 0.003921569, 3.0518509e-05};
  for (double d : doubles) {
    EXPECT_EQ(fx::portable_shortest_text(d), standard_text(d)) << d;
    const float f = float(d);
    EXPECT_EQ(fx::portable_shortest_text(f), standard_text(f)) << f;
  }
  std::mt19937_64 rng(22);
  for (int i = 0; i < 100000; ++i) {
    const double d = fx::bit_cast<double>(rng());
    const float f = fx::bit_cast<float>(uint32_t(rng()));
    if (std::isfinite(d)) {
      ASSERT_EQ(fx::portable_shortest_text(d), standard_text(d)) << d;
    }
    if (std::isfinite(f)) {
      ASSERT_EQ(fx::portable_shortest_text(f), standard_text(f)) << f;
    }
  }
  // Every power of two of both types (the uneven neighbours).
  for (int e = -1074; e <= 1023; ++e)
    ASSERT_EQ(fx::portable_shortest_text(std::ldexp(1.0, e)), standard_text(std::ldexp(1.0, e)));
  for (int e = -149; e <= 127; ++e)
    ASSERT_EQ(fx::portable_shortest_text(std::ldexp(1.0f, e)), standard_text(std::ldexp(1.0f, e)));
}

}  // namespace

// ---- The loudness meter of the WebAssembly build against libebur128 ----

#include <ebur128.h>

#include "common/audio_report.h"
#include "songfile/song_render.h"
#include "songfile/song_file.h"
#include "web/loudness/r128.h"

namespace {

struct Loudness {
  double integrated, range, peak[2];
};

Loudness by_library(const std::vector<int16_t>& s) {
  ebur128_state* st =
      ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
  for (size_t f = 0; f < s.size() / 2; f += 44100)
    ebur128_add_frames_short(st, s.data() + 2 * f, std::min<size_t>(44100, s.size() / 2 - f));
  Loudness l{};
  if (ebur128_loudness_global(st, &l.integrated) != EBUR128_SUCCESS) l.integrated = -INFINITY;
  if (ebur128_loudness_range(st, &l.range) != EBUR128_SUCCESS) l.range = 0;
  ebur128_true_peak(st, 0, &l.peak[0]);
  ebur128_true_peak(st, 1, &l.peak[1]);
  ebur128_destroy(&st);
  return l;
}

Loudness by_meter(const std::vector<int16_t>& s) {
  fx::r128::Meter m(2, 44100);
  for (size_t f = 0; f < s.size() / 2; f += 44100)
    m.add_frames(s.data() + 2 * f, std::min<size_t>(44100, s.size() / 2 - f));
  return {m.integrated(), m.range(), {m.true_peak(0), m.true_peak(1)}};
}

std::string printed(const Loudness& l) {
  fx::AudioReport r;
  r.integrated_lufs = l.integrated;
  r.range_lu = l.range;
  const double tp = std::max(l.peak[0], l.peak[1]);
  r.true_peak_dbtp = tp > 0 ? 20.0 * std::log10(tp) : -INFINITY;
  return fx::report_lines(r, "");
}

// Songs of the tree, rendered as fx-render renders them; silence, a short
// tone (under one gating block), and a loud tone between quiet stretches,
// clipped at full scale (inter-sample peaks).
std::vector<std::pair<std::string, std::vector<int16_t>>> test_signals() {
  std::vector<std::pair<std::string, std::vector<int16_t>>> signals;
  for (const char* path : {"songs/examples/band.song", "songs/examples/drums.song",
                           "tests/fuzz/corpus/song/master_delay.song"}) {
    fx::SongFile f;
    std::string error;
    std::vector<int16_t> mix;
    if (!fx::open_song(std::string(FX_SOURCE_DIR) + "/" + path, &f, &error) ||
        !fx::render_mix(f, &mix, &error))
      ADD_FAILURE() << path << ": " << error;
    signals.emplace_back(path, std::move(mix));
  }
  signals.emplace_back("silence", std::vector<int16_t>(2 * 44100 * 5, 0));
  std::vector<int16_t> tone(2 * 10000), bursts(2 * 44100 * 12);
  for (size_t i = 0; i < tone.size() / 2; ++i)
    tone[2 * i] = tone[2 * i + 1] = int16_t(8000 * std::sin(0.05 * double(i)));
  for (size_t i = 0; i < bursts.size() / 2; ++i) {
    const double loud = (i / 44100) % 4 < 2 ? 1.0 : 0.02;
    const double v = std::clamp(40000.0 * loud * std::sin(2 * 3.14159265 * 11025.3 * double(i) / 44100),
                                -32767.0, 32767.0);
    bursts[2 * i] = int16_t(v);
    bursts[2 * i + 1] = int16_t(v * 0.5);
  }
  signals.emplace_back("short tone", tone);
  signals.emplace_back("bursts", bursts);
  return signals;
}

TEST(LoudnessMeter, GivesLibebur128sFigures) {
  const auto signals = test_signals();
  for (const auto& [name, s] : signals) {
    const Loudness want = by_library(s), got = by_meter(s);
    EXPECT_EQ(printed(got), printed(want)) << name;
    if (std::isfinite(want.integrated)) {
      EXPECT_NEAR(got.integrated, want.integrated, 1e-9) << name;
    }
    EXPECT_NEAR(got.range, want.range, 1e-9) << name;
    for (int c = 0; c < 2; ++c) EXPECT_NEAR(got.peak[c], want.peak[c], 1e-7) << name;
  }
}

// As the player's live meter reads it, a tick at a time: the short-term
// loudness and the true peak of the tick just added.
TEST(LoudnessMeter, GivesLibebur128sShortTermAndTickPeaks) {
  constexpr size_t kTick = 735;
  for (const auto& [name, s] : test_signals()) {
    ebur128_state* st = ebur128_init(2, 44100, EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
    fx::r128::Meter m(2, 44100);
    for (size_t f = 0; f < s.size() / 2; f += kTick) {
      const size_t n = std::min(kTick, s.size() / 2 - f);
      ebur128_add_frames_short(st, s.data() + 2 * f, n);
      m.add_frames(s.data() + 2 * f, n);
      double want = 0;
      ASSERT_EQ(ebur128_loudness_shortterm(st, &want), EBUR128_SUCCESS);
      const double got = m.short_term();
      if (std::isfinite(want)) {
        ASSERT_NEAR(got, want, 1e-9) << name << " at frame " << f;
      } else {
        ASSERT_EQ(got, want) << name << " at frame " << f;
      }
      for (unsigned c = 0; c < 2; ++c) {
        double peak = 0;
        ebur128_prev_true_peak(st, c, &peak);
        ASSERT_NEAR(m.prev_true_peak(c), peak, 1e-7) << name << " at frame " << f;
      }
    }
    ebur128_destroy(&st);
  }
}

}  // namespace
