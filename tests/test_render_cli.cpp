// fx-render as a musician uses it: text songs, the song's length, spans,
// solo and mute, stems, the output formats, standard output, the report and
// the refused arguments.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "songfile/files.h"
#include "engine/engine.h"
#include "temp_dir.h"
#include "tool_runs.h"

namespace {

using namespace fx;
using namespace fx::tool_runs;
namespace fs = std::filesystem;

// Two tracks, no master devices and no clipping: the stems add up to the mix.
constexpr const char* kTwoTracks = R"([header]
[start]
[tempo]
bpm = 120

[[track]]
name = "kick"
volume = 200
pan = -40
  [[track.pattern]]
  start = "1:1"
  repeats = 2
  rows_per_beat = 2
  rows = '''
    C-3 . 128
    ...
    C-3 . 128
    ...
  '''
  [[track.oscillator]]
  amplitude = 120
  waveform = "sine"

[[track]]
name = "Lead Line"
volume = 180
pan = 50
  [[track.pattern]]
  start = "1:1"
  repeats = 2
  rows_per_beat = 4
  rows = '''
    A-4
    C-5
    E-5
    ...
    ...
    ...
    ...
    ...
  '''
  [[track.oscillator]]
  amplitude = 90
  waveform = "triangle"
  [[track.delay]]
  time = 11025
  feedback = 40

[mixer]
master_gain = 0
[end]
)";

// One pattern that ends at 4 s, echoing through a delay, and a resonant
// master filter that rings on after it.
constexpr const char* kRingingTail = R"([header]
[start]
[tempo]
bpm = 120

[[track]]
name = "pluck"
volume = 200
  [[track.pattern]]
  start = "1:1"
  repeats = 2
  rows_per_beat = 1
  rows = '''
    A-4
    ...
    ...
    E-4
  '''
  [[track.oscillator]]
  amplitude = 100
  waveform = "triangle"
  [[track.delay]]
  time = 5000
  feedback = 30

[mixer]
master_gain = 0
  [[master.filter]]
  mode = "lowpass"
  frequency = 300
  bandwidth = -250
[end]
)";

const std::string kRender = tool("fx-render");

// Counts in stereo frames and converts to sample positions: first_frame 22050 with 33075 frames
// copies samples 44100 up to 110250. There is no bounds check, so the caller must know that `s`
// reaches that far.
std::vector<int16_t> slice(const std::vector<int16_t>& s, size_t first_frame, size_t frames) {
  return {s.begin() + 2 * first_frame, s.begin() + 2 * (first_frame + frames)};
}

// True when either channel of the frame exceeds 8 steps of 32768, about -72 dBFS. A value of
// exactly 8 still counts as quiet.
bool loud(const std::vector<int16_t>& s, size_t frame) {
  return std::abs(s[2 * frame]) > 8 || std::abs(s[2 * frame + 1]) > 8;
}

// Renders `args` and returns the samples of the WAV written.
std::vector<int16_t> render(const TempDir& dir, const std::string& args) {
  // The name is the same for each call and the file is removed after reading, so a failed render
  // can't be mistaken for an earlier one's result. It then shows up twice: as a bad exit status
  // and as a file shorter than a header.
  const std::string out = dir.file("render.wav");
  const Outcome r = sh(dir, kRender + " -q " + args + " -o " + out);
  EXPECT_EQ(r.rc, 0) << args << "\n" << r.err;
  std::vector<int16_t> s = wav_samples(out);
  fs::remove(out);
  return s;
}

// Reads "key": number from the report's JSON.
double json_number(const std::string& json, const std::string& key) {
  // The pattern includes the colon and the space, so the report must be written with exactly that
  // spacing. The first match in the text is used.
  const size_t at = json.find("\"" + key + "\": ");
  // NaN equals nothing, so a missing key fails the comparison made with it instead of passing as
  // 0.
  if (at == std::string::npos) return NAN;
  // The 4 covers the two quotes, the colon and the space around the key.
  return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

// The compiled stream's render is the reference. The text given as a file, and the text sent
// through pipes, must both match it byte for byte, header included.
TEST(FxRenderCli, TextSongRendersAsItsStreamFromAFileOrAPipe) {
  TempDir dir;
  const std::string text = dir.put("two.song", kTwoTracks);
  const std::string stream = dir.file("two.fx");
  ASSERT_EQ(sh(dir, tool("fx-song") + " compile " + text + " -o " + stream).rc, 0);
  ASSERT_EQ(sh(dir, kRender + " -q " + stream + " -o " + dir.file("a.wav")).rc, 0);
  ASSERT_EQ(sh(dir, kRender + " -q " + text + " -o " + dir.file("b.wav")).rc, 0);
  // Standard input in, standard output out, through pipes.
  ASSERT_EQ(sh(dir, "cat " + text + " | " + kRender + " -q - -o - | cat > " + dir.file("c.wav"))
                .rc,
            0);
  const std::string a = slurp(dir.file("a.wav"));
  // Needed before the comparisons, because slurp() returns an empty string for a missing file. The
  // bound is a header plus one second: 44 + 4 * 44100 = 176444 bytes.
  ASSERT_GT(a.size(), 44u + 4u * 44100u);
  EXPECT_EQ(slurp(dir.file("b.wav")), a);
  EXPECT_EQ(slurp(dir.file("c.wav")), a);
  EXPECT_FALSE(fs::exists(dir.file("-")));
  // A text with an error: fx-render says exactly what fx-song says.
  std::string broken(kTwoTracks);
  // The count 12 is the length of "volume = 180", which only the second track has. Replaced text
  // must be measured like this in each such edit, or characters of the old value stay behind.
  broken.replace(broken.find("volume = 180"), 12, "volume = 300");
  const std::string bad = dir.put("bad.song", broken);
  const Outcome compiled = sh(dir, tool("fx-song") + " compile " + bad + " -o " + dir.file("x.fx"));
  const Outcome rendered = sh(dir, kRender + " " + bad + " -o " + dir.file("x.wav"));
  EXPECT_EQ(compiled.rc, 1);
  EXPECT_EQ(rendered.rc, 1);
  EXPECT_NE(compiled.err.find("bad.song:"), std::string::npos) << compiled.err;
  // Both commands get the same path, since the message names the file. fx-render runs without -q
  // here, so the equality also shows that it prints no progress or report before the compile
  // error.
  EXPECT_EQ(rendered.err, compiled.err);
}

// The pattern has 4 rows at one row a beat, played twice: 8 beats at 120 bpm, or 4 s. The length
// must come from the sound that follows it, the echoes and the filter's ringing.
TEST(FxRenderCli, LengthEndsAfterTheTail) {
  TempDir dir;
  const std::string song = dir.put("tail.song", kRingingTail);
  const Outcome r = sh(dir, kRender + " " + song + " -o " + dir.file("a.wav"));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("last pattern and its tail"), std::string::npos) << r.err;
  const std::vector<int16_t> a = wav_samples(dir.file("a.wav"));
  const size_t n = a.size() / 2;
  // Past the pattern's end (4 s), and far short of the old 105 s.
  EXPECT_GT(n, 4u * 44100u + 735u);
  EXPECT_LT(n, 10u * 44100u);
  // The render is the start of a longer one that is quiet after it: the
  // tail is all there and nothing loud was cut.
  const std::vector<int16_t> longer = render(dir, song + " --seconds 12");
  // slice() relies on this size, 12 * 44100 = 529200 frames of two samples.
  ASSERT_EQ(longer.size(), 2u * 12u * 44100u);
  EXPECT_EQ(slice(longer, 0, n), a);
  // The last frame is still loud and, by the count below, no later one is. Together they fix the
  // length at exactly one frame past the last loud one, with no padding.
  EXPECT_TRUE(loud(a, n - 1));
  size_t loud_after = 0;
  for (size_t f = n; f < longer.size() / 2; ++f) loud_after += loud(longer, f);
  EXPECT_EQ(loud_after, 0u);
}

// A length in the header replaces the measured one, and --seconds in turn replaces the header's.
// The patterns end at 2 s, so both lengths here run past them.
TEST(FxRenderCli, StatedLengthAndTheOptionOverIt) {
  TempDir dir;
  std::string text(kTwoTracks);
  // Position "2:3" is bar 2, beat 3: one whole bar of 4 beats plus 2 more, at 0.5 s a beat.
  text.replace(text.find("[header]"), 8, "[header]\nlength = \"2:3\"");  // 6 beats: 3 s
  const std::string song = dir.put("stated.song", text);
  const Outcome r = sh(dir, kRender + " " + song + " -o " + dir.file("a.wav"));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("stated by the song"), std::string::npos) << r.err;
  const std::vector<int16_t> stated = wav_samples(dir.file("a.wav"));
  EXPECT_EQ(stated.size(), 2u * 3u * 44100u);
  const std::vector<int16_t> longer = render(dir, song + " --seconds 5");
  ASSERT_EQ(longer.size(), 2u * 5u * 44100u);
  // The length only decides where writing stops. The first 3 s must be the same samples whichever
  // way the end was chosen.
  EXPECT_EQ(slice(longer, 0, 3 * 44100), stated);
}

TEST(FxRenderCli, SongWithoutAPatternHasNoFrames) {
  TempDir dir;
  std::string text(kTwoTracks);
  // Both tracks keep their devices but lose their patterns (up to the end
  // of their rows).
  for (size_t at; (at = text.find("  [[track.pattern]]")) != std::string::npos;) {
    // The inner search finds the opening quotes and + 3 steps past them. They are followed by a
    // newline too, so without that step the outer search would stop there and leave the rows in
    // the text. The + 4 takes in the closing quotes and their newline.
    const size_t rows_end = text.find("'''\n", text.find("'''", at) + 3) + 4;
    // Each pass removes the header that the loop searches for, so the loop ends after the last
    // pattern.
    text.erase(at, rows_end - at);
  }
  const std::string song = dir.put("empty.song", text);
  const Outcome r = sh(dir, kRender + " --json " + song + " -o " + dir.file("a.wav"));
  // A song with nothing to play is a warning, not an error: the exit status stays 0 and a file is
  // still written.
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("warning: no pattern plays in this song; it has 0 frames"),
            std::string::npos)
      << r.err;
  // The JSON is read from standard output while the warning above is on standard error, so the two
  // can be used apart.
  EXPECT_EQ(json_number(r.out, "frames"), 0) << r.out;
  EXPECT_EQ(slurp(dir.file("a.wav")).size(), 44u);  // a valid, empty WAV
  // A stated end still renders that much (of silence).
  EXPECT_EQ(render(dir, song + " --end 0.5"), std::vector<int16_t>(2 * 22050, 0));
}

// Starting late must not start the devices afresh: the lead's delay, for one, has to hold what it
// would hold at that point of the whole song. Comparing with a cut from the full render checks
// this sample by sample.
TEST(FxRenderCli, StartAndEndWriteASliceOfTheFullRender) {
  TempDir dir;
  const std::string song = dir.put("two.song", kTwoTracks);
  const std::vector<int16_t> full = render(dir, song + " --seconds 3");
  struct Case {
    std::string args;
    // Both are in frames at 44100 a second. "1:2" is one beat in, 0.5 s or frame 22050, and "2:1"
    // is four beats in, 2 s or frame 88200, which leaves 66150 frames. The start 1.0001 s works
    // out at 44104.41 and lands on frame 44104.
    size_t first, frames;
  } cases[] = {
      {"--start 0.5 --end 1.25", 22050, 33075},
      {"--start 1:2 --end 2:1", 22050, 66150},  // beats at 120 bpm
      {"--start=1.0001", 44104, 88201 - 44104},  // up to the song's end: 2 s and a frame
      {"--end 0.1", 0, 4410},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The full render is 3 s, 132300 frames, so the furthest case, ending at frame 88201, stays
    // inside it.
    EXPECT_EQ(render(dir, song + " " + c.args), slice(full, c.first, c.frames));
  }
}

// A span that starts inside a pattern, before a pattern that starts between
// two ticks (bar 2, beat 2.5 at 125 bpm: frame 116,424 = tick 158 + 294):
// the span is the full render's, and the new pattern sounds from its frame.
TEST(FxRenderCli, StartInsideAPatternHearsTheNextOneOnItsFrame) {
  TempDir dir;
  const std::string first = R"([header]
[start]
[tempo]
bpm = 125
[[track]]
name = "lead"
volume = 200
  [[track.pattern]]
  start = "1:1"
  repeats = 3
  rows_per_beat = 1
  rows = '''
    A-3
    ...
    C-4
    ...
  '''
)";
  const std::string next = R"(  [[track.pattern]]
  start = "2:2.5"
  repeats = 1
  rows_per_beat = 2
  rows = '''
    E-4
    G-4
  '''
)";
  const std::string devices = R"(  [[track.oscillator]]
  amplitude = 120
  waveform = "triangle"
  shape = 3
[mixer]
[end]
)";
  const std::string with = dir.put("with.song", first + next + devices);
  const std::string without = dir.put("without.song", first + devices);
  const std::vector<int16_t> full = render(dir, with + " --seconds 3");
  const size_t from = 52920, at = 116424;  // --start 1:3.5 is frame 52,920
  const std::vector<int16_t> span = render(dir, with + " --start 1:3.5 --end 3");
  ASSERT_EQ(span, slice(full, from, 3 * 44100 - from));
  const std::vector<int16_t> old = render(dir, without + " --start 1:3.5 --end 3");
  size_t differs = 0;
  while (differs < span.size() && span[differs] == old[differs]) ++differs;
  EXPECT_EQ(differs / 2, at - from);
}

TEST(FxRenderCli, SoloAndMuteLeakNothing) {
  TempDir dir;
  const std::string song = dir.put("two.song", kTwoTracks);
  // The same song with one track muted by its own flag is the reference:
  // the silenced track must add nothing from the first frame on.
  std::string only_kick(kTwoTracks), only_lead(kTwoTracks);
  // Muting the lead leaves the kick, so the edit is made on the other track than the one the
  // variable names.
  only_kick.replace(only_kick.find("pan = 50"), 8, "pan = 50\nmute = true");
  only_lead.replace(only_lead.find("pan = -40"), 9, "pan = -40\nmute = true");
  const std::vector<int16_t> kick = render(dir, dir.put("k.song", only_kick));
  const std::vector<int16_t> lead = render(dir, dir.put("l.song", only_lead));
  // If the two references were equal, a case that picked the wrong track would still pass.
  ASSERT_NE(kick, lead);
  struct Case {
    std::string args;
    // A null pointer marks a combination that must be refused. The other cases show that a track
    // may be given by its number, counted from 1, or by its name in any letter case, with a space
    // or an equals sign after the option.
    const std::vector<int16_t>* expected;
  } cases[] = {
      {"--solo 1", &kick},
      {"--solo kick", &kick},
      {"--mute 'lead line'", &kick},
      {"--mute=2", &kick},
      {"--mute KICK", &lead},
      {"--solo 'Lead Line'", &lead},
      {"--solo 1,2 --mute 1", nullptr},  // refused: both
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    if (!c.expected) {
      // This goes through sh() because render() would report the expected refusal as a failure.
      EXPECT_EQ(sh(dir, kRender + " " + song + " -o " + dir.file("x.wav") + " " + c.args).rc, 2);
      continue;
    }
    EXPECT_EQ(render(dir, song + " " + c.args), *c.expected);
  }
}

// Every walk after the first starts at [start]: with it among the tracks,
// the ones before it are never heard, and the others are numbered from it,
// the same in every tool.
TEST(FxRenderCli, TracksAreNumberedFromTheStartMarker) {
  TempDir dir;
  auto track = [](const char* name, const char* note) {
    return std::string("[[track]]\nname = \"") + name + "\"\nvolume = 150\n"
           "  [[track.pattern]]\n  start = 0\n  repeats = 2\n  rows_per_beat = 1\n"
           "  rows = '''\n    " + note + "\n    ...\n  '''\n"
           "  [[track.oscillator]]\n  amplitude = 100\n  waveform = \"triangle\"\n";
  };
  const std::string song = dir.put(
      "late.song", "[header]\n[tempo]\nbpm = 120\n" + track("a", "C-3") + track("b", "E-3") +
                       "[start]\n" + track("c", "G-4") + track("d", "C-6") + "[mixer]\n[end]\n");
  const std::vector<int16_t> only_c = render(dir, song + " --solo c");
  const std::vector<int16_t> only_d = render(dir, song + " --solo 2");
  ASSERT_NE(only_c, only_d);
  EXPECT_GT(std::count_if(only_c.begin(), only_c.end(), [](int16_t v) { return v != 0; }), 1000);
  EXPECT_EQ(render(dir, song + " --mute c"), only_d);
  EXPECT_EQ(render(dir, song + " --mute d"), only_c);
  const Outcome not_mixed = sh(dir, kRender + " " + song + " --mute a -o " + dir.file("x.wav"));
  EXPECT_EQ(not_mixed.rc, 2);
  EXPECT_NE(not_mixed.err.find("no track is named 'a' (tracks: 1 \"c\", 2 \"d\")"),
            std::string::npos)
      << not_mixed.err;

  ASSERT_EQ(sh(dir, kRender + " -q " + song + " --stems " + dir.file("st")).rc, 0);
  EXPECT_EQ(wav_samples(dir.file("st/01-c.wav")), only_c);
  EXPECT_TRUE(fs::exists(dir.file("st/02-d.wav")));

  const Outcome summary = sh(dir, tool("fx-dump") + " --summary " + song);
  EXPECT_NE(summary.out.find("tracks: 2\n"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("   1 \"c\""), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("before [start], never heard (only the first walk runs them): "
                             "\"a\", \"b\""),
            std::string::npos)
      << summary.out;
  const Outcome check = sh(dir, tool("fx-song") + " check " + song);
  EXPECT_NE(check.err.find("late.song:4:1: warning: this [[track]] \"a\" comes before [start]"),
            std::string::npos)
      << check.err;
  EXPECT_NE(check.err.find("this [[track]] \"b\" comes before [start]"), std::string::npos);
}

TEST(FxRenderCli, StemsAddUpToTheMix) {
  TempDir dir;
  const std::string song = dir.put("two.song", kTwoTracks);
  const std::string stems = dir.file("stems");
  const Outcome r = sh(dir, kRender + " -q " + song + " --stems " + stems + " -o " + dir.file("m.wav"));
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(stems)) names.push_back(f.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".fx-stems", "01-kick.wav", "02-Lead_Line.wav",
                                             "mix.wav"}));

  const std::vector<int16_t> mix = wav_samples(dir.file("m.wav"));
  EXPECT_EQ(wav_samples(stems + "/mix.wav"), mix);
  const std::vector<int16_t> s1 = wav_samples(stems + "/01-kick.wav");
  const std::vector<int16_t> s2 = wav_samples(stems + "/02-Lead_Line.wav");
  ASSERT_EQ(s1.size(), mix.size());
  ASSERT_EQ(s2.size(), mix.size());
  // No master devices and no clipping: the stems sum to the mix exactly.
  size_t mismatches = 0;
  for (size_t i = 0; i < mix.size(); ++i) mismatches += int(s1[i]) + int(s2[i]) != int(mix[i]);
  EXPECT_EQ(mismatches, 0u);
  // Each stem is its track as it enters the sum: within the rounding of one
  // stored sample of the track heard alone.
  const std::vector<int16_t> solo1 = render(dir, song + " --solo 1");
  const std::vector<int16_t> solo2 = render(dir, song + " --solo 2");
  int worst = 0;
  for (size_t i = 0; i < mix.size(); ++i)
    worst = std::max({worst, std::abs(s1[i] - solo1[i]), std::abs(s2[i] - solo2[i])});
  EXPECT_LE(worst, 2);
  EXPECT_EQ(s1, solo1);  // the first track's running sum is the track alone
  // A silenced track's stem is silent.
  ASSERT_EQ(sh(dir, kRender + " -q " + song + " --mute 2 --stems " + stems).rc, 0);
  const std::vector<int16_t> muted = wav_samples(stems + "/02-Lead_Line.wav");
  EXPECT_EQ(muted, std::vector<int16_t>(mix.size(), 0));
  EXPECT_EQ(wav_samples(stems + "/01-kick.wav"), solo1);
  // A mix that clips: the stems still add up to it, since each stem is a
  // difference of stored sums and they telescope; only a stem sample held
  // at full scale (sums of opposite signs near full scale) could break it.
  std::string loud_text(kTwoTracks);
  loud_text.replace(loud_text.find("master_gain = 0"), 15, "master_gain = 127");
  loud_text.replace(loud_text.find("amplitude = 120"), 15, "amplitude = 255");
  const std::string loud_song = dir.put("loud.song", loud_text);
  ASSERT_EQ(sh(dir, kRender + " -q " + loud_song + " --stems " + stems).rc, 0);
  const std::vector<int16_t> loud_mix = wav_samples(stems + "/mix.wav");
  const std::vector<int16_t> l1 = wav_samples(stems + "/01-kick.wav");
  const std::vector<int16_t> l2 = wav_samples(stems + "/02-Lead_Line.wav");
  ASSERT_EQ(l1.size(), loud_mix.size());
  ASSERT_EQ(l2.size(), loud_mix.size());
  size_t clipped = 0, unexplained = 0;
  for (size_t i = 0; i < loud_mix.size(); ++i) {
    clipped += std::abs(loud_mix[i]) >= 32767;
    const bool held = std::abs(l1[i]) >= 32767 || std::abs(l2[i]) >= 32767;
    unexplained += !held && int(l1[i]) + int(l2[i]) != int(loud_mix[i]);
  }
  EXPECT_GT(clipped, 10000u);
  EXPECT_EQ(unexplained, 0u);
}

TEST(FxRenderCli, FormatsHoldTheSameSamples) {
  TempDir dir;
  const std::string song = dir.put("two.song", kTwoTracks);
  // Ends in "-o ", so each run below adds its output path first and any further options after it.
  const std::string base = kRender + " -q " + song + " -o ";
  ASSERT_EQ(sh(dir, base + dir.file("a.wav")).rc, 0);
  ASSERT_EQ(sh(dir, base + dir.file("a.FLAC")).rc, 0);
  ASSERT_EQ(sh(dir, base + dir.file("a.raw")).rc, 0);
  // The extension picks the format in the runs above, in any letter case. The extension .pcm names
  // none of them, so --format has to.
  ASSERT_EQ(sh(dir, base + dir.file("a.pcm") + " --format raw").rc, 0);
  // Standard output has no extension to go by either. The inner redirection takes the audio before
  // sh() would capture it.
  ASSERT_EQ(sh(dir, base + "- --format flac > " + dir.file("b.flac")).rc, 0);
  const std::string wav = slurp(dir.file("a.wav"));
  // Past the 44-byte header a WAV holds the bare samples, which is all that a raw file contains.
  const std::string data = wav.substr(44);
  EXPECT_EQ(slurp(dir.file("a.raw")), data);
  EXPECT_EQ(slurp(dir.file("a.pcm")), data);
  const std::string flac = slurp(dir.file("a.FLAC"));
  EXPECT_EQ(flac.substr(0, 4), "fLaC");
  EXPECT_LT(flac.size(), wav.size());
  EXPECT_EQ(slurp(dir.file("b.flac")), flac);
  // Decoded by a second tool, the FLAC gives the WAV's samples.
  const Outcome d = sh(dir, "ffmpeg -nostdin -v error -i " + dir.file("a.FLAC") +
                            " -f s16le -acodec pcm_s16le " + dir.file("d.raw"));
  ASSERT_EQ(d.rc, 0) << d.err;
  EXPECT_EQ(slurp(dir.file("d.raw")), data);
}


// The report is checked twice over: loudness and true peak against ffmpeg, and the peaks, frame
// count and clipping against the samples read back from the file.
TEST(FxRenderCli, ReportMatchesAnIndependentMeasurement) {
  TempDir dir;
  const std::string song = std::string(FX_SOURCE_DIR) + "/songs/example.song";
  const std::string wav = dir.file("a.wav");
  const Outcome r = sh(dir, kRender + " -q --json " + song + " -o " + wav);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");  // -q: no progress and no report lines
  const double lufs = json_number(r.out, "integrated_lufs");
  // Stops here when the key is missing, since json_number() then gives NaN.
  ASSERT_TRUE(std::isfinite(lufs)) << r.out;
  // ffmpeg's ebur128 filter (its own implementation of EBU R128, not
  // libebur128): the running values, the last ones covering the whole file.
  const Outcome m = sh(dir, "ffmpeg -nostdin -v error -i " + wav +
                            " -af ebur128=peak=true:metadata=1,ametadata=mode=print:file=- "
                            "-f null - | grep -E 'lavfi.r128.(I|LRA|true_peak)=' | tail -n 3");
  ASSERT_EQ(m.rc, 0) << m.err;
  // `tail` has kept the last three values printed, one for each key. The 12 is the length of
  // "lavfi.r128." plus the equals sign, and a missing key gives NaN, which no EXPECT_NEAR accepts.
  auto measured = [&](const std::string& key) {
    const size_t at = m.out.find("lavfi.r128." + key + "=");
    return at == std::string::npos ? NAN : std::strtod(m.out.c_str() + at + key.size() + 12, nullptr);
  };
  EXPECT_NEAR(lufs, measured("I"), 0.1) << m.out;
  EXPECT_NEAR(json_number(r.out, "loudness_range_lu"), measured("LRA"), 0.1) << m.out;
  // ffmpeg gives the true peak as a linear value with three decimals.
  EXPECT_NEAR(json_number(r.out, "true_peak_dbtp"), 20 * std::log10(measured("true_peak")), 0.05)
      << m.out;

  // Peaks, clipping and DC offset, counted here from the file itself.
  const std::vector<int16_t> s = wav_samples(wav);
  int peak[2] = {0, 0};
  double sum[2] = {0, 0};
  for (size_t i = 0; i < s.size(); ++i) {
    // Even positions are the left channel and odd ones the right. The value is widened to int
    // first, so that -32768 has a positive counterpart.
    peak[i & 1] = std::max(peak[i & 1], std::abs(int(s[i])));
    sum[i & 1] += s[i];
  }
  EXPECT_EQ(json_number(r.out, "frames"), double(s.size() / 2));
  const size_t arr = r.out.find("\"peak_dbfs\": [");
  ASSERT_NE(arr, std::string::npos);
  char* next = nullptr;
  // The 14 is the length of the searched text up to and including the bracket. `next` is left at
  // the comma, so + 1 steps over it, and strtod skips a space by itself.
  const double left = std::strtod(r.out.c_str() + arr + 14, &next);
  const double right = std::strtod(next + 1, nullptr);
  // Full scale is 32768, not 32767: a peak of 16384 gives -6.02 dB, and a sample at 32767 lies
  // just under 0.
  EXPECT_NEAR(left, 20 * std::log10(peak[0] / 32768.0), 0.001);
  EXPECT_NEAR(right, 20 * std::log10(peak[1] / 32768.0), 0.001);
  EXPECT_EQ(json_number(r.out, "clipped_samples"), 0);
}

TEST(FxRenderCli, ClippingIsCountedAndWarned) {
  TempDir dir;
  std::string text(kTwoTracks);
  text.replace(text.find("master_gain = 0"), 15, "master_gain = 127");
  text.replace(text.find("amplitude = 120"), 15, "amplitude = 255");
  const std::string song = dir.put("loud.song", text);
  const Outcome r = sh(dir, kRender + " " + song + " -o " + dir.file("a.wav"));
  ASSERT_EQ(r.rc, 0) << r.err;
  size_t clipped = 0;
  // Counts samples, not frames, so a frame clipped in both channels adds two. Both -32767 and
  // -32768 count as clipped, and the tool must draw the line at the same place to reach the same
  // number.
  for (int16_t v : wav_samples(dir.file("a.wav"))) clipped += v >= 32767 || v <= -32767;
  ASSERT_GT(clipped, 0u);
  // The newline in the pattern closes the number, so a count of 12 can't match the start of a line
  // that says 123.
  EXPECT_NE(r.err.find("clipped samples: " + std::to_string(clipped) + "\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("warning: " + std::to_string(clipped) + " samples clipped"),
            std::string::npos)
      << r.err;
}

// A render cut off while the song sounds, and one whose wave goes past full
// scale between its samples, are warned about; a song that rings out to its
// own end is not.
TEST(FxRenderCli, CutEndingAndTruePeakAreWarned) {
  TempDir dir;
  std::string loud(kTwoTracks);
  loud.replace(loud.find("master_gain = 0"), 15, "master_gain = 127");
  loud.replace(loud.find("amplitude = 120"), 15, "amplitude = 255");
  const std::string two = dir.put("two.song", kTwoTracks), hot = dir.put("hot.song", loud);
  const std::string ringing = dir.put("ring.song", kRingingTail);
  const std::string cut = "warning: the render ends while the song still sounds: its last 10 ms are at ";
  const std::string over = "warning: the true peak is ";
  const struct {
    std::string args;
    bool cut, over;
  } cases[] = {
      {two + " --seconds 0.3", true, false},  // mid-note
      {two, true, false},                     // its tracks stop while they sound
      {hot + " --seconds 0.3", true, true},
      {ringing, false, false},
  };
  for (const auto& c : cases) {
    const Outcome r = sh(dir, kRender + " " + c.args + " -o " + dir.file("a.wav"));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err.find(cut) != std::string::npos, c.cut) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.find(over) != std::string::npos, c.over) << c.args << "\n" << r.err;
  }
}

TEST(FxRenderCli, ProgressOnATerminalAsLinesOrNot) {
  TempDir dir;
  const std::string song = dir.put("two.song", kTwoTracks);
  const std::string render = kRender + " " + song + " -o " + dir.file("a.wav");
  // Not a terminal: a plain line every 30 s of song, no carriage returns.
  const Outcome plain = sh(dir, render + " --seconds 61");
  ASSERT_EQ(plain.rc, 0) << plain.err;
  // Searching backwards from position 0 can only match at the very start, so this is a test for a
  // prefix. In 61 s there are two lines, at 30 s and 60 s, and the report must follow directly.
  EXPECT_EQ(plain.err.rfind("fx-render: 0:30.000 rendered\nfx-render: 1:00.000 rendered\nlength:", 0),
            0u)
      << plain.err;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);
  // A terminal (script(1) gives the command one): a bar redrawn in place
  // that ends full, then the report on its own lines.
  const Outcome tty = sh(dir, "script -qec \"" + render + " --seconds 3\" /dev/null");
  ASSERT_EQ(tty.rc, 0) << tty.out;
  EXPECT_EQ(tty.out.rfind("\rfx-render: [", 0), 0u) << tty.out;
  // The terminal turns each newline into a carriage return and newline, hence the "\r\n" between
  // the full bar and the report.
  EXPECT_NE(tty.out.find("[" + std::string(30, '#') + "] 0:03.000 / 0:03.000, 0 s left \r\nlength:"),
            std::string::npos)
      << tty.out;
  EXPECT_EQ(tty.out.find("rendered"), std::string::npos);
  // Here -q must silence the bar as well, even though the output is a terminal.
  const Outcome quiet = sh(dir, "script -qec \"" + render + " --seconds 3 -q\" /dev/null");
  ASSERT_EQ(quiet.rc, 0);
  EXPECT_EQ(quiet.out, "");
}

TEST(FxRenderCli, RefusedArgumentsAreUsageErrors) {
  TempDir dir;
  const std::string song = dir.put("two.song", kTwoTracks);
  const std::string out = " -o " + dir.file("out.wav");
  struct Case {
    // The message is a part of what must appear on standard error. Ranges are tested at their
    // edges: 0 is outside (0, 600], and --start 1:3 is two beats or 1 s, which meets --seconds 1
    // and is refused because the start must lie before the end.
    std::string args, message;
  } cases[] = {
      {song + out + " --bogus", "fx-render: The following argument was not expected: --bogus"},
      {song + out + " --seconds 1 --seconds=2", "fx-render: --seconds given more than once"},
      {song + out + " -q --quiet", "fx-render: --quiet given more than once"},
      {song + out + " -o " + dir.file("b.wav"), "fx-render: --output given more than once"},
      {song + out + " --seconds=abc", "--seconds: 'abc' is not a number of seconds in (0, 600]"},
      {song + out + " --seconds 0", "--seconds: '0' is not a number of seconds in (0, 600]"},
      {song + out + " --seconds 601", "--seconds: '601' is not a number of seconds in (0, 600]"},
      {song + " -o " + dir.file("out.mp3"), "cannot tell the format of '" + dir.file("out.mp3")},
      {song + " -o " + dir.file("out"), "cannot tell the format of '" + dir.file("out")},
      {song + out + " --format ogg", "--format: 'ogg' is not wav, flac or raw"},
      {song + out + " --isa sse9", "--isa: 'sse9' is not baseline or avx2"},
      {song + out + " --isa avx2 --isa=baseline", "fx-render: --isa given more than once"},
      {song + out + " --format flac", "--format flac conflicts with the extension of '"},
      {song + out + " --seconds 2 --end 1", "--seconds and --end both set where the render ends"},
      {song + out + " --start 2 --end 1", "--end 1 does not lie after --start 2"},
      {song + out + " --start abc", "--start: 'abc' is not a position"},
      {song + out + " --start ''", "--start: '' is not a position"},
      {song + out + " --start 0x10", "--start: '0x10' is not a position"},
      {song + out + " --end ' 2'", "--end: ' 2' is not a position"},
      {song + out + " --end=", "--end: 1 required POS missing"},
      {song + out + " --format ''", "--format: '' is not wav, flac or raw"},
      {song + out + " --start 1:3 --seconds 1", "--start 1:3 does not lie before --seconds 1"},
      {song + out + " --end 0:1", "--end: "},
      {song + out + " --solo 9", "--solo: track 9 does not exist (the song has 2 tracks"},
      {song + out + " --mute drums", "--mute: no track is named 'drums' (tracks: 1 \"kick\""},
      {song + out + " --solo kick --mute 1", "track 1 is both soloed and muted"},
      {song, "no output given (-o FILE, or --stems DIR)"},
      {song + " -o ''", "-o: the output path is empty"},
      {"'' " + out, "the song path is empty"},
      {song + out + " --stems ''", "--stems: the directory path is empty"},
      {song + out + " extra.song", "The following argument was not expected: extra.song"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = sh(dir, kRender + " " + c.args);
    // Status 2 means that the arguments were refused; a failure in the work itself gives 1. Cases
    // such as --solo 9 can only be judged against the song's tracks, and still count as usage
    // errors.
    EXPECT_EQ(r.rc, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Run 'fx-render --help'"), std::string::npos) << r.err;
    // Checked after each case, so a refused command may not even leave an empty output file.
    EXPECT_FALSE(fs::exists(dir.file("out.wav")));
  }
}

TEST(FxRenderCli, FailuresExitOneBeforeAnyWork) {
  TempDir dir;
  const std::string song = dir.put("two.song", kTwoTracks);
  struct Case {
    std::string args, message;
  } cases[] = {
      {dir.file("missing.song") + " -o " + dir.file("a.wav"), "missing.song: cannot open"},
      {song + " -o " + dir.file("no/a.wav"), dir.file("no/a.wav")},
      {song + " -o " + dir.file("d.wav"), dir.file("d.wav")},  // a folder
  };
  // The folder must exist before the loop runs, since the last case uses its name as the output
  // file.
  fs::create_directory(dir.file("d.wav"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // 600 s would take long to render: a quick answer shows it came first.
    const Outcome r = sh(dir, "timeout 20 " + kRender + " --seconds 600 " + c.args);
    // `timeout` exits with 124 when it has to stop the command, so a status of 1 also proves that
    // the answer came within 20 s.
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  std::vector<std::string> left;
  for (const auto& f : fs::directory_iterator(dir.path)) left.push_back(f.path().filename());
  std::sort(left.begin(), left.end());
  // Only the song and the folder may remain. A partial output or a temporary file left by a failed
  // run would show up in this list.
  EXPECT_EQ(left, (std::vector<std::string>{"d.wav", "two.song"}));
}

TEST(FxDump, SummaryForAMusician) {
  TempDir dir;
  std::string text(kTwoTracks);
  text.replace(text.find("[mixer]\nmaster_gain = 0"), 22,
               "[mixer]\nmaster_gain = 0\n  [[master.chorus]]\n  voices = 2");
  const std::string song = dir.put("two.song", text);
  const Outcome r = sh(dir, tool("fx-dump") + " --summary " + song);
  ASSERT_EQ(r.rc, 0) << r.err;
  // The whole text is compared, columns included, so any change of layout has to be made here too.
  // The patterns end after 4 beats, at 2:1 or 2 s, and a master_gain of 0 is shown as the factor
  // 1.
  EXPECT_EQ(r.out,
            "song: " + song + "\n"
            "tempo: 120 bpm\n"
            "length: the last pattern ends at 2:1 (0:02.000), then its tail\n"
            "tracks: 2\n"
            "   1 \"kick\"       volume 200, pan  -40\n"
            "     chain: oscillator\n"
            "     patterns: 1:1 (0:00.000) to 2:1 (0:02.000)\n"
            "   2 \"Lead Line\"  volume 180, pan   50\n"
            "     chain: oscillator, delay\n"
            "     patterns: 1:1 (0:00.000) to 2:1 (0:02.000)\n"
            "master: gain 1, chain: chorus\n");
  // A stated length, as a position and a time.
  text.replace(text.find("[header]"), 8, "[header]\nlength = 7.5");
  // At 0.5 s a beat, 7.5 s is 15 beats: three whole bars of 4 and 3 beats more, which is bar 4,
  // beat 4.
  const Outcome stated = sh(dir, tool("fx-dump") + " --summary " + dir.put("stated.song", text));
  ASSERT_EQ(stated.rc, 0) << stated.err;
  EXPECT_NE(stated.out.find("\nlength: 4:4 (0:07.500), stated by the song\n"), std::string::npos)
      << stated.out;
}

TEST(FxDump, NamesEveryRecordKind) {
  TempDir dir;
  std::string text(kTwoTracks);
  text.replace(text.find("[end]"), 5,
               "[kind14]\n[kind19]\n[[record]]\nkind = 4\n[[record]]\nkind = 53\n[end]");
  const std::string song = dir.put("all.song", text);
  // The two bare records use kinds that nothing is assigned to, so the stream is compiled with
  // --unchecked to get them into the file.
  ASSERT_EQ(sh(dir, tool("fx-song") + " compile --unchecked " + song + " -o " + dir.file("a.fx")).rc, 0);
  const Outcome r = sh(dir, tool("fx-dump") + " " + dir.file("a.fx"));
  EXPECT_EQ(r.rc, 1);  // the player refuses unassigned kinds on the walk
  // Each name is searched for with two spaces before it and one after, so that a short one such as
  // "row" isn't found inside another word. The records after the refused kinds must be listed as
  // well.
  for (const char* name : {"header", "start", "tempo", "track", "pattern", "row", "oscillator",
                           "delay", "mixer", "spacer (kind 14, stepped over)",
                           "frame pair (kind 19, stepped over)", "unassigned (opcode 4)",
                           "unassigned (opcode 53)", "end", "terminator"})
    EXPECT_NE(r.out.find("  " + std::string(name) + " "), std::string::npos) << name;
  // The names used in the song text must not reach the listing, which describes these records in
  // words.
  EXPECT_EQ(r.out.find("kind14"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("kind19"), std::string::npos) << r.out;
}

TEST(Tools, HelpAndVersion) {
  TempDir dir;
  for (const char* name : {"fx-render", "fx-dump", "fx-song"}) {
    SCOPED_TRACE(name);
    const Outcome v = sh(dir, tool(name) + " --version");
    EXPECT_EQ(v.rc, 0);
    EXPECT_EQ(v.out.rfind(std::string(name) + " ", 0), 0u) << v.out;
    const Outcome h = sh(dir, tool(name) + " --help");
    EXPECT_EQ(h.rc, 0);
    EXPECT_NE(h.out.find("Exit status: 0"), std::string::npos) << h.out;
    // An unknown option gives the same usage status in all three tools.
    EXPECT_EQ(sh(dir, tool(name) + " --no-such-option").rc, 2);
  }
}

}  // namespace

namespace {

TEST(Tools, RefusedArgumentsOfDumpAndSong) {
  TempDir dir;
  const std::string song = dir.put("two.song", kTwoTracks);
  const std::string dump = tool("fx-dump"), fxsong = tool("fx-song");
  struct Case {
    // Several commands name an a.fx that this test never creates. They must still fail on their
    // arguments, with status 2, and not on opening the file.
    std::string command, message;
  } cases[] = {
      {dump, "fx-dump: SONG is required"},
      {dump + " --summary", "fx-dump: SONG is required"},
      {dump + " ''", "fx-dump: the song path is empty"},
      {dump + " " + song + " " + song, "fx-dump: The following argument was not expected: "},
      {dump + " --summary --summary " + song, "fx-dump: --summary given more than once"},
      {fxsong, "fx-song: A subcommand is required"},
      {fxsong + " play " + song, "fx-song: 'play' is not a command: compile, check or decompile"},
      {fxsong + " compile", "fx-song: SONG is required"},
      {fxsong + " compile " + song, "fx-song: --output is required"},
      {fxsong + " compile " + song + " -o a.fx --output=b.fx", "fx-song: --output given more than once"},
      {fxsong + " compile --werror " + song + " -o a.fx --werror", "fx-song: --werror given more than once"},
      {fxsong + " compile '' -o a.fx", "fx-song: the input path is empty"},
      {fxsong + " compile " + song + " -o ''", "fx-song: -o: the output path is empty"},
      {fxsong + " compile " + song + " " + song + " -o a.fx", "The following argument was not expected"},
      {fxsong + " check " + song + " -o a.fx", "fx-song: The following arguments were not expected"},
      {fxsong + " decompile a.fx", "fx-song: --output is required"},
      {fxsong + " decompile a.fx -o x --unchecked", "not expected: --unchecked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Outcome r = sh(dir, c.command);
    EXPECT_EQ(r.rc, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help' for the options"), std::string::npos) << r.err;
    // Refusals go to standard error alone, so nothing that reads the tool's output takes a message
    // for data.
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir.file("a.fx")));
  EXPECT_FALSE(fs::exists(dir.file("b.fx")));
}

}  // namespace
