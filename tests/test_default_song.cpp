// The built-in song: its shape (counts by kind, size, record chain, the
// structure of its tracks) and a checksum of its full render, which fails on
// any change of output anywhere in the engine. Update the checksum only on
// purpose (a new song, or a deliberate change of behaviour).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "songfile/default_song.h"
#include "checksum.h"
#include "playback/render.h"

namespace {

using namespace fx;

// The walk steps from opcode byte to opcode byte by the length the engine's registry gives, so one
// wrong length puts every later step off the chain and soon meets an unknown opcode, a wrong count
// or a wrong end offset.
TEST(DefaultSong, CountsSizeAndRecordChain) {
  const auto song = default_song();
  ASSERT_EQ(song.size(), 6'391'820u);
  auto e = make_engine();
  std::map<std::string, int> counts;
  size_t pos = 0, last = 0, records = 0;
  while (song[pos] != kTerminator) {
    const KindInfo* k = find_kind(song[pos]);
    // This check must come before the name and the length are used: it is fatal, so an opcode
    // without a kind or a handler ends the test instead of being dereferenced.
    ASSERT_TRUE(k && e->registry[song[pos]].handler) << "offset " << pos;
    ++counts[k->name];
    ++records;
    last = pos;
    pos += e->registry[song[pos]].length;
    // Keeps the next read of song[pos] inside the bytes if the chain runs past the terminator.
    ASSERT_LT(pos, song.size());
  }
  // The terminator is the very last byte: offset 6,391,819 in 6,391,820 bytes. The end marker is a
  // record of its own directly before it, so the walk counts it.
  EXPECT_EQ(pos, 6'391'819u);
  EXPECT_EQ(song[last], kEndMarker);
  EXPECT_EQ(records, 1461u);
  // The counts add up to the 1461 records above. The maps are compared whole, so a kind missing
  // from this list fails as well as a wrong number.
  const std::map<std::string, int> want = {
      {"header", 1},      {"end", 1},        {"start", 1},     {"tempo", 1},
      {"track", 10},      {"pattern", 30},   {"row", 1162},    {"envelope", 39},
      {"point", 133},     {"oscillator", 10}, {"kind14", 1},   {"mixer", 1},
      {"kind19", 1},      {"distortion", 6}, {"chorus", 5},    {"waveshaper", 10},
      {"filter", 18},     {"delay", 18},     {"modulation", 13},
  };
  EXPECT_EQ(counts, want);
}

// Relies on stream order: a track record opens a track, and the patterns and level 3 devices after
// it belong to that track until the next one. The two kinds of child are gathered in separate
// lists, so their order relative to each other is not checked.
TEST(DefaultSong, TracksAndChains) {
  const auto song = default_song();
  auto e = make_engine();
  struct Track {
    std::string name;
    int volume, pan;
    std::vector<std::pair<int32_t, int16_t>> patterns;  // start frame, repeats
    std::vector<std::string> chain;
  };
  std::vector<Track> tracks;
  int16_t tempo = 0;
  // Starts at a value the song does not hold, so the check for 0 below passes only if a mixer
  // record was really read.
  int8_t gain = 99;
  for (size_t pos = 0; song[pos] != kTerminator; pos += e->registry[song[pos]].length) {
    const uint8_t* r = song.data() + pos;
    const KindInfo* k = find_kind(r[0]);
    if (r[0] == kTempo) tempo = load<int16_t>(r + tempo_rec::tempo);
    if (r[0] == kMixer) gain = load<int8_t>(r + mixer_rec::master_gain);
    if (r[0] == kTrack) {
      Track t;
      t.name = std::string(reinterpret_cast<const char*>(r + track_rec::name));
      t.volume = r[track_rec::volume];
      // Pan is a signed byte: a stored 206 reads as -50, left of centre.
      t.pan = int8_t(r[track_rec::pan]);
      EXPECT_EQ(r[track_rec::mute], 0);
      EXPECT_EQ(r[track_rec::solo], 0);
      tracks.push_back(t);
    } else if (r[0] == kPattern) {
      tracks.back().patterns.push_back(
          {load<int32_t>(r + pattern_rec::start_frame), load<int16_t>(r + pattern_rec::repeats)});
    } else if (k->level == 3) {
      if (r[0] == kOscillator) {
        EXPECT_EQ(r[oscillator_rec::mix_mode], 0);
      }
      tracks.back().chain.push_back(k->name);
    }
  }
  EXPECT_EQ(tempo, 160);
  EXPECT_EQ(gain, 0);
  using C = std::vector<std::string>;
  const std::vector<std::tuple<std::string, int, int, C>> want = {
      {"kick", 255, 0, {"oscillator", "delay", "distortion", "delay", "waveshaper"}},
      {"snare", 255, 0, {"oscillator", "delay", "distortion", "filter", "delay", "distortion", "waveshaper", "waveshaper"}},
      {"hat", 136, 34, {"oscillator", "filter", "waveshaper", "delay", "delay"}},
      {"hat", 193, 37, {"oscillator", "filter", "waveshaper", "delay", "delay"}},
      {"crash", 154, 0, {"oscillator", "delay", "chorus", "chorus", "filter", "delay"}},
      {"bass4", 113, 0, {"oscillator", "filter", "delay", "filter", "waveshaper", "distortion"}},
      {"guitar", 146, -50, {"oscillator", "filter", "filter", "delay", "waveshaper", "filter", "chorus", "filter", "delay", "distortion", "waveshaper"}},
      {"guitar", 127, -9, {"oscillator", "filter", "filter", "delay", "waveshaper", "filter", "chorus", "filter", "delay"}},
      {"guitar", 121, 37, {"oscillator", "filter", "filter", "delay", "waveshaper", "filter", "chorus", "filter", "delay", "distortion"}},
      {"acid", 119, 0, {"oscillator", "delay"}},
  };
  // Fatal, because the loop and the fixed track indices below would otherwise read past the end.
  ASSERT_EQ(tracks.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tracks[i].name, std::get<0>(want[i]));
    EXPECT_EQ(tracks[i].volume, std::get<1>(want[i]));
    EXPECT_EQ(tracks[i].pan, std::get<2>(want[i]));
    EXPECT_EQ(tracks[i].chain, std::get<3>(want[i]));
  }
  using P = std::vector<std::pair<int32_t, int16_t>>;
  // Patterns stand in stream order, which need not be time order: the snare's second one starts
  // before its first. At tempo 160 a beat is 44100 * 60 / 160 = 16537.5 frames, so 2116800 is beat
  // 128 and 3307500 is beat 200.
  EXPECT_EQ(tracks[0].patterns, (P{{2116800, 16}, {3307500, 16}}));
  EXPECT_EQ(tracks[1].patterns, (P{{2116800, 4}, {1587600, 16}, {3307500, 4}}));
  EXPECT_EQ(tracks[2].patterns, (P{{264600, 172}, {3307500, 64}}));
  EXPECT_EQ(tracks[3].patterns, (P{{529200, 39}, {3307500, 17}}));
  EXPECT_EQ(tracks[6].patterns, (P{{1, 4}, {3307500, 2}, {2116800, 2}, {4365900, 1}}));
  EXPECT_EQ(tracks[7].patterns, (P{{2646000, 2}, {3307500, 4}}));
  EXPECT_EQ(tracks[8].patterns, (P{{1058400, 16}, {3175200, 1}, {3307500, 8}}));
  EXPECT_EQ(tracks[9].patterns, (P{{529200, 5}, {3307500, 2}}));
  // For the crash and the bass only the number of patterns and the first and last start are
  // pinned.
  for (int t : {4, 5}) {
    ASSERT_EQ(tracks[t].patterns.size(), 5u);
    EXPECT_EQ(tracks[t].patterns.back().first, 4365900);
  }
  EXPECT_EQ(tracks[4].patterns.front().first, 1984500);
  EXPECT_EQ(tracks[5].patterns.front().first, 2116800);
}

TEST(DefaultSong, FullRenderIsStable) {
  std::string err;
  auto r = make_renderer(default_song(), &err);
  ASSERT_TRUE(r) << err;
  ASSERT_TRUE(render_song(*r, kPlayTicks, {}));
  const size_t n = size_t(kPlayTicks) * kTickBytes;
  const auto* bytes = reinterpret_cast<const uint8_t*>(r->engine->song.data);
  EXPECT_EQ(hex64(fnv1a64(bytes, n)), "0xf54de0e3051b8cac");
}

}  // namespace
