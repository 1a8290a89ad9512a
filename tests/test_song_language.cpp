// The musician's shorthands of the song language, each beside the
// spelled-out form it stands for: both compile to the same bytes. Then the
// messages of its mistakes, and the decompiler finding the shorthands again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song/song.h"
#include "song/units.h"

namespace {

using namespace fx;

std::vector<uint8_t> compiled(const std::string& text, const std::string& what) {
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_TRUE(song::compile(text, what, &out, &err)) << err << "\n--- " << what << ":\n" << text;
  return out;
}

const std::string kHead = "[header]\n[start]\n[tempo]\nbpm = 120\n";
const std::string kTail = "[mixer]\n[end]\n";

// A pluck: a saw with a decay, a filter with an envelope, a second filter
// with a modulation record and a delay.
const std::string kPluckChain = R"(
  [[X.oscillator]]
  amplitude = 200
  waveform = "saw"
  shape = 3
    [[X.oscillator.envelope]]
    target = "amplitude"
    read_op = "multiply"
    note_relative = true
    points = [[0, 255], [3000, 100], [9000, 0]]
  [[X.filter]]
  mode = "lowpass"
  frequency = 1800
    [[X.filter.envelope]]
    target = "frequency"
    read_op = "add"
    note_relative = true
    points = [[0, 900], [4000, 0]]
  [[X.filter]]
  mode = "highpass"
  frequency = 90
    [[X.filter.modulation]]
    source_type = "note_param"
    target = "frequency"
    read_op = "add"
    amount = 120
  [[X.delay]]
  time = 5000
  feedback = 20
)";

std::string chain(const std::string& prefix, std::string text = kPluckChain) {
  for (size_t at; (at = text.find("X.")) != std::string::npos;) text.replace(at, 1, prefix);
  return text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

const std::string kPattern = R"(
  [[track.pattern]]
  start = START
  repeats = REPEATS
  rows_per_beat = 2
  rows = '''
    C-4 . . . 200
    ...
    E-4
    G-4
  '''
)";

std::string pattern(const std::string& start, int repeats, const std::string& rows = "") {
  std::string p = replaced(replaced(kPattern, "START", start), "REPEATS", std::to_string(repeats));
  if (!rows.empty())
    p = replaced(p, "    C-4 . . . 200\n    ...\n    E-4\n    G-4\n", rows);
  return p;
}

struct Pair {
  const char* what;
  std::string sugar, spelled;
};

void expect_same_bytes(const std::vector<Pair>& pairs) {
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    const auto a = compiled(kHead + p.sugar + kTail, std::string(p.what) + " (shorthand)");
    const auto b = compiled(kHead + p.spelled + kTail, std::string(p.what) + " (spelled out)");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
  }
}

TEST(SongLanguage, InstrumentsAndOverrides) {
  const std::string instrument = "[[instrument]]\nname = \"pluck\"\n" + chain("instrument");
  const std::string track = "[[track]]\nname = \"a\"\nvolume = 200\n";
  expect_same_bytes({
      {"a track plays an instrument",
       instrument + track + "instrument = \"pluck\"\n" + pattern("0", 2),
       track + pattern("0", 2) + chain("track")},
      {"single fields overridden: by kind, by number among its kind, in an envelope and a "
       "modulation record, a field the instrument leaves out",
       instrument + track + "instrument = \"pluck\"\n"
           "override.oscillator.amplitude = 150\n"
           "override.filter2.frequency = 120\n"
           "override.filter.envelope.points = [[0, 400], [2000, 0]]\n"
           "override.filter2.modulation.amount = 60\n"
           "override.delay.stereo = 300\n" + pattern("0", 1),
       track + pattern("0", 1) +
           replaced(replaced(replaced(replaced(chain("track"), "amplitude = 200", "amplitude = 150"),
                                      "frequency = 90", "frequency = 120"),
                             "points = [[0, 900], [4000, 0]]", "points = [[0, 400], [2000, 0]]"),
                    "amount = 120", "amount = 60") + "  stereo = 300\n"},
      {"a device named in the instrument, overridden by its name",
       replaced(instrument, "  mode = \"highpass\"\n", "  mode = \"highpass\"\n  name = \"cut\"\n") +
           track + "instrument = \"pluck\"\noverride.cut.frequency = 60\n" + pattern("0", 1),
       track + pattern("0", 1) + replaced(chain("track"), "frequency = 90", "frequency = 60")},
      {"the chain goes after the track's patterns, its own devices after the chain",
       instrument + track + "instrument = \"pluck\"\n" + pattern("0", 1) + pattern("\"3:1\"", 1) +
           "  [[track.waveshaper]]\n  mode = \"soft\"\n  gain = 255\n",
       track + pattern("0", 1) + pattern("\"3:1\"", 1) + chain("track") +
           "  [[track.waveshaper]]\n  mode = \"soft\"\n  gain = 255\n"},
      {"two tracks play one instrument, each with its own override",
       instrument + track + "instrument = \"pluck\"\n" + pattern("0", 1) + track +
           "instrument = \"PLUCK\"\noverride.delay.time = 7000\n" + pattern("0", 1),
       track + pattern("0", 1) + chain("track") + track + pattern("0", 1) +
           replaced(chain("track"), "time = 5000", "time = 7000")},
  });
}

TEST(SongLanguage, ChordsPlayOnVoiceTracks) {
  const std::string track = "[[track]]\nname = \"pad\"\nvolume = 180\npan = -30\n";
  const std::string osc = "  [[track.oscillator]]\n  amplitude = 120\n  waveform = \"triangle\"\n";
  // The rule: the notes of a row go to voices 1, 2, 3 in order with the
  // row's columns; a voice the row writes nothing for holds ('...'); a
  // lone '===' releases every voice.
  const std::string chords =
      "    C-4 E-4 G-4  .  20\n"  // a chord; every note takes the gate
      "    ...\n"                 // all hold
      "    D-4 F-4\n"             // voice 3 holds its G-4
      "    ===\n"                 // all release
      "    E-4 ... B-4  L\n"      // voice 2 holds, written: it takes the legato too
      "    === C-5\n";            // voice 1 releases, voice 2 plays, voice 3 holds
  const std::string voice1 = "    C-4 . 20\n    ...\n    D-4\n    ===\n    E-4 L\n    ===\n";
  const std::string voice2 = "    E-4 . 20\n    ...\n    F-4\n    ===\n    ... L\n    C-5\n";
  const std::string voice3 = "    G-4 . 20\n    ...\n    ...\n    ===\n    B-4 L\n    ...\n";
  std::string spelled;
  for (const std::string& v : {voice1, voice2, voice3})
    spelled += track + pattern("0", 2, v) + osc;
  expect_same_bytes({
      {"a chord track and its three voices", track + pattern("0", 2, chords) + osc, spelled},
      {"voices count the largest chord of any pattern",
       track + pattern("0", 1, "    C-4\n") + pattern("\"2:1\"", 1, "    A-3 C-4\n    ===\n") + osc,
       track + pattern("0", 1, "    C-4\n") + pattern("\"2:1\"", 1, "    A-3\n    ===\n") + osc +
           track + pattern("0", 1, "    ...\n") + pattern("\"2:1\"", 1, "    C-4\n    ===\n") + osc},
  });
  // The voices share the track's name, so that every tool that takes a
  // track by name takes the chord whole.
  const auto b = compiled(kHead + track + pattern("0", 2, chords) + osc + kTail, "chords");
  int named = 0;
  for (size_t pos = 0; pos < b.size() && b[pos] != kTerminator; pos += kind_record_length(b[pos]))
    if (b[pos] == kTrack && std::string(reinterpret_cast<const char*>(&b[pos + track_rec::name])) == "pad")
      ++named;
  EXPECT_EQ(named, 3);
}

TEST(SongLanguage, NamedPatternsPlacedOnTracks) {
  const std::string def =
      "[[pattern]]\nname = \"riff\"\nrows_per_beat = 2\nswing = 10\nspare9 = 255\nrows = '''\n"
      "    C-4 . . . 200\n    ...\n    E-4\n    G-4\n'''\n";
  const std::string track = "[[track]]\nname = \"a\"\nvolume = 200\n";
  const std::string osc = "  [[track.oscillator]]\n  amplitude = 120\n";
  auto spelled = [&](const std::string& start, int repeats) {
    return replaced(pattern(start, repeats), "  rows_per_beat = 2\n",
                    "  rows_per_beat = 2\n  swing = 10\n  spare9 = 255\n");
  };
  expect_same_bytes({
      {"placements with their starts and repeats, in the order written",
       def + track + "play = [\n  { pattern = \"riff\", start = \"5:1\", repeats = 3 },\n"
                     "  { pattern = \"riff\", start = 0 },\n]\n" + osc,
       track + spelled("\"5:1\"", 3) + spelled("0", 1) + osc},
      {"a placement beside a pattern of the track's own, and a pattern placed on two tracks",
       def + track + "play = [{ pattern = \"riff\", start = 0, repeats = 2 }]\n" +
           pattern("\"3:1\"", 1) + osc + track + "play = [{ pattern = \"Riff\", start = \"2:1\" }]\n" + osc,
       track + spelled("0", 2) + pattern("\"3:1\"", 1) + osc + track + spelled("\"2:1\"", 1) + osc},
      {"placements written as tables",
       def + track + osc + "  [[track.play]]\n  pattern = \"riff\"\n  start = \"2:1\"\n",
       track + osc + spelled("\"2:1\"", 1)},
  });
}

TEST(SongLanguage, TailsRingOut) {
  const std::string track = "[[track]]\nname = \"a\"\nvolume = 200\n";
  const std::string osc = "  [[track.oscillator]]\n  amplitude = 120\n";
  const std::string rows = "    C-4 . . . 200\n    ...\n    E-4\n    G-4\n";
  auto with = [](const std::string& p, const std::string& line) {
    return replaced(p, "  rows = '''\n", line + "  rows = '''\n");
  };
  // A held note through a sustain loop is released where the tail begins.
  const std::string sustain =
      "    [[track.oscillator.envelope]]\n    target = \"amplitude\"\n    read_op = \"multiply\"\n"
      "    note_relative = true\n    loop = true\n    loop_start = 1\n    loop_end = 2\n"
      "    points = [[0, 255], [500, 200], [1500, 200], [3000, 0]]\n";
  expect_same_bytes({
      {"a pattern placed once gets the tail's empty rows (1 bar at 2 rows a beat: 8)",
       track + with(pattern("0", 1), "  ring = \"1 bar\"\n") + osc,
       track + pattern("0", 1, rows + "    ...\n    ...\n    ...\n    ...\n    ...\n    ...\n"
                                      "    ...\n    ...\n") + osc},
      {"a tail in ms is rounded up to whole rows (300 ms: 1.2 rows of 250 ms, so 2)",
       track + with(pattern("0", 1), "  ring = \"300 ms\"\n") + osc,
       track + pattern("0", 1, rows + "    ...\n    ...\n") + osc},
      {"with repeats, the last repetition plays as a pattern of its own, with the tail",
       track + with(pattern("0", 3), "  ring = \"2 beats\"\n") + osc,
       track + pattern("0", 2) + pattern("\"2:1\"", 1, rows + "    ...\n    ...\n    ...\n    ...\n") + osc},
      {"the track's tail goes to the pattern that ends last; a tail stops where the track's "
       "next pattern starts",
       track + "ring = \"2 beats\"\n" + with(pattern("0", 1), "  ring = \"1 bar\"\n") +
           pattern("\"2:1\"", 1) + osc,
       track + pattern("0", 1, rows + "    ...\n    ...\n    ...\n    ...\n") +
           pattern("\"2:1\"", 1, rows + "    ...\n    ...\n    ...\n    ...\n") + osc},
      {"a tail after a held note of a sustaining envelope starts with a release",
       track + with(pattern("0", 1), "  ring = \"1 beat\"\n") + osc + sustain,
       track + pattern("0", 1, rows + "    ===\n    ...\n") + osc + sustain},
  });
}

TEST(SongLanguage, EveryUnitGivesItsStoredNumber) {
  // Each field in its unit beside the number it stores (at 120 bpm, 4 beats
  // a bar): the nearest, halves away from zero.
  const struct {
    const char* table;  // the device table, with "F = VALUE" inside
    const char* unit;
    const char* number;
  } cases[] = {
      {"[[track.delay]]\nF", "time = \"250 ms\"", "time = 11025"},
      {"[[track.delay]]\nF", "time = \"0.1 s\"", "time = 4410"},
      {"[[track.delay]]\nF", "time = \"1200 frames\"", "time = 1200"},
      {"[[track.delay]]\nF", "time = \"1 beat\"", "time = 22050"},
      {"[[track.delay]]\nF", "time = \"1/16\"", "time = 5513"},   // 5512.5
      {"[[track.delay]]\nF", "time = \"1/8.\"", "time = 16538"},  // dotted: 16537.5
      {"[[track.delay]]\nF", "time = \"1/4t\"", "time = 14700"},  // a triplet
      {"[[track.delay]]\nF", "jitter = \"1 ms\"", "jitter = 44"},
      {"[[track.delay]]\nF", "mod_depth = \"0.5 ms\"", "mod_depth = 22"},  // 22.05
      {"[[track.delay]]\nF", "stereo = \"10 ms\"", "stereo = 441"},
      {"[[track.delay]]\nF", "feedback = \"-6 dB\"", "feedback = 32"},
      {"[[track.delay]]\nF", "mod_rate = \"1.4 Hz\"", "mod_rate = 2"},
      {"[[track.chorus]]\nvoices = 5\nF", "depth = \"8 ms\"", "depth = 353"},
      {"[[track.chorus]]\nvoices = 5\nF", "gain = \"+3 dB\"", "gain = 26"},
      {"[[track.oscillator]]\nF", "amplitude = \"-6 dB\"", "amplitude = 128"},
      {"[[track.oscillator]]\namplitude = 1\nF", "vibrato_rate = \"5.6 Hz\"", "vibrato_rate = 90"},
      {"[[track.oscillator]]\namplitude = 1\nF", "fine_tune = \"-25 cents\"", "fine_tune = -3"},
      {"[[track.filter]]\nF", "frequency = \"1.2 kHz\"", "frequency = 1200"},
      {"[[track.filter]]\nF", "frequency = \"440 Hz\"", "frequency = 440"},
      {"[[track.filter]]\nfrequency = 100\nF", "gain = \"6 dB\"", "gain = 6"},
      {"[[track.filter]]\nfrequency = 100\nF", "bandwidth = \"0.5 oct\"", "bandwidth = -128"},
      {"[[track.filter]]\nfrequency = 100\nF", "drive = \"+6 dB\"", "drive = 16"},
      {"[[track.filter]]\nfrequency = 100\nF", "drive = \"-6 dB\"", "drive = -63"},
      {"[[track.distortion]]\nF", "drive = \"+12 dB\"", "drive = 95"},
      {"[[track.distortion]]\nF", "level = \"-1 dB\"", "level = 227"},
      {"[[track.waveshaper]]\nF", "pregain = \"+6 dB\"", "pregain = 32"},
      {"[[track.waveshaper]]\nF", "gain = \"-inf dB\"", "gain = 0"},
  };
  const std::string pre = "[[track]]\nvolume = 1\n  [[track.oscillator]]\n  amplitude = 1\n";
  std::vector<Pair> pairs;
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.unit);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string table = std::string("  ") + cases[i].table;
    pairs.push_back({names[i].c_str(), pre + replaced(table, "F", cases[i].unit) + "\n",
                     pre + replaced(table, "F", cases[i].number) + "\n"});
  }
  // Levels, times and frequencies of envelope points and modulation
  // offsets are in their target's unit; the track's and the mixer's levels.
  const std::string env =
      "  [[track.delay]]\n    [[track.delay.envelope]]\n    target = \"time\"\n"
      "    points = [[0, \"10 ms\"], [\"1/16\", \"1/8\"]]\n"
      "  [[track.filter]]\n  frequency = 100\n    [[track.filter.modulation]]\n    source_type = 1\n"
      "    target = \"frequency\"\n    read_op = \"add\"\n    offset = \"0.5 kHz\"\n"
      "    [[track.filter.envelope]]\n    target = \"frequency\"\n    points = [[\"1:1\", \"2 kHz\"]]\n"
      "  [[track.waveshaper]]\n  gain = 255\n    [[track.waveshaper.envelope]]\n"
      "    target = \"gain\"\n    read_op = \"multiply\"\n    points = [[0, \"0 dB\"], [\"2 bars\", \"-inf dB\"]]\n";
  const std::string env_numbers =
      "  [[track.delay]]\n    [[track.delay.envelope]]\n    target = \"time\"\n"
      "    points = [[0, 441], [5513, 11025]]\n"
      "  [[track.filter]]\n  frequency = 100\n    [[track.filter.modulation]]\n    source_type = 1\n"
      "    target = \"frequency\"\n    read_op = \"add\"\n    offset = 500\n"
      "    [[track.filter.envelope]]\n    target = \"frequency\"\n    points = [[0, 2000]]\n"
      "  [[track.waveshaper]]\n  gain = 255\n    [[track.waveshaper.envelope]]\n"
      "    target = \"gain\"\n    read_op = \"multiply\"\n    points = [[0, 255], [176400, 0]]\n";
  pairs.push_back({"envelope points and a modulation offset in their target's unit",
                   pre + env, pre + env_numbers});
  pairs.push_back({"the track's volume, a pattern start, the mixer's gain and the song's length",
                   "[[track]]\nvolume = \"-3 dB\"\n" + pattern("\"2 bars\"", 1) +
                       "  [[track.oscillator]]\n  amplitude = 1\n",
                   "[[track]]\nvolume = 181\n" + pattern("176400", 1) +
                       "  [[track.oscillator]]\n  amplitude = 1\n"});
  expect_same_bytes(pairs);
  const auto a = compiled("[header]\nlength = \"8 bars\"\n" + kHead.substr(9) + kTail, "length");
  const auto b = compiled("[header]\nlength = 16\n" + kHead.substr(9) + kTail, "length");
  EXPECT_TRUE(a == b);
  const auto m = compiled(kHead + "[mixer]\nmaster_gain = \"-6 dB\"\n[end]\n", "mixer");
  const auto n = compiled(kHead + "[mixer]\nmaster_gain = -32\n[end]\n", "mixer");
  EXPECT_TRUE(m == n);
}

// What fx-song check --explain prints: each value in a unit, in file order,
// with its stored number said back in the unit.
TEST(SongLanguage, ExplainSaysEachStoredNumber) {
  std::vector<uint8_t> out;
  std::string err;
  std::vector<song::ExplainedValue> explained;
  song::CompileOptions o;
  o.explained = &explained;
  const std::string text = kHead + "[[track]]\nvolume = \"-6 dB\"\n" +
                           "  [[track.oscillator]]\n  amplitude = 200\n"
                           "  [[track.delay]]\n  time = \"1/8.\"\n" + kTail;
  ASSERT_TRUE(song::compile(text, "t.song", &out, &err, o)) << err;
  ASSERT_EQ(explained.size(), 2u);
  EXPECT_EQ(explained[0].line, 6u);
  EXPECT_EQ(explained[0].field, "track.volume");
  EXPECT_EQ(explained[0].written, "\"-6 dB\"");
  EXPECT_EQ(explained[0].back, "128 (-5.99 dB)");
  EXPECT_EQ(explained[1].back, "16538 frames (375.011 ms)");
}

}  // namespace

namespace {

std::string error_of(const std::string& text) {
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_FALSE(song::compile(text, "t.song", &out, &err)) << text;
  return err;
}

// Mistakes are reported at their own line and column, with what happens and
// the fix; a misspelt name gets the closest one a musician writes.
TEST(SongLanguage, MistakesAreNamedWhereTheyStand) {
  const std::string head = "[tempo]\nbpm = 120\n[[track]]\nvolume = 1\n";  // lines 1-4
  const std::string inst = "[[instrument]]\nname = \"pad\"\n  [[instrument.filter]]\n";
  const std::string def = "[[pattern]]\nname = \"verse\"\nrows_per_beat = 1\nrows = 'C-4'\n";
  const struct {
    std::string text, want;
  } cases[] = {
      {head + "\n  [[track.oscilator]]\n  amplitude = 1\n",
       "t.song:6:3: error: [[track.oscilator]] is not a table of a track; did you mean "
       "[[track.oscillator]]?"},
      {"[[trak]]\nvolume = 1\n", "t.song:1:1: error: [[trak]] is not a table of a song; did you mean [[track]]?"},
      {head + "  [[track.filtr]]\n", "t.song:5:3: error: [[track.filtr]] is not a table of a track; did "
                                     "you mean [[track.filter]]?"},
      {"[mixr]\n", "t.song:1:1: error: [mixr] is not a table of a song; did you mean [mixer]?"},
      {head + "  [[track.oscillator]]\n  amplitude = 1\n    [[track.oscillator.envelop]]\n",
       "t.song:7:5: error: [[track.oscillator.envelop]] is not a table of a device; did you mean "
       "[[track.oscillator.envelope]]?"},
      {"[tempo]\nbpm = 120\n[midi]\n", "t.song:3:1: error: [midi] is not a table of a song (tables: song, "
                                       "header, start, tempo, instrument, pattern, track, mixer, master, end)"},
      {"[tempo]\nbpm = 120.5\n", "t.song:2:7: error: tempo.bpm = 120.5 is not a whole number; write 120 or 121"},
      {head + "  [[track.filter]]\n    [[track.filter.envelope]]\n    target = 1\n"
              "    points = [[0, 0], [\"100 ms\", 1], [\"50 ms\", 2]]\n",
       "t.song:8:39: error: envelope.points[2]: its time \"50 ms\" (2205 frames) comes before the time "
       "of the point before it (4410 frames); the points of an envelope go in time order"},
      {inst + head + "instrument = \"pda\"\n",
       "t.song:8:14: error: track.instrument = \"pda\": no [[instrument]] has this name (instruments: pad)"},
      {inst + head + "instrument = \"pad\"\noverride.filtre.frequency = 3\n",
       "t.song:9:10: error: override.filtre: [[instrument]] \"pad\" has no 'filtre'; did you mean "
       "'filter'? (it has: filter)"},
      {inst + head + "override.filter.frequency = 3\n",
       "t.song:8:1: error: track.override changes fields of the track's instrument, and the track "
       "names none"},
      {def + head + "play = [{ pattern = \"vers\", start = 0 }]\n",
       "t.song:9:21: error: track.play[0].pattern = \"vers\": no [[pattern]] has this name; did you "
       "mean \"verse\"?"},
      {def + head + "play = [{ pattern = \"verse\", start = 0, swing = 3 }]\n",
       "t.song:9:41: error: track.play[0]: unknown field 'swing' (a placement takes pattern, start, "
       "repeats and ring"},
      {def + "start = 0\n", "t.song:5:9: error: [[pattern]] \"verse\": 'start' belongs to each "
                            "placement of the pattern"},
      {head + "  [[track.delay]]\n  feedback = \"250 ms\"\n",
       "t.song:6:14: error: delay.feedback = \"250 ms\": 'ms' is not a unit of this field, which "
       "takes a level in dB (\"-6 dB\"), or a number -128..127"},
      {"[[track]]\nvolume = 1\n  [[track.delay]]\n  time = \"1 beat\"\n",
       "t.song:4:10: error: delay.time = \"1 beat\": a time in beats or bars needs a positive tempo "
       "before it in the file"},
      {head + "  [[track.oscillator]]\n  amplitude = \"+3 dB\"\n",
       "t.song:6:15: error: oscillator.amplitude = \"+3 dB\" is 360, out of range 0..255 (-inf dB to 0 dB)"},
      {head + "ring = \"loud\"\n", "t.song:5:8: error: track.ring = \"loud\": it is not a time"},
      // After a chord's notes come its columns, numbers or '.'.
      {head + "  [[track.pattern]]\n  start = 0\n  repeats = 1\n  rows_per_beat = 1\n"
              "  rows = 'C-4 E4'\n",
       "t.song:9:15: error: pattern rows: unknown note name 'E4'; did you mean 'E-4'?"},
      {head + "  [[track.pattern]]\n  start = 0\n  repeats = 1\n  rows_per_beat = 1\n"
              "  rows = 'C-4 E-4 . x1'\n",
       "t.song:9:21: error: pattern rows: gate = 'x1' is out of range 0..255 (or '.' for 0)"},
  };
  for (const auto& c : cases) {
    const std::string err = error_of(c.text);
    EXPECT_EQ(err.substr(0, c.want.size()), c.want) << "--- text:\n" << c.text;
  }
}

// The voices of chords count against the mixer's 31 tracks: the message
// names the count and every track with the tracks it takes.
TEST(SongLanguage, TooManyVoicesNameTheTracksThatTakeThem) {
  std::string text = "[tempo]\nbpm = 120\n";
  for (int i = 0; i < 4; ++i) {
    text += "[[track]]\nname = \"t" + std::to_string(i) + "\"\nvolume = 1\n"
            "  [[track.pattern]]\n  start = 0\n  repeats = 1\n  rows_per_beat = 1\n"
            "  rows = 'C-1 C-2 C-3 C-4 C-5 C-6 C-7 C-8'\n";
  }
  const std::string err = error_of(text);
  EXPECT_EQ(err, "t.song:27:1: error: the song needs 32 tracks, more than the 31 the mixer can "
                 "take: \"t0\" 8 (the notes of its chords), \"t1\" 8 (the notes of its chords), "
                 "\"t2\" 8 (the notes of its chords), \"t3\" 8 (the notes of its chords); give "
                 "chords fewer notes or merge tracks");
}

}  // namespace

namespace {

// The decompiler writes the shorthands where the stream holds their
// records: tracks alike but for their rows as one chord track, a pattern met
// more than once as a named pattern placed where it plays, a chain that
// tracks share as an instrument. The text compiles back to the same bytes,
// and without the shorthands every record is spelled out.
TEST(SongLanguage, DecompileFindsTheShorthands) {
  const std::string inst = "[[instrument]]\nname = \"pluck\"\n" + chain("instrument");
  const std::string def = "[[pattern]]\nname = \"riff\"\nrows_per_beat = 2\nrows = '''\n"
                          "  C-4\n  ...\n  E-4 G-4\n  ===\n'''\n";
  const std::string text =
      kHead + inst + def +
      "[[track]]\nname = \"lead\"\nvolume = 200\ninstrument = \"pluck\"\n"
      "play = [{ pattern = \"riff\", start = 0 }, { pattern = \"riff\", start = \"3:1\", repeats = 2 }]\n"
      "[[track]]\nname = \"bass\"\nvolume = 180\ninstrument = \"pluck\"\n" + pattern("0", 4) + kTail;
  const auto bytes = compiled(text, "shorthands");
  const std::string back = song::decompile(bytes);
  for (const char* want : {"[[instrument]]\nname = \"lead\"\n", "[[instrument.filter.envelope]]",
                           "[[pattern]]\nname = \"lead 1\"\n", "instrument = \"lead\"\n",
                           "play = [\n  { pattern = \"lead 1\", start = \"1:1\" },\n"
                           "  { pattern = \"lead 1\", start = \"3:1\", repeats = 2 },\n]\n",
                           "# track 1-2 \"lead\", a chord of 2 voices",
                           "  E-4  G-4\n", "  ===  ===\n"})
    EXPECT_NE(back.find(want), std::string::npos) << want << "\n" << back;
  EXPECT_TRUE(compiled(back, "decompiled") == bytes) << back;
  // The bass plays the instrument too, its pattern inline.
  EXPECT_NE(back.find("name = \"bass\"\nvolume = 180\npan = 0\nmute = false\nsolo = false\n"
                      "instrument = \"lead\"\n\n  # bars 1-2\n  [[track.pattern]]"),
            std::string::npos)
      << back;

  const std::string plain = song::decompile(bytes, {.shorthands = false});
  for (const char* absent : {"[[pattern]]", "[[instrument]]", "play =", "a chord"})
    EXPECT_EQ(plain.find(absent), std::string::npos) << absent;
  EXPECT_TRUE(compiled(plain, "decompiled plainly") == bytes);
}

}  // namespace
