// Tracks rendered on several threads give the bits of one walk: the song
// buffer, and every record's state (phases, filter memories, delay lines),
// for every number of threads. The stress songs each lean on one thing the
// walk hands from track to track: the random generator (noise on many
// tracks, with and without the delays that reseed it, some bypassed, some
// patterns opening on an empty row), modulation from one track's output into
// another (an earlier track, a later one, itself, the master), and the master
// chain after the mixer (with modulations that read the last track's notes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../bench/synthetic_song.h"
#include "engine/steady_walk.h"
#include "songfile/default_song.h"
#include "playback/render.h"
#include "loop_song.h"
#include "song/song.h"
#include "playback/track_threads.h"
#include "takeover_song.h"

namespace {

using namespace fx;

// A track of the stress songs: one pattern from `bar`, rows opening on an
// empty row when `late`, then the devices given.
std::string track(int k, int bar, bool late, const std::string& devices) {
  std::string t = "[[track]]\nname = \"t" + std::to_string(k) + "\"\nvolume = 150\npan = " +
                  std::to_string((k * 37) % 200 - 100) + "\n";
  t += "  [[track.pattern]]\n  start = \"" + std::to_string(bar) +
       ":1\"\n  repeats = 6\n  rows_per_beat = 4\n  rows = '''\n";
  if (late) t += "    ...\n";
  t += "    C-4 . 64\n    ...\n    E-4 . 100\n    G-3 . 30\n    ...\n    ...\n    A-4 . 200\n";
  if (!late) t += "    ...\n";
  t += "  '''\n" + devices;
  return t;
}

std::string song_text(const std::string& tracks, const std::string& master = "") {
  return "[song]\nformat = 1\nbeats_per_bar = 4\n[header]\n[start]\n[tempo]\nbpm = 140\n" + tracks +
         "[mixer]\nmaster_gain = -8\n" + master + "[end]\n";
}

const std::string kNoise = "  [[track.oscillator]]\n  amplitude = 90\n  waveform = \"noise\"\n";
const std::string kSaw = "  [[track.oscillator]]\n  amplitude = 90\n  waveform = \"saw\"\n";
const std::string kJitterDelay =
    "  [[track.delay]]\n  time = 2000\n  feedback = 30\n  jitter = 300\n  mod_depth = 40\n"
    "  mod_rate = 90\n";
const std::string kPlainDelay = "  [[track.delay]]\n  time = 1500\n  feedback = 20\n";
const std::string kBypassedDelay =
    "  [[track.delay]]\n  time = 900\n  feedback = 20\n  jitter = 50\n  bypass = 1\n";

std::string noise_song() {
  std::string t;
  for (int k = 0; k < 12; ++k) {
    std::string devices = (k % 3 == 1 ? kSaw : kNoise);
    if (k % 4 == 0) devices += kJitterDelay;
    if (k % 4 == 1) devices += kPlainDelay;
    if (k % 4 == 2) devices += kBypassedDelay;
    if (k % 5 == 3) devices = kNoise + kJitterDelay + kNoise;  // draws after the reseed too
    t += track(k, 1 + k % 5, k % 3 == 2, devices);
  }
  return song_text(t);
}

// A track soloed late in the song's order: the flag must hold from the first
// walk on, whichever thread runs that track.
std::string solo_song() {
  std::string t;
  for (int k = 0; k < 8; ++k) {
    std::string one = track(k, 1, false, kNoise);
    if (k == 6) one.replace(one.find("[[track]]\n"), 10, "[[track]]\nsolo = true\n");
    t += one;
  }
  return song_text(t);
}

// Tracks whose pattern takes them over inside a tick (bars 2 to 4 start
// between ticks at 140 bpm), their generator left by a delay from there on,
// each after a track that leaves the generator as it finds it (it has
// neither oscillator nor delay) and before a track that plays from the
// tick's start and draws first: that track takes the state of the delay of
// a part that began inside the tick.
std::string takeover_song() {
  const std::string filter = "  [[track.filter]]\n  mode = \"lowpass\"\n  frequency = 900\n";
  std::string t;
  for (int k = 0; k < 9; ++k)
    t += k % 3 == 0   ? track(k, 1, false, filter)
         : k % 3 == 1 ? track(k, 2 + k / 3, k == 7, kNoise + kPlainDelay)
                      : track(k, 1, false, kNoise + kJitterDelay);
  return song_text(t);
}

std::string modulation(const std::string& device, const std::string& target, int source) {
  return "    [[track." + device + ".modulation]]\n    source_type = \"track\"\n    source_index = " +
         std::to_string(source) + "\n    target = \"" + target +
         "\"\n    read_op = \"add\"\n    amount = 2000\n    offset = 0\n";
}

std::string cross_song() {
  const std::string filter = "  [[track.filter]]\n  mode = \"lowpass\"\n  frequency = 900\n";
  std::string t;
  t += track(0, 1, false, kSaw + kPlainDelay);
  // Reads track 4's buffer before track 4 clears it for the tick.
  t += track(1, 2, true, kSaw + filter + modulation("filter", "frequency", 4));
  // Reads track 0's output of this tick, and its own.
  t += track(2, 1, false,
             kNoise + filter + modulation("filter", "frequency", 0) +
                 modulation("filter", "frequency", 2));
  t += track(3, 3, false, kSaw + filter + modulation("filter", "frequency", 31));
  t += track(4, 1, true, kNoise + kJitterDelay);
  t += track(5, 2, false, kSaw + filter + modulation("filter", "frequency", 1));
  return song_text(t);
}

std::string master_song() {
  std::string t;
  for (int k = 0; k < 6; ++k) t += track(k, 1 + k % 3, k == 5, (k % 2 ? kNoise : kSaw) + kPlainDelay);
  const std::string master =
      "  [[master.delay]]\n  time = 3000\n  feedback = 25\n  jitter = 200\n"
      "    [[master.delay.modulation]]\n    source_type = \"note_param\"\n    source_index = 0\n"
      "    target = \"feedback\"\n    read_op = \"add\"\n    amount = 30\n    offset = 0\n"
      "  [[master.oscillator]]\n  amplitude = 40\n  waveform = \"noise\"\n  mix_mode = \"add\"\n"
      "  [[master.filter]]\n  mode = \"lowpass\"\n  frequency = 4000\n"
      "    [[master.filter.modulation]]\n    source_type = \"track\"\n    source_index = 3\n"
      "    target = \"frequency\"\n    read_op = \"add\"\n    amount = 3000\n    offset = 0\n";
  return song_text(t, master);
}

std::vector<uint8_t> compiled(const std::string& text) {
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_TRUE(song::compile(text, "stress.song", &out, &err)) << err;
  return out;
}

struct Result {
  std::vector<int16_t> song;
  std::vector<uint8_t> stream;
  uint32_t rng = 0;
};

Result render(const std::vector<uint8_t>& bytes, int32_t ticks, int threads) {
  std::string err;
  auto r = make_renderer(bytes, &err);
  EXPECT_TRUE(r) << err;
  if (!r) return {};
  std::unique_ptr<TrackThreads> attached;
  if (threads > 1) attached = std::make_unique<TrackThreads>(*r->engine, threads);
  EXPECT_TRUE(render_song(*r, ticks, {}));
  const Engine& e = *r->engine;
  Result out;
  out.song.assign(e.song.data, e.song.data + size_t(ticks) * kFrames * 2);
  out.stream.assign(e.stream.data, e.stream.data + e.stream_length);
  out.rng = e.rng_state;
  return out;
}

void expect_same(const Result& one, const Result& many, const std::string& what) {
  ASSERT_EQ(one.song.size(), many.song.size()) << what;
  size_t first = one.song.size();
  for (size_t i = 0; i < one.song.size() && first == one.song.size(); ++i)
    if (one.song[i] != many.song[i]) first = i;
  EXPECT_EQ(first, one.song.size()) << what << ": first difference at sample " << first
                                    << " (tick " << first / (2 * kFrames) << ")";
  EXPECT_TRUE(one.stream == many.stream) << what << ": record state differs";
  EXPECT_EQ(one.rng, many.rng) << what << ": generator state differs";
}

size_t sounding(const Result& r) {
  size_t n = 0;
  for (int16_t s : r.song) n += s != 0;
  return n;
}

TEST(TrackThreads, EveryNumberOfThreadsGivesTheBitsOfOneWalk) {
  const auto built_in = default_song();
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t ticks;
  } songs[] = {
      {"default song", {built_in.begin(), built_in.end()}, int32_t(kPlayTicks)},
      {"synthetic", bench::synthetic_song(), 30 * 60},
      {"noise on many tracks", compiled(noise_song()), 40 * 60},
      {"modulation across tracks", compiled(cross_song()), 40 * 60},
      {"master chain", compiled(master_song()), 40 * 60},
      {"a late track soloed", compiled(solo_song()), 10 * 60},
      {"sustain loops beyond their points", loop_song(true), 10 * 60},
      {"patterns taking tracks over inside ticks", test::takeover_song(), 10 * 60},
      {"draws after a track taken over inside a tick", compiled(takeover_song()), 20 * 60},
  };
  for (const auto& s : songs) {
    const Result one = render(s.bytes, s.ticks, 1);
    EXPECT_GT(sounding(one), one.song.size() / 10) << s.name << ": a silent render";
    for (int threads : {2, 3, 5, 8}) expect_same(one, render(s.bytes, s.ticks, threads),
                                                 std::string(s.name) + ", " +
                                                     std::to_string(threads) + " threads");
  }
}

// An envelope's sustain loop needs both its points among the envelope's
// own: one that lies beyond them would read breakpoints another envelope left
// in the slot, which differ with the thread a track runs on. Such a loop is
// off, so the song plays as if it had none.
TEST(TrackThreads, ALoopBeyondItsPointsIsOff) {
  const Result looped = render(loop_song(true), 10 * 60, 1);
  EXPECT_GT(sounding(looped), looped.song.size() / 10);
  EXPECT_TRUE(looped.song == render(loop_song(false), 10 * 60, 1).song);
}

// The same on a few seconds of each song: short enough for ThreadSanitizer.
TEST(TrackThreads, ShortRendersOfEverySongMatch) {
  const auto built_in = default_song();
  const std::vector<std::vector<uint8_t>> songs = {{built_in.begin(), built_in.end()},
                                                   compiled(noise_song()),
                                                   compiled(cross_song()),
                                                   compiled(master_song()),
                                                   test::takeover_song(),
                                                   loop_song(true)};
  for (size_t k = 0; k < songs.size(); ++k)
    expect_same(render(songs[k], 8 * 60, 1), render(songs[k], 8 * 60, 4),
                "song " + std::to_string(k));
}

TEST(TrackThreads, ReferenceDefinitionsRunOnEveryThread) {
  // The plain definitions, handed to the threads with the registry.
  const auto bytes = compiled(cross_song());
  auto walk = [&](int threads) {
    std::string err;
    auto r = make_renderer(bytes, &err);
    EXPECT_TRUE(r) << err;
    std::unique_ptr<TrackThreads> attached;
    if (threads > 1) attached = std::make_unique<TrackThreads>(*r->engine, threads);
    EXPECT_TRUE(render_song(*r, 6 * 60, {}));
    return std::vector<int16_t>(r->engine->song.data, r->engine->song.data + 6 * 60 * kFrames * 2);
  };
  EXPECT_EQ(walk(1), walk(4));
}

TEST(TrackThreads, CatchUpWalkReachesTheStateOfOneThread) {
  // The walk a player runs to reach a playing position.
  const auto built_in = default_song();
  const std::vector<uint8_t> bytes(built_in.begin(), built_in.end());
  auto state = [&](int threads) {
    std::string err;
    auto r = make_renderer(bytes, &err);
    EXPECT_TRUE(r) << err;
    Engine& e = *r->engine;
    EXPECT_TRUE(start_steady_walks(e));
    EXPECT_TRUE(walk_steady_ticks(e, kFirstSteadyTick, 20 * 60, threads));
    EXPECT_EQ(e.track_threads, nullptr);  // detached again
    Result out;
    out.song.assign(e.song.data, e.song.data + size_t(20 * 60 + 1) * kFrames * 2);
    out.stream.assign(e.stream.data, e.stream.data + e.stream_length);
    out.rng = e.rng_state;
    return out;
  };
  expect_same(state(1), state(6), "catch-up walk");
}

TEST(TrackThreads, StopsWhereOneWalkStops) {
  // A kind without a handler among the tracks: the walk reports it at the
  // same place, threads or not.
  auto bytes = compiled(cross_song());
  size_t second_track = 0;
  int tracks = 0;
  {
    std::string err;
    auto r = make_renderer(bytes, &err);
    ASSERT_TRUE(r);
    for (size_t pos = 0; pos < bytes.size(); pos = next_record(*r->engine, pos))
      if (bytes[pos] == kTrack && ++tracks == 3) {
        second_track = pos;
        break;
      }
  }
  ASSERT_GT(second_track, 0u);
  bytes[second_track] = 60;  // no such kind
  for (int threads : {1, 4}) {
    std::string err;
    auto r = make_renderer(bytes, &err);
    ASSERT_TRUE(r);
    std::unique_ptr<TrackThreads> attached;
    if (threads > 1) attached = std::make_unique<TrackThreads>(*r->engine, threads);
    EXPECT_FALSE(render_song(*r, 10, {}));
    EXPECT_TRUE(r->engine->error.set);
    EXPECT_EQ(r->engine->error.offset, second_track) << threads;
  }
}

}  // namespace
