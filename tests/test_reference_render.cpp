// Whole songs rendered twice, once through the fast handlers and once with
// every device and sequencing step routed to its definition: the song
// buffers and the meters must agree bit for bit. The default song, the
// benchmark song, and a table of small songs that between them reach every
// record kind and every mode.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../bench/synthetic_song.h"
#include "songfile/default_song.h"
#include "playback/render.h"
#include "kinds/definitions.h"
#include "engine/validate.h"
#include "takeover_song.h"

namespace {

using namespace fx;
using namespace fx::bench::synth;

// Renders `ticks` both ways; the index of the first sample that differs, or
// -1.
long first_difference(const std::vector<uint8_t>& song, int32_t ticks) {
  ValidationError invalid;
  EXPECT_TRUE(validate_stream(song, &invalid)) << invalid.message;
  std::string err;
  auto fast = make_renderer(song, &err);
  auto plain = make_renderer(song, &err);
  EXPECT_TRUE(fast && plain) << err;
  if (!fast || !plain) return 0;
  use_definitions(*plain->engine);
  EXPECT_TRUE(render_song(*fast, ticks, {}));
  EXPECT_TRUE(render_song(*plain, ticks, {}));
  const int16_t* a = fast->engine->song.data;
  const int16_t* b = plain->engine->song.data;
  const size_t n = size_t(ticks) * kFrames * 2;
  // A comparison of silences would show nothing.
  size_t sounding = 0;
  for (size_t i = 0; i < n; ++i) sounding += a[i] != 0;
  EXPECT_GT(sounding, n / 20) << "a silent render";
  // The meters of the last tick: the mixer's peaks and the meter block.
  const Engine &ef = *fast->engine, &ep = *plain->engine;
  EXPECT_EQ(0, std::memcmp(ef.peak_left, ep.peak_left, sizeof ef.peak_left));
  EXPECT_EQ(0, std::memcmp(ef.peak_right, ep.peak_right, sizeof ef.peak_right));
  EXPECT_EQ(0, std::memcmp(&ef.meter, &ep.meter, sizeof ef.meter));
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return long(i);
  return -1;
}

TEST(ReferenceRender, DefaultSongFirstTenSeconds) {
  const auto song = default_song();
  EXPECT_EQ(first_difference({song.begin(), song.end()}, 10 * 60), -1);
}

TEST(ReferenceRender, BenchmarkSong) {
  EXPECT_EQ(first_difference(bench::synthetic_song(), 25 * 60), -1);
}

TEST(ReferenceRender, PatternsTakingTracksOverInsideTicks) {
  EXPECT_EQ(first_difference(test::takeover_song(), 10 * 60), -1);
}

// A small song: one track whose notes play through an oscillator and the
// device chain that `chain` writes, each driven by an envelope and a
// modulation record; then the mixer and, after it, the master chain.
std::vector<uint8_t> small_song(uint8_t waveform, uint8_t mix,
                                const std::function<void(StreamWriter&)>& chain,
                                const std::function<void(StreamWriter&)>& master = {}) {
  StreamWriter w;
  w.header();
  w.start_marker();
  w.tempo(150);
  for (int track = 0; track < 2; ++track) {
    w.track("t", 200, int8_t(track ? 40 : -40));
    Lcg rng{uint32_t(waveform * 31 + mix + track)};
    pattern(w, rng, track * 20000, 16, 3, 10, 30 + 12 * track, 20, 80, false);
    // The second track's second oscillator mixes into its first one's tone.
    oscillator(w, {230, uint8_t(track || waveform > 4 ? 0 : waveform), 3, -10, 120, 20, 60, 10, 50, 3});
    if (track) {
      oscillator(w, {160, waveform, 5, 10, 60, 0, 0, 0, 0, 0});
      w.set<uint8_t>(w.bytes().size() - kind_record_length(kOscillator),
                     oscillator_rec::mix_mode, mix);
    }
    envelope(w, {0, 3, 0, 1, 1, 1, 2, 0}, {0, 300, 2000, 5000}, {0, 255, 180, 0});
    w.modulation(1, 1, 5, 1, 40, 0);
    chain(w);
  }
  w.mixer(0);
  if (master) master(w);
  w.end_marker();
  w.terminate();
  return w.bytes();
}

struct SongCase {
  std::string name;
  std::vector<uint8_t> song;
};

std::vector<SongCase> song_table() {
  std::vector<SongCase> t;
  // Every waveform (and a silent one) under every mix operator.
  for (uint8_t wave = 0; wave <= 5; ++wave)
    for (uint8_t mix = 0; mix <= 4; ++mix)
      t.push_back({"waveform " + std::to_string(wave) + " mix " + std::to_string(mix),
                   small_song(wave, mix, [](StreamWriter&) {})});
  // Every filter response with every shaping curve in its loop, driven.
  for (uint8_t mode = 0; mode <= 4; ++mode)
    for (uint8_t curve = 0; curve <= 6; ++curve)
      t.push_back({"filter " + std::to_string(mode) + " curve " + std::to_string(curve),
                   small_song(3, 0, [=](StreamWriter& w) {
                     filter(w, mode, mode == 2 ? 0 : 1200, -6, 100, 24, curve, 20);
                     envelope(w, {1, 1, 0, 1, 0, 0, 0, 0}, {0, 3000, 9000}, {0, 2000, -500});
                     if (mode == 2) w.modulation(2, 0, 1, 0, 255, 0);
                   })});
  // Every waveshaper curve and the identity, the pre-gain moving.
  for (uint8_t mode = 0; mode <= 6; ++mode)
    t.push_back({"waveshaper " + std::to_string(mode), small_song(0, 0, [=](StreamWriter& w) {
                   waveshaper(w, mode, 40);
                   envelope(w, {1, 1, 0, 0, 0, 0, 0, 0}, {0, 40000}, {0, 150});
                 })});
  t.push_back({"delay, synced, jitter and sine", small_song(4, 0, [](StreamWriter& w) {
                 delay(w, 400, 3, 30, 20, 60, 900, 120);
                 w.modulation(0, 0, 2, 1, 30, 0);
               })});
  t.push_back({"delay, plain echo", small_song(2, 1, [](StreamWriter& w) {
                 delay(w, 700, 0, -20, 0, 0, 0, 0);
               })});
  t.push_back({"chorus, voices modulated", small_song(3, 0, [](StreamWriter& w) {
                 chorus(w, 6, 900, 90);
                 envelope(w, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 30000}, {3, 9});
               })});
  t.push_back({"distortion, exponent moving", small_song(0, 0, [](StreamWriter& w) {
                 distortion(w, 14, -30);
                 envelope(w, {2, 1, 0, 1, 0, 0, 0, 0}, {0, 4000}, {0, 80});
                 w.modulation(3, 0, 4, 0, 100, 0);
               })});
  t.push_back({"master chain", small_song(1, 0, [](StreamWriter&) {},
                                          [](StreamWriter& w) {
                                            filter(w, 1, 200, 0, 0, 0, 2, 10);
                                            delay(w, 300, 0, 20, 0, 0, 0, 0);
                                            chorus(w, 5, 200, 84);
                                            distortion(w, 0, 0);
                                            waveshaper(w, 2, 10);
                                          })});
  return t;
}

TEST(ReferenceRender, SmallSongsOfEveryKindAndMode) {
  for (const SongCase& c : song_table()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_difference(c.song, 3 * 60), -1);
  }
}

}  // namespace
