// Tracks rendered on several threads give the bits of one walk: the song
// buffer, and every record's state (phases, filter memories, delay lines),
// for every number of threads, whether the walks come one by one or as a
// promised stretch. The stress songs each lean on one thing the walk hands
// from track to track: the random generator (noise on many tracks, with and
// without the delays that reseed it, some bypassed, some patterns opening on
// an empty row), modulation from one track's output into another (an
// earlier track, a later one, itself, the master), the master chain after
// the mixer (with modulations that read the last track's notes), and the
// parameter slots and note data (envelopes that merge or drive one channel,
// tracks that read the notes of the track before while their own pattern
// rests). The foresight those threads run on is held against a walk of each
// song, track by track.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../bench/synthetic_song.h"
#include "engine/steady_walk.h"
#include "playback/render.h"
#include "loop_song.h"
#include "playback/track_foresight.h"
#include "playback/track_threads.h"
#include "song/song.h"
#include "songfile/default_song.h"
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

// Envelopes on the filter of each track: one that writes the slot whole,
// one that merges into what the track before left, a pair that drives
// channels 1 and 2 (the whole slot where the notes carry no other channel),
// a track that starts late (its envelopes do nothing before it first plays),
// one whose modulation reads the notes while its own pattern rests, one
// whose pattern opens on an empty row (it keeps the last notes' parameters)
// and starts inside a tick, and a resting one after it that reads notes
// its parts built over those of the tracks before.
std::string slots_song() {
  auto envelope = [](const std::string& extra) {
    return "    [[track.filter.envelope]]\n    target = \"frequency\"\n    read_op = \"replace\"\n" +
           extra + "    points = [[0, 600], [90000, 4000], [180000, 900]]\n";
  };
  const std::string filter = "  [[track.filter]]\n  mode = \"lowpass\"\n  frequency = 900\n";
  auto pattern = [](int bar, int repeats, const std::string& rows) {
    return "  [[track.pattern]]\n  start = \"" + std::to_string(bar) + ":1\"\n  repeats = " +
           std::to_string(repeats) + "\n  rows_per_beat = 4\n  rows = '''\n" + rows + "  '''\n";
  };
  auto head = [](int k) {
    return "[[track]]\nname = \"s" + std::to_string(k) + "\"\nvolume = 150\npan = " +
           std::to_string(k * 20 - 60) + "\n";
  };
  const std::string rows12 = "    C-4 . 64 1 10\n    ...\n    E-4 . 100 2 200\n    G-3 . . 1 90\n";
  const std::string rows123 = "    C-4 . 64 1 10\n    ...\n    E-4 . 100 3 200\n    G-3 . . 2 90\n";
  const std::string late = "    ...\n    A-3 . 30 2 40\n    ...\n    C-5 . . 1 250\n";
  std::string t;
  t += head(0) + pattern(1, 32, rows12) + kSaw + filter + envelope("    merge_op = \"replace\"\n");
  t += head(1) + pattern(1, 32, rows12) + kSaw + filter + envelope("    merge_op = \"add\"\n");
  t += head(2) + pattern(1, 32, rows12) + kNoise + filter +
       envelope("    merge_op = \"replace\"\n    channel = 1\n") +
       envelope("    merge_op = \"replace\"\n    channel = 2\n");
  t += head(3) + pattern(1, 32, rows123) + kSaw + filter +
       envelope("    merge_op = \"replace\"\n    channel = 1\n") +
       envelope("    merge_op = \"replace\"\n    channel = 2\n");
  t += head(4) + pattern(3, 2, rows12) + kSaw + kPlainDelay + filter +
       envelope("    merge_op = \"replace\"\n    channel = 1\n");
  t += head(5) + pattern(1, 2, rows12) + kNoise + kJitterDelay + filter +
       "    [[track.filter.modulation]]\n    source_type = \"note_param\"\n    source_index = 0\n"
       "    target = \"frequency\"\n    read_op = \"add\"\n    amount = 900\n    offset = 0\n";
  t += head(6) + pattern(2, 6, late) + kSaw + filter + envelope("    merge_op = \"replace\"\n");
  t += head(7) + pattern(1, 1, rows12) + kSaw + filter +
       "    [[track.filter.modulation]]\n    source_type = \"note_param\"\n    source_index = 4\n"
       "    target = \"frequency\"\n    read_op = \"add\"\n    amount = 900\n    offset = 0\n";
  return song_text(t);
}

// Envelopes that run before their track's own pattern, on a track that has
// played and now rests: they read the notes of the tracks before (the event
// table of a note-relative one, the channels of a channel filter); at bar 2
// the last reads notes that track 2 built over those before from the frame
// inside a tick where its pattern starts.
std::string note_table_song() {
  const std::string filter = "  [[track.filter]]\n  mode = \"lowpass\"\n  frequency = 900\n";
  auto envelope = [](const std::string& extra) {
    return "    [[track.filter.envelope]]\n    target = \"frequency\"\n    merge_op = \"replace\"\n" +
           extra + "    points = [[0, 600], [9000, 4000], [30000, 900]]\n";
  };
  auto pattern = [](int bar, int repeats, const std::string& rows) {
    return "  [[track.pattern]]\n  start = \"" + std::to_string(bar) + ":1\"\n  repeats = " +
           std::to_string(repeats) + "\n  rows_per_beat = 4\n  rows = '''\n" + rows + "  '''\n";
  };
  auto head = [](int k) { return "[[track]]\nname = \"n" + std::to_string(k) + "\"\nvolume = 150\n"; };
  const std::string saw = kSaw + "  shape = 40\n";
  const std::string rows = "    C-4 . 64 1 10\n    ...\n    E-4 . 100 2 200\n    G-3 . . 1 90\n";
  // Their own notes differ from those they read later.
  const std::string own = "    A-3 . 30 1 40\n    ...\n    ...\n    C-5 . . 2 250\n    ...\n";
  std::string t;
  t += head(0) + pattern(1, 24, rows) + saw;
  t += head(1) + saw + filter + envelope("    note_relative = true\n") + pattern(1, 1, own);
  t += head(2) + pattern(2, 8, own) + saw;
  t += head(3) + saw + filter + envelope("    channel = 2\n") + pattern(1, 1, own);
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

using Placement = TrackThreads::Placement;

// A whole render (the threads walk windows of it ahead), or one walk after
// the other as a player's walks come (`one_by_one`).
// `then`: one more walk after the render, of that later tick (a jump).
Result render(const std::vector<uint8_t>& bytes, int32_t ticks, int threads,
              bool one_by_one = false, Placement placement = Placement::by_cost,
              int32_t then = -1) {
  std::string err;
  auto r = make_renderer(bytes, &err);
  EXPECT_TRUE(r) << err;
  if (!r) return {};
  std::unique_ptr<TrackThreads> attached;
  if (threads > 1) {
    attached = std::make_unique<TrackThreads>(*r->engine, threads);
    attached->set_placement(placement);
  }
  if (one_by_one) {
    EXPECT_TRUE(render_start(*r));
    for (int32_t t = r->next_tick; t < ticks; ++t) EXPECT_TRUE(render_tick(*r, t));
  } else {
    EXPECT_TRUE(render_song(*r, ticks, {}));
  }
  if (then >= 0) {
    EXPECT_TRUE(render_tick(*r, then));
  }
  const Engine& e = *r->engine;
  Result out;
  out.song.assign(e.song.data, e.song.data + size_t(std::max(ticks, then + 1)) * kFrames * 2);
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
      {"slots and notes", compiled(slots_song()), 30 * 60},
      {"envelopes reading the notes of the track before", compiled(note_table_song()), 20 * 60},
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
    expect_same(one, render(s.bytes, s.ticks, 4, true), std::string(s.name) + ", one by one");
    // Every way the threads hand tracks over, whatever the tracks cost.
    const std::string name(s.name);
    expect_same(one, render(s.bytes, s.ticks, 3, false, Placement::every_cut), name + ", every cut");
    expect_same(one, render(s.bytes, s.ticks, 4, false, Placement::alternating),
                name + ", alternating windows");
    expect_same(one, render(s.bytes, s.ticks, 5, true, Placement::alternating),
                name + ", alternating ticks");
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
                                                   compiled(slots_song()),
                                                   compiled(note_table_song()),
                                                   test::takeover_song(),
                                                   loop_song(true)};
  for (size_t k = 0; k < songs.size(); ++k) {
    const std::string name = "song " + std::to_string(k);
    const Result one = render(songs[k], 8 * 60, 1);
    expect_same(one, render(songs[k], 8 * 60, 4), name);
    expect_same(one, render(songs[k], 8 * 60, 3, true), name + " one by one");
    expect_same(one, render(songs[k], 8 * 60, 4, false, Placement::alternating),
                name + " alternating windows");
    expect_same(one, render(songs[k], 8 * 60, 3, true, Placement::every_cut), name + " every cut");
  }
}

// A render's ticks promised to the threads end with it: a walk after them
// (of any tick) is a walk of its own.
TEST(TrackThreads, AWalkAfterARenderIsAWalkOfItsOwn) {
  const auto built_in = default_song();
  const std::vector<uint8_t> bytes(built_in.begin(), built_in.end());
  const int32_t ticks = 3 * 60, later = 20 * 60;
  const Result one = render(bytes, ticks, 1, false, Placement::by_cost, later);
  for (Placement p : {Placement::by_cost, Placement::every_cut, Placement::alternating})
    expect_same(one, render(bytes, ticks, 4, false, p, later),
                "placement " + std::to_string(int(p)));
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

namespace {

// The walk of tick t up to its first track, as frame_walk begins it.
void begin_walk(Engine& e, const TrackPlan& plan, int32_t t) {
  e.frame_time = steady_frame_time(t);
  place_walk(e, e);
  e.current_track = -1;
  e.master = 0;
  e.cursor = e.resume_point;
  walk_records(e, plan.first_track);
}

template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// What a track finds, against what was foreseen; empty when they agree.
std::string differences(const Engine& e, const WalkCarry& c) {
  std::string d;
  if (e.tempo != c.tempo) d += " tempo";
  const PatternState p = pattern_state(e);
  if (p.pattern_seen != c.patterns.pattern_seen || p.current_pattern != c.patterns.current_pattern ||
      !same_bits(p.current_rpm, c.patterns.current_rpm) ||
      !same_bits(p.current_length, c.patterns.current_length))
    d += " pattern";
  if (!same_bits(note_carry(e.slots[kNoteSlot]), c.carry)) d += " note-carry";
  if (std::memcmp(e.solo, c.solo, sizeof e.solo) != 0) d += " solo";
  if (std::memcmp(e.live, c.live, kTrackBuffers) != 0) d += " live";
  if (e.rng_state != c.rng) d += " generator";
  return d;
}

bool same_arrays(const Engine& a, const Engine& b) {
  for (int s = kNoteSlot; s <= kChannelSlot; ++s)
    if (std::memcmp(a.slots[s].values, b.slots[s].values, sizeof a.slots[s].values) != 0) return false;
  return true;
}

}  // namespace

// Windows of eight ticks, each foreseen from the state before its first
// tick, against the walk of each song track by track: every track finds the
// tempo, pattern, note carry, solo and live flags and generator state that
// were foreseen, and a track that reads the note arrays before building its
// own finds those the foreseen build makes.
TEST(TrackForesight, EveryTrackFindsWhatWasForeseen) {
  const auto built_in = default_song();
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t ticks;
    bool reads_notes;  // a track's modulation reads the notes of the tracks before
  } songs[] = {
      {"default song", {built_in.begin(), built_in.end()}, int32_t(kPlayTicks), true},
      {"synthetic", bench::synthetic_song(), 30 * 60, true},
      {"noise on many tracks", compiled(noise_song()), 20 * 60, false},
      {"slots and notes", compiled(slots_song()), 30 * 60, true},
      {"a late track soloed", compiled(solo_song()), 5 * 60, false},
      {"patterns taking tracks over inside ticks", test::takeover_song(), 10 * 60, false},
      {"draws after a track taken over inside a tick", compiled(takeover_song()), 20 * 60, false},
  };
  for (const auto& s : songs) {
    std::string err;
    auto r = make_renderer(s.bytes, &err);
    ASSERT_TRUE(r) << err;
    Engine& e = *r->engine;
    ASSERT_TRUE(render_start(*r));
    auto rebuilt = make_engine();
    rebuilt->stream.borrow(e.stream);
    int readers = 0, mismatches = 0;
    for (int32_t first = r->next_tick; first < s.ticks && mismatches < 5; first += 8) {
      const int32_t last = std::min(first + 7, s.ticks - 1);
      const TrackPlan plan = make_track_plan(e, e.resume_point);
      ASSERT_TRUE(plan.valid) << s.name;
      begin_walk(e, plan, first);
      Foresight fs;
      foresee(plan, e, first, last, walk_carry(e), true, &fs);
      const auto before = make_engine();
      for (int q = kNoteSlot; q <= kChannelSlot; ++q)
        std::copy(std::begin(e.slots[q].values), std::end(e.slots[q].values), before->slots[q].values);
      for (int32_t u = first; u <= last; ++u) {
        if (u > first) begin_walk(e, plan, u);
        for (int k = 0; k < fs.tracks; ++k) {
          const TrackTick& t = fs.at(u, k);
          const std::string d = differences(e, t.before);
          if (!d.empty() && ++mismatches <= 5)
            ADD_FAILURE() << s.name << ", tick " << u << ", track " << k << ":" << d;
          if (t.reads_notes) {
            ++readers;
            put_note_data(*rebuilt, t.before, note_arrays(*before));
            if (!same_arrays(e, *rebuilt) && ++mismatches <= 5)
              ADD_FAILURE() << s.name << ", tick " << u << ", track " << k << ": note arrays";
          }
          walk_records(e, plan.segments[size_t(k)].end);
        }
        const std::string d = differences(e, fs.ends[size_t(u - first)]);
        if (!d.empty() && ++mismatches <= 5)
          ADD_FAILURE() << s.name << ", tick " << u << ", after the tracks:" << d;
        e.cursor = plan.suffix;
        walk_records(e, SIZE_MAX);
        std::copy(r->first_tick.begin(), r->first_tick.end(), e.song.data);
      }
    }
    if (s.reads_notes) {
      EXPECT_GT(readers, 0) << s.name << ": no track read the notes of another";
    }
  }
}

// Where the runs may be cut: between the tracks of the default song while
// the whole band plays, and between every track of the balanced bench song
// at every tick; not before a track whose envelope merges into what the
// track before left, nor before one whose channel envelopes leave a channel
// of its notes to it.
TEST(TrackForesight, RunsAreCutWhereNothingTiesTheTracks) {
  auto cuts_at = [](const std::vector<uint8_t>& bytes, int32_t tick) {
    std::string err;
    auto r = make_renderer(bytes, &err);
    EXPECT_TRUE(r) << err;
    Engine& e = *r->engine;
    EXPECT_TRUE(start_steady_walks(e));
    for (int32_t t = kFirstSteadyTick; t < tick; ++t) walk_steady_tick(e, t);
    const TrackPlan plan = make_track_plan(e, e.resume_point);
    begin_walk(e, plan, tick);
    Foresight fs;
    foresee(plan, e, tick, tick, walk_carry(e), false, &fs);
    return fs.cuts;
  };
  const auto built_in = default_song();
  // Bar 45 of the default song: every track plays.
  EXPECT_EQ(cuts_at({built_in.begin(), built_in.end()}, 44 * 90),
            (std::vector<uint8_t>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  // Bar 2 of the slots song: s1 merges into s0's slot, s3's notes carry a
  // channel its envelopes leave; s4 has not played yet, s5 reads the notes
  // of the tracks before while its own rest, s6 keeps their parameters:
  // none of those ties.
  EXPECT_EQ(cuts_at(compiled(slots_song()), 4 * 60 * 60 / 140 + 30),
            (std::vector<uint8_t>{0, 0, 1, 0, 1, 1, 1, 1}));
}

