// The readable song format: what text compiles to, that decompiling any
// stream and compiling it again gives the same bytes, the error messages of
// common mistakes, the fx-song command and the embedded default song.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "songfile/default_song.h"
#include "songfile/files.h"
#include "song/names.h"
#include "song/song.h"
#include "format/records.h"
#include "engine/validate.h"
#include "format/writer.h"
#include "temp_dir.h"

namespace {

using namespace fx;
namespace fs = std::filesystem;

// Compiles with validation off, so fragments without markers and deliberately odd streams still
// get through. A failure is recorded but does not stop the caller, which then works on whatever
// the compiler left in the result; the message prints the whole text to show which input was
// refused.
std::vector<uint8_t> compile_ok(const std::string& text) {
  std::vector<uint8_t> out;
  std::string err;
  song::CompileOptions raw;
  raw.validate = false;
  EXPECT_TRUE(song::compile(text, "t.song", &out, &err, raw)) << err << "\n--- text:\n" << text;
  return out;
}

// Validation stays at its default here, unlike in compile_ok, because one expected message comes
// from the player's own check of the finished stream. It also holds the compiler to leaving the
// output empty on a refusal, so a caller cannot take a partial stream for a result.
std::string compile_error(const std::string& text) {
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_FALSE(song::compile(text, "t.song", &out, &err)) << text;
  EXPECT_TRUE(out.empty());
  return err;
}

// Decompile, compile again: the same bytes, and the text is stable.
void expect_round_trip(const std::vector<uint8_t>& bytes, const std::string& what) {
  // The bytes are the reference and the text is the means: odd bytes may be written in any form
  // the compiler turns back into the same stream. The ASSERT checks below leave only this helper,
  // so a loop that calls it must test HasFatalFailure itself to stop early.
  const std::string text = song::decompile(bytes);
  const std::vector<uint8_t> back = compile_ok(text);
  // The sizes must agree before the loop below runs, since it indexes both vectors but is bounded
  // by one of them.
  ASSERT_EQ(back.size(), bytes.size()) << what << "\n" << text.substr(0, 4000);
  // Finds the offset of the first differing byte, which a maintainer can match to a record and
  // field, where a plain comparison of the vectors would only show that they differ somewhere.
  size_t diff = 0;
  while (diff < bytes.size() && bytes[diff] == back[diff]) ++diff;
  ASSERT_EQ(diff, bytes.size()) << what << ": first difference at byte " << diff << "\n"
                                << text.substr(0, 4000);
  EXPECT_EQ(song::decompile(back), text) << what;
}

// One song that touches most parts of the format, with values that differ from zero so that a
// field stored at the wrong offset shows. FieldsLandAtTheirNamedOffsets expects these exact
// numbers and this record order, so change both together. At 160 bpm a beat is 44100 * 60 / 160 =
// 16537.5 frames, which also puts rounding to the test.
const std::string kSmall = R"(
[song]
format = 1
[header]
[start]
[tempo]
bpm = 160
[[track]]
name = "lead"
volume = 200
pan = -50
mute = true
solo = 3
spare35 = 7
  [[track.pattern]]
  start = "33:1"
  repeats = 16
  rows_per_beat = 4
  swing = -7
  spare9 = 255
  spare12 = 4
  rows = '''
  # note leg gate ch p1 p2 p3 p4
    A-4  .   .    .  255
    ...
    C#4  L   40   2  1  2  3  4    # a comment
    Db4  7
    ===
    C-0
    C#21 . . . . . . . tail:0000000001000000
  '''
  [[track.oscillator]]
  amplitude = 255
  waveform = "square"
  offset = -3
  mix_mode = "divide"
  fine_tune = -5
    [[track.oscillator.envelope]]
    target = "fine_tune"
    read_op = "add"
    merge_op = "multiply"
    note_relative = true
    loop = true
    loop_start = 1
    loop_end = 2
    channel = 9
    lower = -100
    upper = 200
    points = [[-10, 255], ["1:2", 147], { time = 300, value = -1, tail = "hex:01" }]
  [[track.filter]]
  mode = "peak"
  frequency = -1532
  curve = 5
  bypass = true
    [[track.filter.modulation]]
    source_type = "note_period2"
    source_index = 4
    target = "frequency"
    read_op = "subtract"
    amount = -300
    offset = 12
[mixer]
master_gain = -64
  [[master.waveshaper]]
  mode = "ripple"
  pregain = 65535
  tail = "hex:0000000000010000"
[kind14]
[kind19]
flag = 1
a = 2116800
b = 1058400
[end]
)";

// Steps from opcode to opcode by record length and returns the match with index nth, counted from
// 0, or null when the terminator or the end comes first. The decrement sits behind the opcode
// test, so nth counts down on matching records alone. The pointer leads into b and is good only
// while b is alive and unchanged.
const uint8_t* find_record(const std::vector<uint8_t>& b, uint8_t op, int nth = 0) {
  size_t pos = 0;
  while (pos < b.size() && b[pos] != kTerminator) {
    if (b[pos] == op && nth-- == 0) return b.data() + pos;
    pos += kind_record_length(b[pos]);
  }
  return nullptr;
}

// Finds the first record of a kind by search, then walks on by record length, so it checks the
// order of neighbouring records as well as their fields.
TEST(SongCompile, FieldsLandAtTheirNamedOffsets) {
  const auto b = compile_ok(kSmall);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.back(), kTerminator);
  const uint8_t* t = find_record(b, kTrack);
  ASSERT_TRUE(t);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + track_rec::name)), "lead");
  EXPECT_EQ(t[track_rec::volume], 200);
  // Signed one-byte fields are read through a cast because the stream is unsigned: -50 is stored
  // as 206.
  EXPECT_EQ(int8_t(t[track_rec::pan]), -50);
  EXPECT_EQ(t[track_rec::mute], 1);
  EXPECT_EQ(t[track_rec::solo], 3);
  EXPECT_EQ(t[track_rec::spare35], 7);

  const uint8_t* p = find_record(b, kPattern);
  ASSERT_TRUE(p);
  // 32 full bars of 4 beats come before bar 33, so the start is 128 * 16537.5 = 2116800 frames, a
  // whole number although a single beat is not.
  EXPECT_EQ(load<int32_t>(p + pattern_rec::start_frame), 2116800);  // bar 33 at 160 bpm
  // The comment line at the top of the rows text is not counted; the seven lines that hold a note,
  // a rest or a release are.
  EXPECT_EQ(load<int16_t>(p + pattern_rec::rows), 7);               // counted from the lines
  EXPECT_EQ(load<int16_t>(p + pattern_rec::repeats), 16);
  EXPECT_EQ(int8_t(p[pattern_rec::rows_per_beat]), 4);
  EXPECT_EQ(int8_t(p[pattern_rec::swing]), -7);
  EXPECT_EQ(p[pattern_rec::spare9], 255);

  // Rows follow their pattern directly, in line order.
  const uint8_t* r = p + kind_record_length(kPattern);
  struct Row { uint8_t note, leg, gate, ch, p1, p2, p3, p4; };
  // A dot and a column left out both give 0, L in the legato column gives 1, and a number there is
  // stored as it stands, as with the 7. C#4 and Db4 are one note, so both give 50.
  const Row want[] = {{58, 0, 0, 0, 255, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
                      {50, 1, 40, 2, 1, 2, 3, 4},  {50, 7, 0, 0, 0, 0, 0, 0},
                      {255, 0, 0, 0, 0, 0, 0, 0},  {1, 0, 0, 0, 0, 0, 0, 0},
                      {254, 0, 0, 0, 0, 0, 0, 0}};
  // The opcode is asserted before the fields are read, so a missing row stops the test here and
  // does not compare fields of some other record. After the loop r points just past the last row.
  for (const Row& w : want) {
    ASSERT_EQ(r[0], kRow);
    EXPECT_EQ(r[row_rec::note], w.note);
    EXPECT_EQ(r[row_rec::legato], w.leg);
    EXPECT_EQ(r[row_rec::gate_cut], w.gate);
    EXPECT_EQ(r[row_rec::channel], w.ch);
    EXPECT_EQ(r[row_rec::param1], w.p1);
    EXPECT_EQ(r[row_rec::param1 + 3], w.p4);
    r += kind_record_length(kRow);
  }
  // A row ends with its eight tail bytes, so counting back 8 from the next record reaches tail
  // byte 0, and 4 more reaches the fifth pair of hex digits in the text, which is 01.
  EXPECT_EQ(r[-8 + 4], 1);  // the last row's tail byte 4
  EXPECT_EQ(r[0], kOscillator);

  const uint8_t* o = r;
  // Names are stored as numbers, so these checks pin the numbering: moving an entry in a name
  // table would change what existing songs compile to.
  EXPECT_EQ(o[oscillator_rec::waveform], 4);
  EXPECT_EQ(int8_t(o[oscillator_rec::offset]), -3);
  EXPECT_EQ(o[oscillator_rec::mix_mode], 4);

  const uint8_t* e = find_record(b, kEnvelope);
  ASSERT_TRUE(e);
  // An envelope must come straight after the device it was nested in, because the stream has no
  // other link between them here than order.
  EXPECT_EQ(e, o + kind_record_length(kOscillator));
  EXPECT_EQ(e[envelope_rec::target], 11);
  EXPECT_EQ(e[envelope_rec::read_op], 1);
  EXPECT_EQ(e[envelope_rec::merge_op], 3);
  EXPECT_EQ(e[envelope_rec::channel], 9);
  EXPECT_EQ(load<int16_t>(e + envelope_rec::lower), -100);
  // An envelope record holds its own first point, so the three points in the text become one
  // envelope and two point records.
  EXPECT_EQ(load<int32_t>(e + envelope_rec::time), -10);  // the first point
  EXPECT_EQ(load<int16_t>(e + envelope_rec::value), 255);
  const uint8_t* pt = e + kind_record_length(kEnvelope);
  ASSERT_EQ(pt[0], kPoint);
  EXPECT_EQ(load<int32_t>(pt + point_rec::time), 16538);  // one beat, 16537.5 rounded up
  EXPECT_EQ(load<int16_t>(pt + point_rec::value), 147);
  pt += kind_record_length(kPoint);
  ASSERT_EQ(pt[0], kPoint);
  // The text gives a single tail byte, 01, and it lands in the first of the point's last eight
  // bytes.
  EXPECT_EQ(pt[kind_record_length(kPoint) - 8], 1);  // its tail
  // The record after the second point is already the filter, which shows that no third point
  // record was written.
  EXPECT_EQ(pt[kind_record_length(kPoint)], kFilter);

  const uint8_t* f = find_record(b, kFilter);
  // Modes count from 0 in the order lowpass, highpass, bandpass, notch, peak, so the fifth name is
  // 4.
  EXPECT_EQ(f[filter_rec::mode], 4);
  EXPECT_EQ(load<int16_t>(f + filter_rec::frequency), -1532);
  EXPECT_EQ(f[filter_rec::curve], 5);
  EXPECT_EQ(f[filter_rec::bypass], 1);
  const uint8_t* m = find_record(b, kModulation);
  EXPECT_EQ(m[modulation_rec::source_type], 3);
  EXPECT_EQ(m[modulation_rec::source_index], 4);
  EXPECT_EQ(m[modulation_rec::target], 1);
  EXPECT_EQ(m[modulation_rec::read_op], 2);
  EXPECT_EQ(load<int16_t>(m + modulation_rec::amount), -300);

  // Stream order: ... modulation, mixer, master device, kind14, kind19, end, terminator.
  const uint8_t* mix = find_record(b, kMixer);
  // The track's last record is its modulation, and the mixer must follow it with nothing in
  // between; the master devices come after the mixer.
  EXPECT_EQ(mix, m + kind_record_length(kModulation));
  EXPECT_EQ(int8_t(mix[mixer_rec::master_gain]), -64);
  const uint8_t* ws = mix + kind_record_length(kMixer);
  ASSERT_EQ(ws[0], kWaveshaper);
  // 65535 fills an unsigned 16-bit field; read as signed it would come back as -1.
  EXPECT_EQ(load<uint16_t>(ws + waveshaper_rec::pregain), 65535);
  // In the tail text the sixth pair of hex digits is 01, hence byte 5 of the last eight.
  EXPECT_EQ(ws[kind_record_length(kWaveshaper) - 8 + 5], 1);
  const uint8_t* k19 = find_record(b, kKind19);
  EXPECT_EQ(load<int32_t>(k19 + kind19_rec::a), 2116800);
  // What remains from kind19 on is that record, the end marker and one terminator byte, so an
  // extra record or padding at the end would fail here.
  EXPECT_EQ(b.size() - size_t(k19 - b.data()),
            kind_record_length(kKind19) + kind_record_length(kEndMarker) + 1);
}

// Covers both directions of both conversions: text to number, including what must be refused, and
// number to text, which has to be exact or absent.
TEST(SongCompile, NotesAndPositions) {
  // Note value = byte - 1; value 57 is A-4 (440 Hz).
  const std::pair<const char*, int> notes[] = {
      {"A-4", 58}, {"C-4", 49}, {"C-0", 1},   {"C#21", 254}, {"Db4", 50}, {"c#4", 50},
      {"B-10", 132}, {"Cb1", 12}, {"...", 0}, {"===", 255},  {"H-4", -1}, {"C-22", -1},
      {"C4", -1},  {"C-04", -1}, {"Cb0", -1}, {"D#21", -1}};
  // A byte of 12 * octave + semitone + 1 gives A-4 = 48 + 9 + 1 = 58 and Cb1 = 12, one below C-1.
  // Cb0 would be 0 and D#21 would be 256, both outside the notes, so they are refused; -1 in the
  // table marks a refusal.
  for (auto [name, byte] : notes) {
    auto n = song::parse_note(name);
    if (byte < 0) {
      EXPECT_FALSE(n) << name;
    } else {
      ASSERT_TRUE(n && *n == byte) << name;
    }
    // These spellings are read but not written: byte 50 comes back as C#4 whether the text said
    // Db4 or c#4. The reverse check has to skip them.
    const std::string alias[] = {"Db4", "c#4", "Cb1"};
    if (byte >= 0 && std::find(std::begin(alias), std::end(alias), name) == std::end(alias)) {
      EXPECT_EQ(song::note_name(uint8_t(byte)), name);
    }
  }
  // Goes through all 256 byte values, so the rest, the release and each note have a name that
  // reads back to the same byte. An empty result compares unequal to b and fails too.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(song::parse_note(song::note_name(uint8_t(b))), b);

  struct Case { const char* pos; int bpb, bpm; int32_t frames; };
  // A beat is 2646000 / bpm frames, rounded at the end: bar 2 beat 3.5 at 120 bpm is 6.5 beats,
  // 6.5 * 22050 = 143325. With 3 beats per bar, 2:1 is 3 * 22050 = 66150. At 1 bpm a millionth of
  // a beat is 2.646 frames, which rounds to 3.
  const Case cases[] = {{"1:1", 4, 160, 0},        {"33:1", 4, 160, 2116800},
                        {"1:2", 4, 160, 16538},    {"2:3.5", 4, 120, 143325},
                        {"2:1", 3, 120, 66150},    {"1:1.000001", 4, 1, 3}};
  for (const Case& c : cases) {
    // Starts at -1, which no case expects, so a parse that reports success without storing a frame
    // is caught.
    int32_t f = -1;
    auto err = song::parse_position(c.pos, c.bpb, c.bpm, &f);
    EXPECT_FALSE(err) << c.pos << ": " << *err;
    EXPECT_EQ(f, c.frames) << c.pos;
  }
  int32_t f;
  // A returned value is the error text, so true means refused here: a beat past the end of the
  // bar, a bar before the first, and a tempo of 0, which gives no beat length.
  EXPECT_TRUE(song::parse_position("1:5", 4, 160, &f));
  EXPECT_TRUE(song::parse_position("0:1", 4, 160, &f));
  EXPECT_TRUE(song::parse_position("1:1", 4, 0, &f));
  EXPECT_TRUE(song::parse_position("99999:1", 4, 1, &f));  // beyond frame 2^31
  // Written back only where it converts to exactly the frame.
  EXPECT_EQ(song::position_text(2116800, 4, 160), "33:1");
  // Frame 16538 is accepted as 1:2 although the beat falls on 16537.5, because reading 1:2 gives
  // 16538 again. Frame 1 and negative frames below have no such text, and the caller must write a
  // plain number.
  EXPECT_EQ(song::position_text(16538, 4, 160), "1:2");
  EXPECT_EQ(song::position_text(143325, 4, 120), "2:3.5");
  EXPECT_FALSE(song::position_text(1, 4, 160));
  EXPECT_FALSE(song::position_text(-5, 4, 160));
}

// Every byte of every record kind non-zero (random), in a structured song
// and in arbitrary orders, through decompile and compile.
std::vector<uint8_t> random_record(std::mt19937& rng, uint8_t op, int zero_percent) {
  // Byte 0 keeps the opcode, or the walk would lose its place. A share of zero_percent records
  // stays zero after it; in the others about three bytes in four are drawn at random, so fields at
  // zero and fields with values occur side by side.
  std::vector<uint8_t> r(kind_record_length(op), 0);
  r[0] = op;
  const bool zero = int(rng() % 100) < zero_percent;
  for (size_t i = 1; i < r.size(); ++i)
    if (!zero && rng() % 4 != 0) r[i] = uint8_t(rng());
  // The name has quotes and a backslash, which need escapes in the text. Clearing the whole field
  // first leaves zeros after the ten characters, so it is a plain string and not random bytes.
  if (op == kTrack && rng() % 2) {  // a plain name sometimes
    std::memset(r.data() + track_rec::name, 0, track_rec::name_size);
    std::memcpy(r.data() + track_rec::name, "bass \"4\" \\", 10);
  }
  // 330750 frames are 20 beats at 160 bpm, so where the tempo is 160 and a bar has 4 beats this
  // start can be written as 6:1. A random frame would hardly ever reach that branch.
  if (op == kPattern && rng() % 2) store<int32_t>(r.data() + pattern_rec::start_frame, 66150 * 5);
  return r;
}

TEST(SongRoundTrip, EveryKindEveryByte) {
  // A fixed seed gives the same streams on each run, so a failure named by its stream number can
  // be repeated. Adding or removing a draw changes the streams after it.
  std::mt19937 rng(20261222);
  std::vector<uint8_t> kinds;
  // The terminator is left out because it would end the walk in the middle of a stream; the
  // endings are added separately below.
  for (const KindInfo& k : kKinds)
    if (k.opcode != kTerminator) kinds.push_back(k.opcode);
  // These opcodes are not in the table of kinds, yet they have a record length, so a walk can step
  // over them and the text must keep their bytes.
  for (uint8_t op : {4, 5, 16, 31, 53}) kinds.push_back(op);

  for (int n = 0; n < 60; ++n) {
    std::vector<uint8_t> s;
    auto add = [&](uint8_t op, int zero_percent = 20) {
      auto r = random_record(rng, op, zero_percent);
      s.insert(s.end(), r.begin(), r.end());
    };
    // Two streams in three follow the layout of a song and the third is in arbitrary order. The
    // ending goes by n modulo 4, and as 3 and 4 share no factor, twelve streams in a row cover
    // each layout with each ending.
    const bool structured = n % 3 != 2;
    if (structured) {
      add(kHeader);
      add(kStartMarker);
      add(kTempo);
      // Overwrites the tempo record just appended, which starts 11 bytes before the end, so this
      // must come before the next add. Half of the streams thus have a tempo at which the pattern
      // starts from random_record fall on a bar.
      if (n % 2) store<int16_t>(s.data() + s.size() - 11 + tempo_rec::tempo, 160);
      for (int t = 0; t < 3; ++t) {
        add(kTrack);
        add(kPattern);
        for (int row = int(rng() % 5); row-- > 0;) add(kRow);
        // Chorus and delay take the place of a smaller device in few streams. A delay record holds
        // its whole delay lines, so one in each chain would make the texts very long.
        const uint8_t chain[] = {kOscillator, kFilter, kDistortion, kWaveshaper,
                                 uint8_t(n % 10 == 0 ? kChorus : kFilter),
                                 uint8_t(n % 20 == 1 ? kDelay : kDistortion)};
        for (uint8_t d : chain) {
          add(d);
          if (rng() % 2) {
            add(kEnvelope);
            for (int p = int(rng() % 4); p-- > 0;) add(kPoint);
          }
          if (rng() % 2) add(kModulation);
        }
        // In one track out of four a record of a random kind follows the chain, so the text has to
        // leave the structured form and find its way back.
        if (rng() % 4 == 0) add(kinds[rng() % kinds.size()]);  // a stray record
      }
      add(kMixer);
      add(kWaveshaper);
      add(kEnvelope);
      add(kKind14);
      add(kKind19);
      add(kEndMarker);
    } else {
      for (int k = 0; k < 40; ++k) {
        const uint8_t op = kinds[rng() % kinds.size()];
        // Seven in eight of the drawn delays and choruses are skipped to keep the streams small;
        // the rest still appear at arbitrary places.
        if ((op == kDelay || op == kChorus) && rng() % 8) continue;
        add(op);
      }
    }
    switch (n % 4) {
      case 0: s.push_back(kTerminator); break;
      case 1: break;  // no terminator
      case 2:         // terminator and trailing bytes
        s.push_back(kTerminator);
        for (int k = 0; k < 40; ++k) s.push_back(uint8_t(rng()));
        break;
      case 3:  // cut off inside a record
        add(kFilter);
        // Removes the last five bytes of the filter, so its opcode promises more bytes than the
        // stream still has. The text has to keep this stump as raw bytes.
        s.erase(s.end() - 5, s.end());
        break;
    }
    expect_round_trip(s, "stream " + std::to_string(n));
    // An ASSERT in the helper does not end this test, so without the check one fault would be
    // reported for up to 60 streams.
    if (HasFatalFailure()) return;
  }
}

TEST(SongRoundTrip, UnusualStreams) {
  // Builds records in the given order without regard to whether a song would allow it. The tail is
  // appended as raw bytes, which is how the cases get terminators, bytes after them and an opcode
  // without a registered kind.
  auto bytes = [](std::initializer_list<uint8_t> ops, std::vector<uint8_t> tail = {}) {
    StreamWriter w;
    for (uint8_t op : ops) w.add(op);
    auto b = w.bytes();
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> b;
  } cases[] = {
      {"empty", {}},
      {"terminator only", {0}},
      {"no markers", bytes({kTempo, kTrack, kPattern, kRow, kOscillator, kMixer}, {0})},
      {"no terminator", bytes({kHeader, kStartMarker, kEndMarker})},
      {"bytes after the terminator", bytes({kStartMarker, kEndMarker}, {0, 99, 1, 2})},
      {"unregistered opcode", bytes({kStartMarker}, {200, 1, 2, 3})},
      {"tempo between tracks", bytes({kTempo, kTrack, kOscillator, kTempo, kTrack, kFilter})},
      {"device before any track", bytes({kStartMarker, kFilter, kEnvelope, kPoint, kTrack})},
      {"rows and points alone", bytes({kTrack, kRow, kPoint, kModulation, kPattern})},
      {"two mixers", bytes({kTrack, kMixer, kDelay, kMixer, kFilter, kEndMarker, kEndMarker})},
      {"track after the mixer", bytes({kMixer, kFilter, kTrack, kFilter, kPattern})},
      {"unassigned kinds", bytes({kTrack, 4, kFilter, 53, kMixer, 17})},
      {"header twice", bytes({kHeader, kHeader, kStartMarker, kStartMarker})},
  };
  // None of these need be playable; compile_ok skips the validation and only the bytes count.
  for (const auto& c : cases) expect_round_trip(c.b, c.what);
}

TEST(SongRoundTrip, TextSurvivesAndNormalSongsStayClean) {
  const auto b = compile_ok(kSmall);
  expect_round_trip(b, "small song");
  const std::string text = song::decompile(b);
  // Authored values come back by name, and the structure stays structured.
  for (const char* want : {"start = \"33:1\"", "waveform = \"square\"", "target = \"fine_tune\"",
                           "[[master.waveshaper]]", "[[track.filter.modulation]]",
                           "source_type = \"note_period2\"", "    C#4    L   40   2    1"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // Raw records are the way out for what has no place in the song's structure. An ordinary song
  // must not need them, or the text would be correct but hard to edit.
  EXPECT_EQ(text.find("[[record]]"), std::string::npos) << text;

  std::vector<uint8_t> example;
  std::string err;
  ASSERT_TRUE(read_file(std::string(FX_SOURCE_DIR) + "/songs/example.song", &example, &err)) << err;
  const auto ex = compile_ok(std::string(example.begin(), example.end()));
  const std::string ex_text = song::decompile(ex);
  // These are plain substring searches over the whole text, so a track name in example.song that
  // contains a word such as tail or phase would fail here as well.
  for (const char* clutter : {"[[record]]", "hex:", "base64:", "tail", "spare", "phase"})
    EXPECT_EQ(ex_text.find(clutter), std::string::npos) << clutter << "\n" << ex_text;
}

// Some records carry values that change while a song plays, and a stream saved in mid-play must
// keep them bit for bit.
TEST(SongRoundTrip, RunTimeStateSurvives) {
  StreamWriter w;
  w.track("x", 255, 0);
  const size_t osc = w.add(kOscillator);
  // Must come back as 0.1 in the text, not as a long run of digits; the search below includes the
  // line end to make sure of it.
  w.set<double>(osc, oscillator_rec::main_phase, 0.1);
  // Negative zero compares equal to zero but has its sign bit set. A writer that leaves out fields
  // equal to 0.0 would lose that bit.
  w.set<double>(osc, oscillator_rec::vibrato_phase, -0.0);
  const size_t f = w.add(kFilter);
  // A NaN with a payload is unequal to itself and has no plain decimal form, so only a notation
  // that keeps the bits passes the byte comparison.
  w.set<float>(f, filter_rec::left_x1, std::nanf("0x123"));
  // Rounds to the smallest positive float, which turns to zero if anything on the way flushes tiny
  // values.
  w.set<float>(f, filter_rec::left_x2, 1e-45f);
  w.set<int16_t>(f, filter_rec::right_y1, -7);
  const size_t d = w.add(kDelay);
  // Sets one sample, number 1000 at 4 bytes each, in a line that is otherwise left as the writer
  // made it. The whole line is expected as one base64 value.
  w.set<float>(d, delay_rec::line_left + 4 * 1000, 12.5f);
  w.set<int32_t>(d, delay_rec::write_pos, 735);
  w.terminate();
  expect_round_trip(w.bytes(), "state");
  const std::string text = song::decompile(w.bytes());
  EXPECT_NE(text.find("main_phase = 0.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("line_left = \"base64:"), std::string::npos);
}

// The extremes of both float widths, in every kind of float field (filter
// memories, an envelope's smoothing, phases): written as numbers that the
// compiler takes back bit for bit.
TEST(SongRoundTrip, FloatExtremes) {
  using FL = std::numeric_limits<float>;
  using DL = std::numeric_limits<double>;
  // Both signs of the largest, the smallest denormal and the smallest normal float, then the
  // neighbour just below the largest and a denormal inside the range. Too few digits would merge
  // such neighbours.
  const float floats[] = {FL::max(), -FL::max(), FL::denorm_min(), -FL::denorm_min(),
                          FL::min(), -FL::min(), std::nextafter(FL::max(), 0.0f), 1e-40f};
  // The last value is the largest double below 1, which becomes 1 when it is written with too few
  // digits.
  const double doubles[] = {DL::max(), -DL::max(), DL::denorm_min(), -DL::denorm_min(),
                            DL::min(), 0x1.fffffffffffffp-1};
  for (float f : floats) {
    SCOPED_TRACE(f);
    StreamWriter w;
    w.track("x", 255, 0);
    const size_t osc = w.add(kOscillator);
    const size_t env = w.envelope(0, 0, 0);
    w.set<float>(env, envelope_rec::smoothing, f);
    const size_t flt = w.add(kFilter);
    for (uint32_t at : {filter_rec::left_x1, filter_rec::left_x2, filter_rec::right_x2})
      w.set<float>(flt, at, f);
    const size_t d = w.add(kDelay);
    w.set<float>(d, delay_rec::line_left, f);
    // Goes back to the oscillator after other records were added. That works because add returns
    // an offset, not a pointer, so a growing buffer does not make it stale. A float converts to
    // double without loss.
    w.set<double>(osc, oscillator_rec::main_phase, double(f));
    w.terminate();
    expect_round_trip(w.bytes(), "float extremes");
    EXPECT_EQ(song::decompile(w.bytes()).find("hex:"), std::string::npos);  // numbers, not blobs
  }
  for (double v : doubles) {
    SCOPED_TRACE(v);
    StreamWriter w;
    w.track("x", 255, 0);
    const size_t osc = w.add(kOscillator);
    w.set<double>(osc, oscillator_rec::main_phase, v);
    w.set<double>(osc, oscillator_rec::vibrato_phase, -v);
    w.terminate();
    expect_round_trip(w.bytes(), "double extremes");
    EXPECT_EQ(song::decompile(w.bytes()).find("hex:"), std::string::npos);
  }
  // Beyond the float range the message shows the number as the file wrote it.
  const std::string head = "[[track]]\nvolume = 1\n  [[track.filter]]\n  left_x1 = ";
  // The limit is where rounding decides, not the largest float itself. A number less than half a
  // step above it rounds down to it and is accepted; exactly half a step above, at
  // 3.4028235677973366e+38, it would round to infinity and is refused. Column 13 is the place of
  // the value after two spaces and the field name.
  struct Case {
    const char* value;
    const char* message;  // empty: accepted
  } cases[] = {
      {"3.4028235e+38", ""},
      {"-3.4028235677973362e+38", ""},  // just below half an ulp more: -FLT_MAX
      {"-3.4028235677973366e+38", "t.song:4:13: error: filter.left_x1 = "
                                  "-3.4028235677973366e+38 is out of range for a "
                                  "single-precision float (largest 3.4028235e+38)"},
      {"3.5e+38", "t.song:4:13: error: filter.left_x1 = 3.5e+38 is out of range for a "
                  "single-precision float (largest 3.4028235e+38)"},
      {"3.402823669209385e+38", "t.song:4:13: error: filter.left_x1 = 3.402823669209385e+38 "
                                "is out of range for a single-precision float (largest "
                                "3.4028235e+38)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = head + c.value + "\n";
    std::vector<uint8_t> out;
    std::string err;
    song::CompileOptions raw;
    raw.validate = false;
    const bool ok = song::compile(text, "t.song", &out, &err, raw);
    // An empty message in the table stands for success, so the one field gives both the expected
    // result and the exact error text.
    EXPECT_EQ(ok, *c.message == 0);
    EXPECT_EQ(err, c.message);
  }
}

// The text of any record is at most kTextBytesPerStreamByte bytes per byte,
// so the compiler's input limit holds the decompiled text of the largest
// stream. Each kind is tried where its text is longest (as a [[record]])
// and structured, with bytes that make long numbers, blobs and escapes.
TEST(SongRoundTrip, TextOfEveryKindFitsTheInputLimit) {
  std::mt19937 rng(5);
  // The text of an empty stream is a fixed cost. It is kept out of the ratio and added once at the
  // end.
  const size_t preamble = song::decompile({}).size();
  double worst = 0;
  for (int op = 1; op <= 53; ++op) {
    const uint32_t len = kind_record_length(uint8_t(op));
    for (int pattern = 0; pattern < 40; ++pattern) {
      std::vector<uint8_t> rec(len);
      rec[0] = uint8_t(op);
      // Sets the top bit in each byte: signed fields turn negative and text bytes leave ASCII, so
      // both need more characters. The first three patterns are fixed, all 0xff, all 0x80 and the
      // two in turn; the other 37 are random.
      for (uint32_t k = 1; k < len; ++k)
        rec[k] = pattern == 0 ? 0xff : pattern == 1 ? 0x80 : pattern == 2 ? (k % 2 ? 0x80 : 0xff)
                                                                          : uint8_t(rng() | 0x80);
      for (bool structured : {false, true}) {
        StreamWriter w;
        // Without a parent the record is written in its raw form. With one it gets its own table
        // and field names, so it needs the chain it belongs to: a point wants an envelope, and the
        // envelope a filter before it.
        if (structured) {
          w.track("t", 1, 0);
          if (op == kRow) w.add(kPattern);
          if (op == kEnvelope || op == kPoint || op == kModulation) w.add(kFilter);
          if (op == kPoint) w.add(kEnvelope);
        }
        // Taken after the parents and before the copies, so the ratio counts the tested record
        // alone.
        const size_t before = w.bytes().size();
        const std::string before_text = song::decompile(w.bytes());
        // Many copies even out the cost of one record; two are enough for records above 1000 bytes
        // and keep the test quick.
        for (int i = 0; i < (len > 1000 ? 2 : 50); ++i)
          w.bytes().insert(w.bytes().end(), rec.begin(), rec.end());
        const double per_byte = double(song::decompile(w.bytes()).size() - before_text.size()) /
                                double(w.bytes().size() - before);
        worst = std::max(worst, per_byte);
        EXPECT_LT(per_byte, double(song::kTextBytesPerStreamByte))
            << "opcode " << op << " pattern " << pattern << (structured ? " structured" : "");
      }
    }
  }
  // If a new field makes the text longer, this ties the limit to the measured worst case: that
  // ratio over a full stream buffer plus the fixed part must fit.
  EXPECT_GE(song::kMaxTextBytes, size_t(worst * double(kStreamSize)) + preamble);
}

TEST(SongErrors, CommonMistakesNamePlaceFieldValueAndRange) {
  const std::string head = "[tempo]\nbpm = 160\n[[track]]\nvolume = 255\n";
  const std::string pat = "  [[track.pattern]]\n  start = 0\n  repeats = 1\n  rows_per_beat = 4\n";
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"[[track]]\nvolume = 300\n", "t.song:2:10: error: track.volume = 300 is out of range 0..255"},
      {"[tempo]\nbpm = 40000\n", "t.song:2:7: error: tempo.bpm = 40000 is out of range -32768..32767"},
      {head + "  [[track.filter]]\n  frequncy = 100\n",
       "t.song:6:3: error: filter: unknown field 'frequncy'; did you mean 'frequency'?"},
      {head + pat + "  rows = '''\n  C-4\n  H-4 . 10\n'''\n",
       "t.song:11:3: error: pattern rows: unknown note name 'H-4'"},
      {head + pat + "  rows = '''\n  C-4 . 300\n'''\n",
       "t.song:10:9: error: pattern rows: gate = '300' is out of range 0..255"},
      {head + pat + "  rows = '''\n  C-4 . . . 1 2 3 4 5\n'''\n",
       "t.song:10:21: error: pattern rows: too many columns"},
      // Rows in the other string forms: places count escapes as written.
      {head + pat + "  rows = \"C-4\\nD-4\\nH-4\"\n",
       "t.song:9:21: error: pattern rows: unknown note name 'H-4'"},
      {head + pat + "  rows = \"C-4\\t.\\t300\"\n",
       "t.song:9:19: error: pattern rows: gate = '300' is out of range 0..255"},
      {head + pat + "  rows = \"\\u0043-4\\nH-4\"\n",
       "t.song:9:21: error: pattern rows: unknown note name 'H-4'"},
      {head + pat + "  rows = \"\"\"\n  C-4\n  D-4 \\\n   . 300\n\"\"\"\n",
       "t.song:12:6: error: pattern rows: gate = '300' is out of range 0..255"},
      {head + pat + "  rows = '''C-4\n  H-4'''\n",
       "t.song:10:3: error: pattern rows: unknown note name 'H-4'"},
      {head + "  [[track.pattern]]\n  start = 0\n  repeats = 1\n  rows = ''\n",
       "t.song:5:3: error: [[track.pattern]]: missing required field 'rows_per_beat'"},
      {"[[track]]\nname = \"a\"\n", "t.song:1:1: error: [[track]]: missing required field 'volume'"},
      {head + "  [[track.oscillator]]\n  amplitude = 1\n    [[track.oscillator.envelope]]\n"
              "    target = \"amplitude\"\n",
       "t.song:7:5: error: [[track.oscillator.envelope]]: missing required field 'points'"},
      {head + "[mixer]\n[[track.filter]]\n",
       "t.song:6:1: error: [[track.filter]] belongs to [[track]] (line 3), but [mixer] (line 5) "
       "comes between them"},
      {head + "  [[track.filter]]\n  [[track.delay]]\n  [[track.filter.envelope]]\n"
              "  target = 1\n  points = [[0, 0]]\n",
       "t.song:7:3: error: [[track.filter.envelope]] belongs to [[track.filter]] (line 5), but "
       "[[track.delay]] (line 6) comes between them"},
      {"[track]\nvolume = 1\n", "t.song:1:2: error: 'track' must be written as [[track]]"},
      {"[[filter]]\n", "t.song:1:1: error: a filter belongs to a track or an instrument: write [[track.filter]]"},
      {"[[master.filter]]\n", "t.song:1:1: error: the master chain needs a [mixer] before it"},
      {head + "  [[track.filter]]\n  mode = \"lowpas\"\n",
       "t.song:6:10: error: filter.mode = \"lowpas\" is not one of lowpass, highpass, bandpass, "
       "notch, peak"},
      {head + "  [[track.filter]]\n    [[track.filter.modulation]]\n    source_type = 0\n"
              "    target = \"pregain\"\n",
       "t.song:8:14: error: modulation.target = \"pregain\" is not a parameter of filter "
       "(parameters: frequency, gain, bandwidth, drive, dry; or a slot number 0..255)"},
      {head + "  [[track.pattern]]\n  start = \"3:5\"\n  repeats = 1\n  rows_per_beat = 4\n  rows = ''\n",
       "t.song:6:11: error: pattern.start = \"3:5\": beat 5 in '3:5' is out of range 1..4"},
      {"[[track]]\nvolume = 1\n  [[track.pattern]]\n  start = \"3:1\"\n  repeats = 1\n  rows_per_beat = 4\n  rows = ''\n",
       "t.song:4:11: error: pattern.start = \"3:1\": a position needs a tempo record before it"},
      {"[[track]]\nvolume = \"loud\"\n",
       "t.song:2:10: error: track.volume = \"loud\": it is not a number with a unit: this field "
       "takes a level in dB (\"-6 dB\"), or a number 0..255"},
      {"[[track]]\npan = \"left\"\nvolume = 1\n",
       "t.song:2:7: error: track.pan = \"left\" is not a number; allowed -128..127"},
      {"[[track]]\nvolume = 1\nname = \"a name that is longer than thirty-two bytes\"\n",
       "t.song:3:8: error: track.name = \"a name that is longer than thirty-two bytes\" is 43 bytes "
       "long; at most 32"},
      {"[header]\ntail = \"hex:123\"\n", "t.song:2:8: error: header.tail: bad blob (odd number of hex digits)"},
      {"[song]\nbeats_per_bar = 0\n", "t.song:2:17: error: song.beats_per_bar = 0 is out of range 1..64"},
      {"[tempo]\nbpm = 1\n[tempo]\n", "t.song:3:1: error:"},  // TOML: a table defined twice
      {"[[record]]\nkind = \"flter\"\n", "t.song:2:8: error: record.kind = \"flter\" is not a record kind"},
      {"[[track]]\nvolume = 1\n[[track.modulation]]\n",
       "t.song:3:1: error: a modulation belongs to a device: write e.g. [[track.filter.modulation]]"},
      {head + pat + "  rows = ''\n  [[track.pattern.envelope]]\n",
       "t.song:10:19: error: 'envelope' cannot be nested in [[track.pattern]], which holds its "
       "fields and 'rows'"},
      {"[mixer]\nvolume = 3\n", "t.song:2:1: error: mixer: unknown field 'volume' (fields: master_gain, tail)"},
      {"[tempo]\nbpm = 160\n[[track]]\nvolume = 1\n  [[track.oscillator]]\n  amplitude = 1\n"
       "    [[track.oscillator.envelope]]\n    target = 40\n    points = [[0, 0]]\n",
       "t.song:7:5: error: the player would refuse this song: offset"},
      // Nothing at all, or only comments: not a silent song of one byte.
      {"", "t.song:1:1: error: the song is empty: it has no tables, so there is nothing to play"},
      {"# later\n\n", "t.song:1:1: error: the song is empty"},
  };
  for (const auto& c : cases) {
    const std::string err = compile_error(c.text);
    EXPECT_NE(err.find(c.want), std::string::npos) << "got:  " << err << "\nwant: " << c.want
                                                   << "\n--- text:\n" << c.text;
  }
}

// Returns the exit status, or -1 when the command did not exit by itself, for instance after a
// signal, so that a crash is not mistaken for the orderly error status 1.
int run(const std::string& cmd) {
  const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(SongTool, CompileDecompileAndNothingWrittenOnError) {
  TempDir dir;
  const std::string tool = std::string(FX_BINARY_DIR) + "/fx-song";
  const std::string src = std::string(FX_SOURCE_DIR) + "/songs/example.song";
  EXPECT_EQ(run(tool + " --help"), 0);
  EXPECT_NE(run(tool), 0);
  EXPECT_NE(run(tool + " compile " + src), 0);  // no -o
  // The steps up to the second compile are fatal on failure, because each reads the file the one
  // before it wrote.
  ASSERT_EQ(run(tool + " compile " + src + " -o " + dir.file("a.fx")), 0);
  ASSERT_EQ(run(tool + " decompile " + dir.file("a.fx") + " -o " + dir.file("b.song")), 0);
  ASSERT_EQ(run(tool + " compile " + dir.file("b.song") + " -o " + dir.file("b.fx")), 0);
  std::vector<uint8_t> a, b;
  std::string err;
  ASSERT_TRUE(read_file(dir.file("a.fx"), &a, &err));
  ASSERT_TRUE(read_file(dir.file("b.fx"), &b, &err));
  EXPECT_EQ(a, b);

  const std::string bad = dir.file("bad.song");
  // 256 is one more than a volume byte holds, so the refusal comes from the compiler and not from
  // a missing file or a bad option.
  const std::string text = "[[track]]\nvolume = 256\n";
  ASSERT_TRUE(write_file_atomic(bad, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &err));
  EXPECT_EQ(run(tool + " compile " + bad + " -o " + dir.file("bad.fx")), 1);
  EXPECT_FALSE(fs::exists(dir.file("bad.fx")));
  // An existing output stays as it was.
  EXPECT_EQ(run(tool + " compile " + bad + " -o " + dir.file("a.fx")), 1);
  // Compared with the bytes read before the failed run, so an output that was truncated or
  // rewritten shows up here.
  std::vector<uint8_t> again;
  ASSERT_TRUE(read_file(dir.file("a.fx"), &again, &err));
  EXPECT_EQ(again, a);
}

// Runs a command and returns its exit status and what it printed on stderr.
int run_capturing(const std::string& cmd, const std::string& err_file, std::string* err) {
  // The shell empties the error file at the start of each run, so one file serves several commands
  // and holds the messages of the last.
  const int rc = std::system((cmd + " >/dev/null 2>" + err_file).c_str());
  std::vector<uint8_t> bytes;
  std::string ignored;
  // Cleared first so that the text of an earlier run cannot pass for this one's if the file cannot
  // be read; err is then empty.
  err->clear();
  if (read_file(err_file, &bytes, &ignored)) err->assign(bytes.begin(), bytes.end());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The largest stream the player takes (one byte short of the buffer) goes
// through decompile and compile unchanged; one byte more is "too large",
// not a failed round trip.
TEST(SongTool, TheLargestStreamDecompilesAndCompilesBack) {
  TempDir dir;
  const std::string tool = std::string(FX_BINARY_DIR) + "/fx-song";
  std::mt19937 rng(11);
  StreamWriter w;
  w.track("big", 255, 0);
  const size_t delay_len = kind_record_length(kDelay);
  const size_t k14_len = kind_record_length(kKind14), header_len = kind_record_length(kHeader);
  // Delay lines of random floats make long text; the rest is filled exactly
  // with records a walk steps over (a stream holds only so many that work
  // every tick): 9a + 40b bytes, b from 40 = 4 (mod 9).
  while (w.bytes().size() + delay_len + 1000 < kStreamSize - 1) {
    const size_t d = w.add(kDelay);
    for (uint32_t k = 0; k < 2 * delay_rec::line_frames; k += 97)
      w.set<float>(d, delay_rec::line_left + 4 * k, float(int32_t(rng())) * 1e-9f);
  }
  // The fill below is worked out for records of exactly 9 and 40 bytes. If a length changes, this
  // stops the test before the sum goes wrong.
  ASSERT_EQ(k14_len, 9u);
  ASSERT_EQ(header_len, 40u);
  // One byte is taken off for the limit and one for the terminator still to come. The loop above
  // leaves at least 1000 bytes, more than the 320 that eight headers, the most the next line can
  // ask for, take up.
  const size_t rest = kStreamSize - 1 - 1 - w.bytes().size();
  // 40 leaves 4 when divided by 9, and 7 * 4 = 28 leaves 1, so rest * 7 % 9 headers make the
  // remainder a multiple of 9. For rest = 1000 that is 7 headers, 280 bytes, and 720 / 9 = 80 of
  // the small records.
  const size_t n_header = rest * 7 % 9, n_k14 = (rest - n_header * header_len) / k14_len;
  for (size_t i = 0; i < n_header; ++i) w.add(kHeader);
  for (size_t i = 0; i < n_k14; ++i) w.add(kKind14);
  w.terminate();
  ASSERT_EQ(w.bytes().size(), kStreamSize - 1);
  ValidationError invalid;
  // Shows that the player's check takes the stream at this size, so a failure further down lies
  // with the tool or the text.
  ASSERT_TRUE(validate_stream(w.bytes(), &invalid)) << invalid.message;

  std::string err;
  const std::string big = dir.file("big.fx");
  ASSERT_TRUE(write_file_atomic(big, w.bytes(), &err)) << err;
  const std::string err_file = dir.file("err.txt");
  ASSERT_EQ(run_capturing(tool + " decompile " + big + " -o " + dir.file("big.song"), err_file, &err), 0)
      << err;
  ASSERT_EQ(run_capturing(tool + " compile " + dir.file("big.song") + " -o " + dir.file("back.fx"),
                          err_file, &err), 0)
      << err;
  std::vector<uint8_t> back;
  ASSERT_TRUE(read_file(dir.file("back.fx"), &back, &err));
  // Compared as a bool, so a mismatch is reported without the contents of these very large
  // vectors.
  EXPECT_TRUE(back == w.bytes());

  // The added zero comes after the terminator and changes nothing in the song; the length alone
  // makes the difference.
  w.bytes().push_back(0);  // now 25,000,000 bytes, not a stream the player takes
  ASSERT_TRUE(write_file_atomic(big, w.bytes(), &err)) << err;
  EXPECT_EQ(run_capturing(tool + " decompile " + big + " -o " + dir.file("x.song"), err_file, &err), 1);
  // The whole message is compared, with the program name, the file and both sizes, so its wording
  // is fixed by this test.
  EXPECT_EQ(err, "fx-song: " + big + ": too large: the stream is 25000000 bytes; a project "
                 "stream must be shorter than 25000000 bytes\n");
  EXPECT_FALSE(fs::exists(dir.file("x.song")));
}

// Guards against a build whose embedded song is older than its source: it compiles the source
// again and wants the same bytes.
TEST(DefaultSong, EmbeddedBytesAreTheCompiledSource) {
  const auto embedded = default_song();
  ASSERT_FALSE(embedded.empty());
  std::string path = std::string(FX_SOURCE_DIR) + "/songs/default.song";
  // Without a default.song the embedded song is expected to come from example.song.
  if (!fs::exists(path)) path = std::string(FX_SOURCE_DIR) + "/songs/example.song";
  std::vector<uint8_t> text;
  std::string err;
  ASSERT_TRUE(read_file(path, &text, &err)) << err;
  std::vector<uint8_t> compiled;
  ASSERT_TRUE(song::compile(std::string(text.begin(), text.end()), path, &compiled, &err)) << err;
  // The sizes are settled first because the comparison below is given no end for the embedded
  // bytes and would run past them if the compiled song were longer.
  ASSERT_EQ(compiled.size(), embedded.size());
  EXPECT_TRUE(std::equal(compiled.begin(), compiled.end(), embedded.begin()));
  EXPECT_EQ(embedded[0], kHeader);
  EXPECT_EQ(embedded.back(), kTerminator);
  EXPECT_TRUE(validate_stream(embedded, nullptr));
  expect_round_trip({embedded.begin(), embedded.end()}, "default song");
}

}  // namespace
