// Opening songs of either form, and the song length rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "songfile/default_song.h"
#include "songfile/files.h"
#include "songfile/song_file.h"
#include "songfile/song_length.h"
#include "song/song.h"
#include "format/writer.h"
#include "temp_dir.h"

namespace {

using namespace fx;
namespace fs = std::filesystem;

constexpr const char* kShortSong = R"([song]
[header]
[start]
[tempo]
bpm = 120
[[track]]
name = "lead"
volume = 200
  [[track.pattern]]
  start = "1:1"
  repeats = 2
  rows_per_beat = 1
  rows = '''
    C-4
    ...
    E-4
    ===
  '''
  [[track.oscillator]]
  amplitude = 200
  waveform = "saw"
[mixer]
[end]
)";

TEST(SongFile, TextAndStreamGiveTheSameStream) {
  TempDir dir;
  std::vector<uint8_t> compiled;
  std::string err;
  ASSERT_TRUE(song::compile(kShortSong, "x", &compiled, &err)) << err;
  const std::string text_path = dir.put("a.song", kShortSong);
  const std::string stream_path = dir.put("a.fx", compiled);
  SongFile text, stream;
  ASSERT_TRUE(open_song(text_path, &text, &err)) << err;
  ASSERT_TRUE(open_song(stream_path, &stream, &err)) << err;
  EXPECT_TRUE(text.from_text);
  EXPECT_FALSE(stream.from_text);
  EXPECT_EQ(text.stream, compiled);
  EXPECT_EQ(stream.stream, compiled);
  EXPECT_EQ(text.name, text_path);
}

TEST(SongFile, FormIsToldByContent) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool text;
  } cases[] = {
      {{}, false},                          // the empty stream
      {{'[', 's', 'o', 'n', 'g', ']', '\n'}, true},
      {{'#', ' ', 'x', '\r', '\n', '\t'}, true},
      {{' ', 'a', 0}, false},               // a NUL byte
      {{1, 0, 0, 0}, false},
      {{'a', 0x1b, 'b'}, false},            // another control byte
      {{0xc3, 0xa9, '\n'}, true},           // UTF-8 text
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_song_text(c.bytes), c.text);
}

TEST(SongFile, RefusalsNameTheFile) {
  TempDir dir;
  std::string bad_text(kShortSong);
  bad_text.replace(bad_text.find("volume = 200"), 12, "volume = 300");
  const std::string text_path = dir.put("bad.song", bad_text);
  StreamWriter w;
  w.start_marker();
  w.raw({4, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::string stream_path = dir.put("bad.fx", w.bytes());

  // The compiler's own message, as fx-song prints it.
  std::vector<uint8_t> out;
  std::string compile_error;
  ASSERT_FALSE(song::compile(bad_text, text_path, &out, &compile_error));

  struct Case {
    std::string path, message;
  } cases[] = {
      {"", "the song path is empty"},
      {text_path, compile_error},
      {dir.path.string() + "/missing.fx", dir.path.string() + "/missing.fx: cannot open: "},
      {stream_path, stream_path + ": offset 9: "},
  };
  for (const Case& c : cases) {
    SongFile f;
    std::string err;
    EXPECT_FALSE(open_song(c.path, &f, &err)) << c.path;
    EXPECT_EQ(err.substr(0, c.message.size()), c.message) << err;
  }
}

// What the player shows beside the stream: the voices of a chord track
// under their one song track, and each row at the line that wrote it (a
// placed pattern's rows at its [[pattern]], however often it is placed).
TEST(SongFile, OriginsGroupVoicesAndPlaceRowsAtTheirLines) {
  const std::string text =
      "[start]\n[tempo]\nbpm = 120\n"                                        // 1-3
      "[[pattern]]\nname = \"p\"\nrows_per_beat = 1\nrows = '''\n"           // 4-7
      "  C-4 E-4\n  ...\n'''\n"                                             // 8-10
      "[[track]]\nvolume = 200\nplay = [{ pattern = \"p\", start = 0 }, { pattern = \"p\", "
      "start = \"3:1\" }]\n"                                                // 11-13
      "  [[track.oscillator]]\n  amplitude = 200\n"                          // 14-15
      "[[track]]\nvolume = 200\n  [[track.pattern]]\n  start = 0\n  repeats = 1\n"  // 16-20
      "  rows_per_beat = 1\n  rows = '''\n  A-4\n'''\n"                      // 21-24
      "  [[track.oscillator]]\n  amplitude = 200\n[mixer]\n";
  TempDir dir;
  std::string err;
  SongFile f;
  ASSERT_TRUE(open_song(dir.put("o.song", text), &f, &err)) << err;
  EXPECT_EQ(f.origins.file, dir.file("o.song"));
  struct Want {
    int song_track, voice;
    uint32_t line;
  };
  const Want tracks[] = {{0, 0, 11}, {0, 1, 11}, {1, 0, 16}};
  ASSERT_EQ(f.origins.tracks.size(), std::size(tracks));
  for (size_t i = 0; i < std::size(tracks); ++i) {
    EXPECT_EQ(f.origins.tracks[i].song_track, tracks[i].song_track) << i;
    EXPECT_EQ(f.origins.tracks[i].voice, tracks[i].voice) << i;
    EXPECT_EQ(f.origins.tracks[i].line, tracks[i].line) << i;
  }
  // Row records in stream order: two placements for each of the two
  // voices, then the second track's one row.
  std::vector<uint32_t> lines;
  for (const ChainRecord& r : record_chain(f.stream))
    if (r.op == kRow) lines.push_back(f.origins.row_line(r.pos));
  EXPECT_EQ(lines, (std::vector<uint32_t>{8, 9, 8, 9, 8, 9, 8, 9, 23}));
  EXPECT_EQ(f.origins.row_line(0), 0u);

  // A binary stream: each track is a song track of its own, no lines.
  SongFile s;
  ASSERT_TRUE(open_song(dir.put("o.fx", f.stream), &s, &err)) << err;
  ASSERT_EQ(s.origins.tracks.size(), 3u);
  EXPECT_EQ(s.origins.tracks[1].song_track, 1);
  EXPECT_EQ(s.origins.tracks[1].voice, 0);
  EXPECT_TRUE(s.origins.rows.empty());
}

TEST(SongFile, BuiltInSong) {
  const SongFile f = built_in_song_file();
  EXPECT_TRUE(f.built_in);
  EXPECT_EQ(f.stream.size(), default_song().size());
  EXPECT_EQ(choose_length(f, song_timing(f.stream), 0).frames, kBuiltInSongFrames);
}

// A song whose one pattern starts at `start` with four rows at 120 bpm and
// one row per beat (2 s per repetition).
std::vector<uint8_t> one_pattern(int32_t start, int16_t repeats, uint8_t note = 49,
                                 int32_t stated = 0) {
  StreamWriter w;
  const size_t h = w.header();
  w.set<int32_t>(h, header_rec::length, stated);
  w.start_marker();
  w.tempo(120);
  w.track("t", 255, 0);
  w.pattern(start, 4, repeats, 1);
  w.row(note);
  w.row(0);
  w.row(0);
  w.row(0);
  w.mixer();
  w.end_marker();
  w.terminate();
  return w.bytes();
}

TEST(SongLength, TimingFromTheStream) {
  struct Case {
    std::vector<uint8_t> song;
    bool has_pattern;
    int64_t pattern_end;
    int32_t stated;
  } cases[] = {
      {one_pattern(0, 2), true, 176400, 0},
      {one_pattern(44100, 3), true, 44100 + 3 * 88200, 0},
      {one_pattern(0, 2, 0), false, 0, 0},        // no note: never plays
      {one_pattern(0, 2, 255), false, 0, 0},      // only a release row
      {one_pattern(0, 2, 49, 441000), true, 176400, 441000},
      {one_pattern(0, 2, 49, -5), true, 176400, 0},          // out of range: none
      {one_pattern(0, 2, 49, 26'460'001), true, 176400, 0},  // beyond 600 s
      {one_pattern(26'000'000, 100), true, kMaxSongFrames, 0},
  };
  for (const Case& c : cases) {
    const SongTiming t = song_timing(c.song);
    EXPECT_EQ(t.has_pattern, c.has_pattern);
    EXPECT_EQ(t.pattern_end, c.pattern_end);
    EXPECT_EQ(t.stated, c.stated);
    EXPECT_EQ(t.tempo, 120);
  }
}

TEST(SongLength, ChoiceOfLength) {
  SongFile f;
  f.stream = one_pattern(0, 2, 49, 441000);
  const SongTiming stated = song_timing(f.stream);
  EXPECT_EQ(choose_length(f, stated, 0).source, LengthSource::stated);
  EXPECT_EQ(choose_length(f, stated, 0).frames, 441000);
  EXPECT_EQ(choose_length(f, stated, 1000).source, LengthSource::option);
  EXPECT_EQ(choose_length(f, stated, 1000).frames, 1000);
  f.stream = one_pattern(0, 2);
  EXPECT_EQ(choose_length(f, song_timing(f.stream), 0).source, LengthSource::tail);
  f.stream = one_pattern(0, 2, 0);
  EXPECT_EQ(choose_length(f, song_timing(f.stream), 0).source, LengthSource::no_pattern);
  EXPECT_EQ(choose_length(f, song_timing(f.stream), 0).frames, 0);
}

// Feeds `ticks` ticks of 735 frames, with loud frames where `loud` says.
struct Feed {
  int64_t ended_at = -1;  // frames fed when done() became true
  int64_t end = 0;
};
Feed run_detector(int64_t pattern_end, const std::vector<int64_t>& loud_frames,
                  int16_t level = 9) {
  TailDetector d(pattern_end);
  std::vector<int16_t> tick(2 * 735);
  Feed f;
  for (int64_t first = 0; first < kMaxSongFrames + 735; first += 735) {
    std::fill(tick.begin(), tick.end(), 0);
    for (int64_t x : loud_frames)
      if (x >= first && x < first + 735) tick[2 * (x - first) + 1] = level;
    if (d.feed(first, tick)) {
      f.ended_at = first + 735;
      break;
    }
  }
  f.end = d.end();
  return f;
}

TEST(SongLength, TailRule) {
  // Silence after the pattern end: the song ends there, once 3 s were quiet.
  Feed a = run_detector(176400, {});
  EXPECT_EQ(a.end, 176400);
  EXPECT_GE(a.ended_at, 176400 + kQuietFrames);
  EXPECT_LT(a.ended_at, 176400 + kQuietFrames + 735);
  // A tail that sounds up to frame 300,000 (with a 2.9 s gap) extends it.
  Feed b = run_detector(176400, {176400 + 1000, 300'000});
  EXPECT_EQ(b.end, 300'001);
  // A gap of more than 3 s after the pattern end ends the search.
  Feed c = run_detector(176400, {176400 + 1000, 176400 + 1000 + kQuietFrames + 1000});
  EXPECT_EQ(c.end, 177401);
  // The first quiet run of 3 s decides, wherever the ticks are cut: a loud
  // frame just after it (in the same tick) is not heard, one just inside it
  // moves the end.
  EXPECT_EQ(run_detector(176500, {176500 + kQuietFrames + 100}).end, 176500);
  EXPECT_EQ(run_detector(176500, {176500 + kQuietFrames - 1}).end, 176500 + kQuietFrames);
  // Level 8 is silence, 9 is not; negative samples count alike.
  EXPECT_EQ(run_detector(0, {5000}, 8).end, 0);
  EXPECT_EQ(run_detector(0, {5000}, -9).end, 5001);
  // Sound before the pattern end does not move it.
  EXPECT_EQ(run_detector(176400, {100}).end, 176400);
  // Never beyond 600 s.
  std::vector<int64_t> always;
  for (int64_t x = 0; x < kMaxSongFrames; x += 44100) always.push_back(x);
  always.push_back(kMaxSongFrames - 1);
  Feed d = run_detector(0, always);
  EXPECT_EQ(d.end, kMaxSongFrames);
  EXPECT_LE(d.ended_at, kMaxSongFrames + 735);
}

TEST(SongLength, StatedInTheText) {
  // kShortSong with `length = X` in its header; 120 bpm, 4 beats per bar.
  auto with_length = [](const std::string& value) {
    std::string t(kShortSong);
    t.replace(t.find("[header]"), 8, "[header]\nlength = " + value);
    return t;
  };
  struct Case {
    std::string value;
    int32_t frames;  // -1: refused
  } cases[] = {
      {"16", 16 * 44100},
      {"2.5", 110250},
      {"0.00001", 0},          // rounds to no length at all
      {"\"3:1\"", 8 * 22050},  // the end of bar 2: 8 beats at 120 bpm
      {"\"2:2.5\"", 5 * 22050 + 11025},
      {"-1", -44100},          // stored as written; the tools ignore it
      {"\"x\"", -1},
      {"true", -1},
      {"1e9", -1},             // beyond a 32-bit frame count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<uint8_t> out;
    std::string err;
    const bool ok = song::compile(with_length(c.value), "x.song", &out, &err);
    ASSERT_EQ(ok, c.frames != -1) << err;
    if (!ok) {
      EXPECT_EQ(err.rfind("x.song:3:", 0), 0u) << err;
      continue;
    }
    EXPECT_EQ(load<int32_t>(&out[header_rec::length]), c.frames);
    // The decompiled text states the same length.
    std::vector<uint8_t> back;
    song::CompileOptions raw;
    raw.validate = false;
    ASSERT_TRUE(song::compile(song::decompile(out), "y", &back, &err, raw)) << err;
    EXPECT_EQ(back, out);
  }
  // Without a tempo, a BAR:BEAT length has nothing to count beats in.
  std::string no_tempo = with_length("\"3:1\"");
  no_tempo.erase(no_tempo.find("[tempo]"), std::string("[tempo]\nbpm = 120\n").size());
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_FALSE(song::compile(no_tempo, "x.song", &out, &err));
  EXPECT_NE(err.find("needs a tempo record"), std::string::npos) << err;
}

}  // namespace
