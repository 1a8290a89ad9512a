// The stream validator: every class of broken or hostile stream is refused
// with a message naming the offset, the record kind and the field, and
// unusual streams that the format allows are accepted and play.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <tuple>
#include <string>
#include <vector>

#include "songfile/default_song.h"
#include "songfile/files.h"
#include "playback/render.h"
#include "engine/validate.h"
#include "format/writer.h"

namespace {

using namespace fx;

// A small song with one of each kind that has indexes to check. Offsets of
// the records are kept so that cases can break one field.
struct Song {
  StreamWriter w;
  size_t pattern = 0, osc = 0, env = 0, filter = 0, delay = 0, mod = 0, mixer = 0, end = 0;

  explicit Song(bool with_end = true) {
    w.header();
    w.start_marker();
    w.tempo(160);
    w.track("lead", 255, 0);
    pattern = w.pattern(0, 4, 8, 4);
    w.row(58);
    w.row(0);
    w.row(255);
    w.row(61, 0, 40, 1, 200);
    osc = w.add(kOscillator);
    w.set<uint8_t>(osc, oscillator_rec::amplitude, 200);
    env = w.envelope(0, 0, 255, 3, 0);
    w.point(500, 100);
    w.point(2000, 0);
    filter = w.add(kFilter);
    w.set<int16_t>(filter, filter_rec::frequency, 1200);
    delay = w.add(kDelay);
    w.set<uint16_t>(delay, delay_rec::time, 300);
    w.set<int8_t>(delay, delay_rec::feedback, 20);
    mod = w.modulation(1, 0, 0, 1, 100, 0);
    mixer = w.mixer();
    if (with_end) end = w.end_marker();
  }
  std::vector<uint8_t>& bytes() { return w.bytes(); }
};

std::string refusal(const std::vector<uint8_t>& bytes) {
  ValidationError err;
  if (validate_stream(bytes, &err)) return "(accepted)";
  EXPECT_EQ(err.message.rfind("offset " + std::to_string(err.offset) + ": ", 0), 0u)
      << err.message;
  return err.message;
}

std::string at(size_t offset, const std::string& rest) {
  return "offset " + std::to_string(offset) + ": " + rest;
}

TEST(Validate, TheFixtureAndTheDefaultSongAreAccepted) {
  Song s;
  EXPECT_EQ(refusal(s.bytes()), "(accepted)");
  auto d = default_song();
  EXPECT_EQ(refusal(std::vector<uint8_t>(d.begin(), d.end())), "(accepted)");
}

// Nothing to play (an empty file, /dev/null, a stream that is only its
// terminator) is refused rather than played as silence.
TEST(Validate, RefusesAStreamWithNoRecords) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {{}, "the stream is empty (0 bytes): it holds no records"},
      {{0}, "the stream holds no records: its first byte is the terminator"},
      {{0, 8, 0, 0}, "the stream holds no records: its first byte is the terminator"},
  };
  for (const Case& c : cases) {
    ValidationError err;
    EXPECT_FALSE(validate_stream(c.bytes, &err));
    EXPECT_EQ(err.message, c.message);
  }
  std::vector<uint8_t> one(kind_record_length(kStartMarker), 0);
  one[0] = kStartMarker;
  EXPECT_EQ(refusal(one), "(accepted)");  // one record is enough
}

TEST(Validate, RefusesAStreamThatLeavesNoTerminator) {
  std::vector<uint8_t> big(kStreamSize, 0);
  ValidationError err;
  EXPECT_FALSE(validate_stream(big, &err));
  EXPECT_EQ(err.message,
            "the stream is 25000000 bytes; a project stream must be shorter than 25000000 "
            "bytes");
  big.pop_back();
  big[0] = kHeader;
  EXPECT_TRUE(validate_stream(big, &err)) << err.message;  // a header, then zeros
}

struct Case {
  const char* what;
  std::function<std::string(Song&)> breaks;  // breaks the song, returns the message
};

// One fault per case; the expected message names the offset, kind and field.
const Case kRefused[] = {
    {"unassigned opcode",
     [](Song& s) {
       s.bytes()[s.filter] = 4;  // length 8: the walk would step on, but has no handler
       return at(s.filter, "opcode 4: is not a record kind the player can run (it has no handler)");
     }},
    {"unregistered opcode",
     [](Song& s) {
       s.bytes()[s.mixer] = 200;
       return at(s.mixer, "opcode 200: is not a record kind the player can run (it has no handler)");
     }},
    {"record cut off",
     [](Song& s) {
       s.bytes().resize(s.delay + 1000);
       return at(s.delay, "delay record: is cut off by the end of the data (the record is "
                          "352835 bytes, 1000 remain)");
     }},
    {"end marker cut off",
     [](Song& s) {
       s.bytes().resize(s.end + 1);
       return at(s.end, "end record: is cut off by the end of the data (the record is 9 "
                        "bytes, 1 remain)");
     }},
    {"row cut off inside the pattern's rows",
     [](Song& s) {
       s.bytes().resize(s.pattern + 21 + 17 + 5);
       return at(s.pattern + 21 + 17, "row record: is cut off by the end of the data (the "
                                      "record is 17 bytes, 5 remain)");
     }},
    {"envelope target",
     [](Song& s) {
       s.bytes()[s.env + envelope_rec::target] = 32;
       return at(s.env, "envelope record: target = 32 is outside 0..31");
     }},
    {"envelope merge operator",
     [](Song& s) {
       s.bytes()[s.env + envelope_rec::merge_op] = 5;
       return at(s.env, "envelope record: merge_op = 5 is outside 0..4");
     }},
    {"envelope read operator",
     [](Song& s) {
       s.bytes()[s.env + envelope_rec::read_op] = 255;
       return at(s.env, "envelope record: read_op = 255 is outside 0..4");
     }},
    {"envelope breakpoints out of order",
     [](Song& s) {
       const size_t second = s.env + 31 + 15;
       s.w.set<int32_t>(second, point_rec::time, 499);
       return at(second, "point record: time = 499 is before the previous breakpoint's time "
                         "500 (breakpoint times must not decrease)");
     }},
    {"modulation target",
     [](Song& s) {
       s.bytes()[s.mod + modulation_rec::target] = 40;
       return at(s.mod, "modulation record: target = 40 is outside 0..31");
     }},
    {"modulation read operator",
     [](Song& s) {
       s.bytes()[s.mod + modulation_rec::read_op] = 5;
       return at(s.mod, "modulation record: read_op = 5 is outside 0..4");
     }},
    {"modulation note parameter",
     [](Song& s) {
       s.bytes()[s.mod + modulation_rec::source_index] = 5;
       return at(s.mod, "modulation record: source_index = 5 is outside 0..4 (a note "
                        "parameter, for source_type 1)");
     }},
    {"modulation track output",
     [](Song& s) {
       s.bytes()[s.mod + modulation_rec::source_type] = 0;
       s.bytes()[s.mod + modulation_rec::source_index] = 32;
       return at(s.mod, "modulation record: source_index = 32 is outside 0..31 (a tick "
                        "buffer table entry, for source_type 0)");
     }},
    {"oscillator mix mode",
     [](Song& s) {
       s.bytes()[s.osc + oscillator_rec::mix_mode] = 5;
       return at(s.osc, "oscillator record: mix_mode = 5 is outside 0..4");
     }},
    {"filter mode",
     [](Song& s) {
       s.bytes()[s.filter + filter_rec::mode] = 5;
       return at(s.filter, "filter record: mode = 5 is outside 0..4");
     }},
    {"delay write position past the line",
     [](Song& s) {
       s.w.set<int32_t>(s.delay, delay_rec::write_pos, 44100);
       return at(s.delay, "delay record: write_pos = 44100 is outside 0..44099");
     }},
    {"delay write position negative",
     [](Song& s) {
       s.w.set<int32_t>(s.delay, delay_rec::write_pos, -1);
       return at(s.delay, "delay record: write_pos = -1 is outside 0..44099");
     }},
    {"more rows counted than present",
     [](Song& s) {
       s.w.set<int16_t>(s.pattern, pattern_rec::rows, 5);
       return at(s.pattern, "pattern record: rows = 5 but 4 row records follow");
     }},
    {"fewer rows counted than present",
     [](Song& s) {
       s.w.set<int16_t>(s.pattern, pattern_rec::rows, 3);
       return at(s.pattern, "pattern record: rows = 3 but 4 row records follow");
     }},
};

TEST(Validate, RefusesEachClassOfBrokenStream) {
  for (const Case& c : kRefused) {
    SCOPED_TRACE(c.what);
    Song s;
    const std::string expected = c.breaks(s);
    EXPECT_EQ(refusal(s.bytes()), expected);
  }
}

TEST(Validate, FaultsAfterTheEndMarkerAreNeverWalked) {
  Song s;
  s.w.raw({200, 4, 5});
  size_t env = s.w.envelope(99, 0, 0, 9, 9);
  s.bytes().resize(env + 3);  // even a cut-off record
  EXPECT_EQ(refusal(s.bytes()), "(accepted)");
}

// Track numbers index the 32-entry track tables, entry 31 being the master.
TEST(Validate, TrackCountsAndTheMixerPlace) {
  auto song = [](int tracks, bool track_after_mixer) {
    StreamWriter w;
    w.tempo(120);
    std::vector<size_t> at;
    for (int i = 0; i < tracks; ++i) at.push_back(w.track("t", 255, 0));
    size_t mixer = w.mixer();
    size_t late = track_after_mixer ? w.track("late", 255, 0) : 0;
    return std::tuple{w.bytes(), at, mixer, late};
  };
  {
    auto [bytes, tracks, mixer, late] = song(31, false);
    EXPECT_EQ(refusal(bytes), "(accepted)");
  }
  {
    auto [bytes, tracks, mixer, late] = song(32, false);
    EXPECT_EQ(refusal(bytes),
              at(tracks[31], "track record: track number = 31 is outside 0..30 (a song holds "
                             "at most 31 tracks)"));
  }
  {
    auto [bytes, tracks, mixer, late] = song(2, true);
    EXPECT_EQ(refusal(bytes),
              at(late, "track record: comes after the mixer record at offset " +
                           std::to_string(mixer) + "; the mixer must follow the last track"));
  }
}

// Slot 32's note event table and each envelope's slot hold 1800 entries.
TEST(Validate, TablesThatWouldOverflow) {
  auto pattern = [](int rows, uint8_t first_note) {
    StreamWriter w;
    w.track("t", 255, 0);
    size_t p = w.pattern(0, int16_t(rows), 1, 4);
    w.row(first_note);
    for (int i = 1; i < rows; ++i) w.row(60);
    return std::pair{w.bytes(), p};
  };
  // 900 note rows: 1800 events. An empty first row reserves the wrap pair.
  EXPECT_EQ(refusal(pattern(900, 60).first), "(accepted)");
  EXPECT_EQ(refusal(pattern(900, 0).first), "(accepted)");  // 2 + 899 * 2
  {
    auto [bytes, p] = pattern(901, 60);
    EXPECT_EQ(refusal(bytes),
              at(p, "pattern record: rows = 901 give 1802 note events; the note table holds 1800"));
  }
  {
    auto [bytes, p] = pattern(900, 255);  // a release row first: 2 + 900 * 2
    EXPECT_EQ(refusal(bytes),
              at(p, "pattern record: rows = 900 give 1802 note events; the note table holds 1800"));
  }

  auto envelope = [](int breakpoints) {
    StreamWriter w;
    w.track("t", 255, 0);
    w.add(kFilter);
    size_t env = w.envelope(1, 0, 0);
    for (int i = 1; i < breakpoints; ++i) w.point(i, 0);
    return std::pair{w.bytes(), env};
  };
  EXPECT_EQ(refusal(envelope(1800).first), "(accepted)");
  auto [bytes, env] = envelope(1801);
  EXPECT_EQ(refusal(bytes),
            at(env, "envelope record: has more than 1800 breakpoints; a slot holds 1800"));
}

// Every walk runs every record that works on the tick's frames: a stream
// holds at most kMaxWorkRecords of them. A track and 4,095 waveshapers are
// the most; one more record of a kind that works is refused at that record,
// one the walk steps over (or one after the end marker) is not.
TEST(Validate, TheWorkOfATickIsBounded) {
  auto full = [] {
    StreamWriter w;
    w.tempo(120);
    w.track("t", 255, 0);
    for (long i = 1; i < kMaxWorkRecords; ++i) w.add(kWaveshaper);
    return w;
  };
  EXPECT_EQ(refusal(full().bytes()), "(accepted)");
  const struct {
    uint8_t op;
    bool counts;
  } cases[] = {
      {kPattern, true},    {kEnvelope, true}, {kOscillator, true}, {kMixer, true},
      {kDistortion, true}, {kChorus, true},   {kWaveshaper, true}, {kFilter, true},
      {kDelay, true},      {kModulation, true}, {kHeader, false},  {kStartMarker, false},
      {kTempo, false},     {kKind14, false},  {kKind19, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.op));
    StreamWriter w = full();
    const size_t extra = w.add(c.op);
    const std::string name = find_kind(c.op)->name;
    EXPECT_EQ(refusal(w.bytes()),
              c.counts ? at(extra, name + " record: is the 4,097th record that works on every "
                                          "tick; a stream holds at most 4,096 (tracks, patterns, "
                                          "devices, envelopes, modulation records and the mixer "
                                          "count), so that no tick takes unbounded work")
                       : "(accepted)");
  }
  StreamWriter w = full();
  w.end_marker();
  w.add(kOscillator);  // never walked
  EXPECT_EQ(refusal(w.bytes()), "(accepted)");
  // A second track counts like any other record that works.
  StreamWriter t = full();
  const size_t second = t.track("u", 255, 0);
  EXPECT_NE(refusal(t.bytes()).find(at(second, "track record: is the 4,097th")), std::string::npos);
}

// Values the format defines, however odd, are not the validator's business.
TEST(Validate, AcceptsOddButDefinedValues) {
  Song s;
  auto& b = s.bytes();
  b[s.mod + modulation_rec::source_type] = 2;  // note period: the index is not read
  b[s.mod + modulation_rec::source_index] = 250;
  b[s.osc + oscillator_rec::waveform] = 9;     // silence
  b[s.filter + filter_rec::curve] = 200;       // identity curve
  b[s.env + envelope_rec::loop] = 1;           // loop points past the breakpoints
  b[s.env + envelope_rec::loop_start] = 200;
  b[s.env + envelope_rec::loop_end] = 255;
  s.w.set<int16_t>(s.filter, filter_rec::frequency, -900);
  s.w.set<float>(s.filter, filter_rec::left_x1, std::numeric_limits<float>::quiet_NaN());
  s.w.set<double>(s.osc, oscillator_rec::main_phase, std::numeric_limits<double>::infinity());
  EXPECT_EQ(refusal(b), "(accepted)");
  b[s.mod + modulation_rec::source_type] = 7;  // writes no slot values
  EXPECT_EQ(refusal(b), "(accepted)");
}

// No start marker, no end marker, a master chain of every effect after the
// mixer, the kind-14 and kind-19 records and a second mixer: all allowed, and they play.
TEST(Validate, UnusualButValidStreamsAreAcceptedAndPlay) {
  StreamWriter w;
  w.tempo(140);
  w.track("bass", 255, -20);
  w.pattern(0, 2, 100, 4);
  w.row(40);
  w.row(0);
  size_t osc = w.add(kOscillator);
  w.set<uint8_t>(osc, oscillator_rec::amplitude, 255);
  w.mixer(10);
  size_t f = w.add(kFilter);
  w.set<int16_t>(f, filter_rec::frequency, 3000);
  size_t d = w.add(kDelay);
  w.set<uint16_t>(d, delay_rec::time, 200);
  w.set<int8_t>(d, delay_rec::feedback, 30);
  w.modulation(0, 31, 0, 1, 1000, 0);  // reads the song buffer
  size_t c = w.add(kChorus);
  w.set<uint8_t>(c, chorus_rec::voices, 3);
  w.set<uint16_t>(c, chorus_rec::depth, 100);
  size_t dist = w.add(kDistortion);
  w.set<uint8_t>(dist, distortion_rec::level, 255);
  size_t ws = w.add(kWaveshaper);
  w.set<uint8_t>(ws, waveshaper_rec::gain, 255);
  w.add(kKind14);
  w.add(kKind19);
  w.mixer();  // a second mixer mixes the tracks again; no track follows it
  // No end marker and no terminator: the zero fill ends it.
  ASSERT_EQ(refusal(w.bytes()), "(accepted)");

  std::string err;
  auto r = make_renderer(w.bytes(), &err);
  ASSERT_TRUE(r) << err;
  ASSERT_TRUE(render_song(*r, 30, {})) << describe_walk_error(*r->engine);
  long energy = 0;
  for (size_t i = 0; i < 30 * kTickBytes / 2; ++i) energy += std::abs(r->engine->song[i]);
  EXPECT_GT(energy, 0);
}

// The tools refuse a broken song with the validator's message and leave no
// output behind; fx-dump still lists the records before its verdict.
TEST(Validate, ToolsRefuseWithTheMessage) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/fx-validate-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const std::string song = (dir / "bad.fx").string(), wav = (dir / "out.wav").string();
  const std::string log = (dir / "log.txt").string();
  Song s;
  s.bytes()[s.env + envelope_rec::target] = 40;
  std::string err;
  ASSERT_TRUE(write_file_atomic(song, s.bytes(), &err)) << err;
  auto run = [&](const std::string& cmd) {
    int rc = std::system((cmd + " >" + log + " 2>&1").c_str());
    std::vector<uint8_t> text;
    EXPECT_TRUE(read_file(log, &text, &err)) << err;
    return std::pair{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(text.begin(), text.end())};
  };
  const std::string bin = FX_BINARY_DIR;
  const std::string where = "offset " + std::to_string(s.env) + ": envelope record: target = 40 is outside 0..31";

  auto [rc, out] = run(bin + "/fx-render " + song + " -o " + wav);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "fx-render: " + song + ": " + where + "\n");
  EXPECT_FALSE(fs::exists(wav));

  std::tie(rc, out) = run(bin + "/fx-dump " + song);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("envelope"), std::string::npos) << out;  // the records come first
  EXPECT_NE(out.find("fx-dump: " + song + ": refused: " + where + "\n"), std::string::npos) << out;

  // Decompiling is how a broken stream gets mended: it warns and goes on.
  const std::string text = (dir / "bad.song").string();
  std::tie(rc, out) = run(bin + "/fx-song decompile " + song + " -o " + text);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "fx-song: " + song + ": warning: the player refuses this stream: " + where + "\n");
  EXPECT_TRUE(fs::exists(text));

  s.bytes()[s.env + envelope_rec::target] = 4;
  ASSERT_TRUE(write_file_atomic(song, s.bytes(), &err)) << err;
  std::tie(rc, out) = run(bin + "/fx-dump " + song);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("valid: the player can walk this stream"), std::string::npos) << out;
  fs::remove_all(dir);
}

}  // namespace
