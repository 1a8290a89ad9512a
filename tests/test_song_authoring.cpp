// Writing songs by hand: the warnings of songs that compile but do not play
// as meant (each mistake in a small song, with its message, line and
// column), the notation's leniency and messages, and the comments that make
// a decompiled song editable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "songfile/files.h"
#include "song/song.h"
#include "song/warnings.h"

namespace {

using namespace fx;
namespace fs = std::filesystem;

// One sine track of one bar, with a mixer; the cases replace or add lines.
std::string song(const std::string& track_extra, const std::string& osc = "  waveform = \"sine\"\n",
                 const std::string& rows = "  C-4\n", const std::string& tail = "[mixer]\n[end]\n") {
  return "[tempo]\nbpm = 120\n"                        // 1-2
         "[[track]]\nname = \"lead\"\nvolume = 200\n"  // 3-5
         "  [[track.pattern]]\n  start = 0\n  repeats = 1\n  rows_per_beat = 4\n"  // 6-9
         "  rows = '''\n" + rows + "'''\n"             // 10, 11.., then '''
         "  [[track.oscillator]]\n  amplitude = 200\n" + osc + track_extra + tail;
}

std::vector<std::string> warnings_of(const std::string& text, bool validate = true) {
  std::vector<uint8_t> bytes;
  std::string err;
  song::SourceMap map;
  song::CompileOptions o;
  o.validate = validate;
  o.source_map = &map;
  EXPECT_TRUE(song::compile(text, "t.song", &bytes, &err, o)) << err << "\n" << text;
  song::CheckOptions c;
  std::vector<std::string> out;
  for (const auto& w : song::find_warnings(bytes, map, c)) out.push_back(song::format_warning("t.song", w));
  return out;
}

// Joins the messages one to a line. No warnings give an empty string, so a comparison with ""
// shows the unexpected messages when it fails.
std::string all(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

TEST(SongWarnings, EachMistakeNamesPlaceConsequenceAndFix) {
  std::string tracks32;
  for (int i = 0; i < 32; ++i)
    tracks32 += "[[track]]\nvolume = 1\n";  // track 32 starts at line 2 * 31 + 1
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      // The oscillator line is 13 with one row; its fields follow.
      {song("", "  waveform = \"saw\"\n"), "t.song:13:3: warning: oscillator: a saw with shape = 0"},
      {song("", "  waveform = \"square\"\n  shape = 0\n"),
       "t.song:16:11: warning: oscillator: a square with shape = 0 (or no shape) is silent; set shape"},
      {song("", "  waveform = 9\n"), "t.song:15:14: warning: oscillator: waveform = 9 makes no sound"},
      {"[tempo]\nbpm = 120\n[[track]]\nvolume = 1\n  [[track.oscillator]]\n  amplitude = 0\n[mixer]\n",
       "t.song:6:15: warning: oscillator: amplitude = 0 makes it silent"},
      {song("", "  waveform = \"sine\"\n  mix_mode = \"multiply\"\n"),
       "t.song:16:14: warning: oscillator: mix_mode = \"multiply\" on the first device"},
      {song("", "  waveform = \"sine\"\n", "  C-4\n", "[end]\n"),
       "t.song:16:1: warning: the song has no [mixer], so no track reaches the output"},
      {"[tempo]\nbpm = 120\n[mixer]\n[end]\n", "t.song:3:1: warning: no [[track]] comes before [mixer]"},
      {song("", "  waveform = \"sine\"\n", "  C-4\n  ...\n  ===\n"),
       "t.song:13:3: warning: pattern rows: '===' ends a note only on an envelope with a sustain "
       "loop, and no envelope of track 1 \"lead\" has one"},
      {song("  [[track.delay]]\n  time = 40000\n  sync_rows = 1\n"),
       "t.song:17:10: warning: delay: time 40000 + sync_rows 1 x 5512.5-frame rows (4 per beat at "
       "120 bpm) = 45512 frames, but the delay line holds 44,100 frames (1 s): the echo wraps "
       "around to 1412 frames"},
      {song("  [[track.delay]]\n  time = 44100\n"),
       "t.song:17:10: warning: delay: time 44100 = 44100 frames, but the delay line holds 44,100 "
       "frames (1 s): the echo wraps around to no echo at all"},
      {song("", "  waveform = \"sine\"\n", "  C-4 . . . . 90\n"),
       "t.song:11:15: warning: pattern rows: p2 = 90 is read by no modulation record of track 1 "
       "\"lead\", so it does not change this track's sound"},
      {song("    [[track.oscillator.envelope]]\n    target = 1\n    points = [[0, 0]]\n"),
       "t.song:17:14: warning: envelope: target = 1 is not a parameter of oscillator, so it "
       "changes nothing; target one of amplitude, shape"},
      {song("  [[track.filter]]\n    [[track.filter.modulation]]\n    source_type = \"track\"\n"
            "    target = 0\n"),
       "t.song:19:14: warning: modulation: target = 0 is not a parameter of filter"},
      {song("    [[track.oscillator.envelope]]\n    target = \"amplitude\"\n    loop = true\n"
            "    loop_start = 1\n    loop_end = 5\n    points = [[0, 0], [500, 90]]\n"),
       "t.song:20:16: warning: envelope: loop_end = 5 is beyond its 2 points (0..1), so the "
       "sustain loop is off and the curve plays straight through"},
      {tracks32 + "[mixer]\n", "t.song:63:1: warning: track 32 is beyond the 31 tracks the mixer can take"},
      {song("  [[track.waveshaper]]\n  pregain = 200\n  gain = 255\n", "  waveform = \"sine\"\n",
            "  C-4\n", "[mixer]\nmaster_gain = 127\n[end]\n"),
       "t.song:20:15: warning: the mix clips: 9980 samples reach full scale (32767) in the song's "
       "0:00.1 (last pattern and its tail, as fx-render renders it), the first at 0:00.0; "
       "master_gain = 127 multiplies the mix by 2.98: lower it"},
      // Settings that make a constant offset instead of a sound.
      {song("  [[track.filter]]\n  mode = \"lowpass\"\n"),
       "t.song:16:3: warning: filter: frequency = 0 (or no frequency) makes no filter: its output is "
       "a constant offset of about half of full scale"},
      {song("  [[track.chorus]]\n  depth = 100\n"),
       "t.song:16:3: warning: chorus: voices = 0 (or no voices) averages no copies: its output is a "
       "constant offset of about 40 % of full scale"},
      {"[tempo]\nbpm = 120\n[[track]]\nvolume = 1\n  [[track.pattern]]\n  start = 0\n  repeats = 1\n"
       "  rows_per_beat = 0\n  rows = 'C-4'\n  [[track.oscillator]]\n  amplitude = 9\n[mixer]\n",
       "t.song:8:19: warning: pattern: rows_per_beat = 0 gives its rows no length, so the pattern never "
       "plays; set rows_per_beat 1..8"},
      {"[tempo]\nbpm = 120\n[[track]]\nvolume = 1\n  [[track.delay]]\n  time = 90\n[mixer]\n",
       "t.song:3:1: warning: track 1 has no oscillator, so nothing makes its sound and it is silent"},
      {song("    [[track.oscillator.envelope]]\n    target = \"amplitude\"\n    note_relative = true\n"
            "    loop = true\n    loop_start = 1\n    loop_end = 1\n    points = [[0, 255], [100, 200]]\n"),
       "t.song:21:16: warning: envelope: loop_start = loop_end = 1 makes a sustain loop of no length"},
      // A sine that sounds on when its one row ends.
      {song(""), "t.song:6:3: warning: track 1 \"lead\": its sound is cut at 0:00.1, where its last "
                 "pattern ends, while it still sounds at -4 dBFS (an echo, a release or a held note), "
                 "because the mixer takes nothing of a track after its last pattern; add ring = "
                 "\"1 bar\" (or what it needs) to this pattern, its placement or the [[track]] to "
                 "let it ring out"},
      // The same sine, placed twice with a gap between.
      {"[tempo]\nbpm = 120\n[[pattern]]\nname = \"p\"\nrows_per_beat = 4\nrows = 'C-4'\n"
       "[[track]]\nname = \"lead\"\nvolume = 200\nplay = [{ pattern = \"p\", start = 0 },\n"
       "  { pattern = \"p\", start = \"2:1\", ring = \"1 bar\" }]\n"
       "  [[track.oscillator]]\n  amplitude = 200\n[mixer]\n",
       "t.song:10:9: warning: track 1 \"lead\": its sound is cut at 0:00.1, where this pattern ends, "
       "while it still sounds at -4 dBFS (an echo, a release or a held note), and the track plays "
       "nothing until 0:02.0, because the mixer takes nothing of a track between its patterns; add "
       "ring"},
  };
  for (const auto& c : cases) {
    const auto w = warnings_of(c.text, c.text != tracks32 + "[mixer]\n");
    EXPECT_NE(all(w).find(c.want), std::string::npos) << "want: " << c.want << "\ngot:\n"
                                                      << all(w) << "--- text:\n" << c.text;
  }
}

// The clipping check hears what fx-render renders: the song's own length,
// and it says which.
TEST(SongWarnings, ClippingIsHeardOverTheSongsOwnLength) {
  auto loud = [](const std::string& header, const std::string& start) {
    return "[header]\n" + header + "[tempo]\nbpm = 120\n[[track]]\nvolume = 200\n"
           "  [[track.pattern]]\n  start = " + start + "\n  repeats = 1\n  rows_per_beat = 4\n"
           "  rows = 'C-4'\n  [[track.oscillator]]\n  amplitude = 200\n  waveform = \"sine\"\n"
           "  [[track.waveshaper]]\n  pregain = 200\n  gain = 255\n[mixer]\nmaster_gain = 127\n";
  };
  const struct {
    std::string text, want;  // want empty: no clipping warning
  } cases[] = {
      // A second long, and the loud note at 2 s lies beyond it.
      {loud("length = 1\n", "\"2:1\""), ""},
      {loud("length = 3\n", "\"2:1\""),
       "samples reach full scale (32767) in the song's 0:03.0 (stated by the song, as fx-render "
       "renders it), the first at 0:02.0"},
      {loud("", "\"2:1\""),
       "in the song's 0:02.1 (last pattern and its tail, as fx-render renders it), the first at "
       "0:02.0"},
  };
  for (const auto& c : cases) {
    const std::string got = all(warnings_of(c.text));
    if (c.want.empty())
      EXPECT_EQ(got.find("the mix clips"), std::string::npos) << got;
    else
      EXPECT_NE(got.find(c.want), std::string::npos) << got;
  }
}

// The voices of a chord are one track in the messages, and what they share
// is said once: a saw without a shape in their instrument, their cut.
TEST(SongWarnings, ChordVoicesAreWarnedAboutOnce) {
  const std::string text =
      "[tempo]\nbpm = 120\n[[instrument]]\nname = \"pad\"\n  [[instrument.oscillator]]\n"
      "  amplitude = 100\n  waveform = \"saw\"\n"
      "[[track]]\nname = \"pad\"\nvolume = 100\ninstrument = \"pad\"\n  [[track.pattern]]\n"
      "  start = 0\n  repeats = 1\n  rows_per_beat = 4\n  rows = 'C-4 E-4 G-4'\n[mixer]\n";
  std::vector<std::string> out;
  std::string err;
  song::CheckOptions o;
  ASSERT_TRUE(song::check(text, "t.song", &out, &err, o)) << err;
  EXPECT_EQ(all(out),
            "t.song:5:3: warning: oscillator: a saw with shape = 0 (or no shape) is silent; set "
            "shape 1..255: low values are soft, 8 or more bright\n");
  out.clear();
  std::string shaped = text;
  shaped.replace(shaped.find("  waveform"), 0, "  shape = 3\n");
  ASSERT_TRUE(song::check(shaped, "t.song", &out, &err, o)) << err;
  ASSERT_EQ(out.size(), 1u) << all(out);
  EXPECT_EQ(out[0].find("t.song:13:3: warning: track 1 \"pad\": its sound is cut"), 0u) << out[0];
}

TEST(SongWarnings, CorrectSongsAreQuiet) {
  // Each note fades out before its pattern ends, so no track is cut.
  const std::string fade =
      "    [[track.oscillator.envelope]]\n    target = \"amplitude\"\n    read_op = \"multiply\"\n"
      "    note_relative = true\n    points = [[0, 255], [3000, 0]]\n";
  const std::string looped =
      "    [[track.oscillator.envelope]]\n    target = \"amplitude\"\n    read_op = \"multiply\"\n"
      "    note_relative = true\n    loop = true\n    loop_start = 1\n    loop_end = 2\n"
      "    points = [[0, 255], [500, 200], [1500, 200], [3000, 0]]\n";
  const std::string routed =
      "  [[track.filter]]\n  frequency = 800\n    [[track.filter.modulation]]\n"
      "    source_type = \"note_param\"\n    source_index = 1\n    target = \"frequency\"\n"
      "    read_op = \"add\"\n    amount = 255\n";
  std::string two_seconds = "  C-4\n";
  for (int i = 1; i < 16; ++i) two_seconds += "  ...\n";
  const std::string texts[] = {
      song(fade),
      song(looped, "  waveform = \"saw\"\n  shape = 3\n", "  C-4\n  ...\n  ===\n"),
      song(fade + routed, "  waveform = \"sine\"\n", "  C-4 . . . . 90\n"),
      // The echo dies away within the pattern.
      song(fade + "  [[track.delay]]\n  time = 20000\n  sync_rows = 3\n", "  waveform = \"sine\"\n",
           two_seconds),
      // A track at full scale does not clip the mix at unity master gain.
      song(fade + "  [[track.waveshaper]]\n  pregain = 200\n  gain = 255\n"),
      // An envelope that replaces a zero amplitude makes it sound.
      "[tempo]\nbpm = 120\n[[track]]\nvolume = 200\n  [[track.pattern]]\n  start = 0\n"
      "  repeats = 1\n  rows_per_beat = 4\n  rows = 'C-4'\n  [[track.oscillator]]\n"
      "  amplitude = 0\n    [[track.oscillator.envelope]]\n    target = \"amplitude\"\n"
      "    note_relative = true\n    points = [[0, 200], [3000, 0]]\n[mixer]\n",
  };
  for (const auto& t : texts) EXPECT_EQ(all(warnings_of(t)), "") << t;
}

TEST(SongWarnings, AllowCommentOnTheNamedLineKeepsItQuiet) {
  // The saw without a shape is named at its table header (line 13), the
  // unread p2 at its row (line 11).
  std::string text = song("", "  waveform = \"saw\"\n", "  C-4 . . . . 90\n");
  auto check = [](const std::string& t) {
    std::vector<std::string> out;
    std::string err;
    song::CheckOptions o;
    EXPECT_TRUE(song::check(t, "t.song", &out, &err, o)) << err;
    return all(out);
  };
  const std::string both = check(text);
  EXPECT_NE(both.find("t.song:13:3: warning: oscillator: a saw"), std::string::npos) << both;
  EXPECT_NE(both.find("t.song:11:15: warning: pattern rows: p2"), std::string::npos) << both;

  std::string weighed = text;
  weighed.replace(weighed.find("  [[track.oscillator]]\n"), 23,
                  "  [[track.oscillator]]   # allow: silent on purpose\n");
  weighed.replace(weighed.find("  C-4 . . . . 90\n"), 17, "  C-4 . . . . 90   # allow: for later\n");
  EXPECT_EQ(check(weighed), "");
  // A comment on another line, or one that only mentions the word, keeps it.
  std::string elsewhere = text;
  elsewhere.replace(elsewhere.find("  amplitude = 200\n"), 18,
                    "  amplitude = 200   # allow: not this line\n");
  elsewhere.replace(elsewhere.find("  C-4 . . . . 90\n"), 17, "  C-4 . . . . 90   # we allow it\n");
  EXPECT_EQ(check(elsewhere), both);
}

TEST(SongNotation, NamesInAnyCaseAndNotesSuggested) {
  std::vector<uint8_t> a, b;
  std::string err;
  const std::string lower = song("  [[track.filter]]\n  mode = \"lowpass\"\n    [[track.filter.envelope]]\n"
                                 "    target = \"frequency\"\n    points = [[0, 1]]\n",
                                 "  waveform = \"saw\"\n  shape = 2\n");
  std::string upper = lower;
  // The quotes are part of the search, so only a whole quoted value is changed, and upper-casing
  // keeps its length. Keys and table names stay in lower case: the test covers names used as
  // values, not those.
  for (const char* w : {"lowpass", "frequency", "saw"}) {
    std::string from = std::string("\"") + w + "\"", to = from;
    for (char& c : to) c = char(std::toupper(c));
    upper.replace(upper.find(from), from.size(), to);
  }
  ASSERT_TRUE(song::compile(lower, "t.song", &a, &err)) << err;
  ASSERT_TRUE(song::compile(upper, "t.song", &b, &err)) << err << upper;
  // Equal bytes show that the upper-case names were understood as the same values, which a
  // successful compile alone would not show.
  EXPECT_EQ(a, b);

  // The column points at the first character that cannot be accepted. In "bpm = 12x" that is the x
  // at column 9, and for text that ends too early it is one past the end, as with column 13 after
  // the 12 characters of the unclosed name. In the row case with C#4 and H-4, only the second note
  // is at fault, so a sharp without a dash is valid.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {song("", "  waveform = \"sine\"\n", "  A1\n"),
       "t.song:11:3: error: pattern rows: unknown note name 'A1'; did you mean 'A-1'?"},
      {song("", "  waveform = \"sine\"\n", "  a4\n"), "did you mean 'A-4'?"},
      {song("", "  waveform = \"sine\"\n", "  C#4\n  H-4\n"), "unknown note name 'H-4' (expected"},
      {song("  [[track.filter]]\n  mode = lowpass\n"),
       "t.song:17:10: error: 'lowpass' is not a value: a name is written in quotes (\"lowpass\")"},
      {"[tempo]\nbpm = 120 160\n", "t.song:2:11: error: unexpected text after the value"},
      {"[track\n", "t.song:1:7: error: a table header is a name in brackets"},
      {"[[track]]\nname = \"lead\n", "t.song:2:13: error: this string is not closed"},
      {"[tempo]\nbpm =\n", "t.song:2:6: error: a key needs a value after '='"},
      {"[tempo]\nbpm = 1\nbpm = 2\n", "t.song:3:7: error: this is written a second time"},
      {"[tempo]\nbpm = 12x\n", "t.song:2:9: error: '12x' is not a number: write a whole number"},
      {"[tempo]\nbpm = 1979-05-27T07:32\n", "error: '1979-05-27T07:32' is not a value a song uses"},
      {"[[track]]\nname = \"a\\q\"\n", "t.song:2:11: error: a backslash in a \"...\" string starts an escape"},
      {"[tempo]]\n", "t.song:1:8: error: a table header is a name in brackets on its own line"},
      {"[[track]]\nvolume = 1\n  [[track.pattern]]\n  rows = '''\n  C-4\n",
       "error: the '''...''' block opened on line 4 is not closed: end it with '''"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    std::string e;
    // The compile has to fail as well as explain itself; a message beside a successful result
    // would not do.
    EXPECT_FALSE(song::compile(c.text, "t.song", &out, &e)) << c.text;
    EXPECT_NE(e.find(c.want), std::string::npos) << "want: " << c.want << "\ngot:  " << e;
  }
}

TEST(SongDecompile, BarsAndRolesAreCommented) {
  // Two bars of eighths (2 rows per beat) from bar 3, repeated twice.
  std::string rows = "  C-4\n";
  // Sixteen rows at 2 per beat are 8 beats, or two bars of four. Played twice from bar 3 they fill
  // bars 3 to 6, the range expected in the comments below.
  for (int i = 1; i < 16; ++i) rows += "  ...\n";
  const std::string text =
      "[tempo]\nbpm = 120\n[[track]]\nname = \"lead\"\nvolume = 200\n"
      "  [[track.pattern]]\n  start = \"3:1\"\n  repeats = 2\n  rows_per_beat = 2\n"
      "  rows = '''\n" + rows + "'''\n"
      "  [[track.oscillator]]\n  amplitude = 200\n  waveform = \"saw\"\n  shape = 3\n"
      "  [[track.filter]]\n  mode = \"lowpass\"\n  frequency = 1800\n"
      "  [[track.delay]]\n  time = 11025\n  feedback = 32\n"
      "[mixer]\n";
  std::vector<uint8_t> bytes;
  std::string err;
  ASSERT_TRUE(song::compile(text, "t.song", &bytes, &err)) << err;
  const std::string out = song::decompile(bytes);
  // The figures are converted from the raw fields: amplitude 200 / 255 = 0.78, and a delay of
  // 11025 / 44100 s = 250 ms. A feedback of 32 reads as x0.50.
  for (const char* want : {"# track 1 \"lead\"; plays bars 3-6\n# chain: oscillator, filter, delay\n",
                           "  # bars 3-6\n  [[track.pattern]]", "C-4                                     # bar 3\n",
                           "# bar 4\n", "  # sound source: saw, shape 3, amplitude 0.78\n",
                           "  # lowpass at 1800 Hz\n", "  # echo after 250 ms, feedback x0.50\n"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  // One bar comment per bar of the first repetition.
  size_t bars = 0;
  // The space after "bar" keeps the "# bars 3-6" headings out of the count. The pattern sounds for
  // four bars, but its rows are written once, so two comments are expected.
  for (size_t at = out.find("# bar "); at != std::string::npos; at = out.find("# bar ", at + 1)) ++bars;
  EXPECT_EQ(bars, 2u);
  // Comments do not change what compiles.
  std::vector<uint8_t> again;
  ASSERT_TRUE(song::compile(out, "d.song", &again, &err)) << err;
  EXPECT_EQ(again, bytes);
}

// Runs a shell command with stdout and stderr gathered in one log, so a message is found whichever
// stream it went to. The log has a fixed path and is removed after each call, so calls must follow
// one another. The result is the exit code, or -1 when the command did not exit normally, which
// matches neither the 0 nor the 1 the tests expect.
int run(const std::string& cmd, std::string* out = nullptr) {
  const std::string log = (fs::temp_directory_path() / "fx-warn-test.log").string();
  const int rc = std::system((cmd + " >" + log + " 2>&1").c_str());
  if (out) {
    std::vector<uint8_t> b;
    std::string err;
    read_file(log, &b, &err);
    out->assign(b.begin(), b.end());
  }
  fs::remove(log);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Runs the built programs themselves, so they must exist in FX_BINARY_DIR before this test starts.
// It checks what the library tests cannot: exit codes, output files and the printed path.
TEST(SongWarnings, ToolPrintsThemAndWerrorRefuses) {
  const fs::path dir = fs::temp_directory_path() / "fx-warn-tool";
  fs::create_directories(dir);
  const std::string src = (dir / "saw.song").string();
  const std::string text = song("", "  waveform = \"saw\"\n");
  std::string err;
  ASSERT_TRUE(write_file_atomic(src, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &err));
  const std::string tool = std::string(FX_BINARY_DIR) + "/fx-song";
  std::string out;
  EXPECT_EQ(run(tool + " check " + src, &out), 0);
  EXPECT_NE(out.find(src + ":13:3: warning: oscillator: a saw"), std::string::npos) << out;
  // The position and text stay the same under --werror; the word "warning" becomes "error" and the
  // exit code goes from 0 to 1.
  EXPECT_EQ(run(tool + " check --werror " + src, &out), 1);
  EXPECT_NE(out.find(src + ":13:3: error: oscillator: a saw"), std::string::npos) << out;
  const std::string fx = (dir / "saw.fx").string();
  EXPECT_EQ(run(tool + " compile " + src + " -o " + fx), 0);
  EXPECT_TRUE(fs::exists(fx));
  // The file from the successful compile has to go first, or the check below could not tell that
  // the refused compile wrote nothing.
  fs::remove(fx);
  EXPECT_EQ(run(tool + " compile --werror " + src + " -o " + fx), 1);
  EXPECT_FALSE(fs::exists(fx));
  // The tools that open a text song print the same warning.
  const std::string wav = (dir / "saw.wav").string();
  EXPECT_EQ(run(std::string(FX_BINARY_DIR) + "/fx-render -q --seconds 0.1 " + src + " -o " + wav, &out), 0);
  EXPECT_NE(out.find(src + ":13:3: warning: oscillator: a saw"), std::string::npos) << out;
  EXPECT_EQ(run(std::string(FX_BINARY_DIR) + "/fx-dump --summary " + src, &out), 0);
  EXPECT_NE(out.find(src + ":13:3: warning: oscillator: a saw"), std::string::npos) << out;
  fs::remove_all(dir);
}

}  // namespace
