// The songs a musician starts from: the guide's first song, its recipes, the
// format reference's example and the example songs compile without a warning
// and play sound, not silence. A guide edit that breaks a recipe fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "songfile/files.h"
#include "playback/render.h"
#include "song/song.h"
#include "song/warnings.h"

namespace {

using namespace fx;
namespace fs = std::filesystem;

const fs::path kSongs = fs::path(FX_SOURCE_DIR) / "songs";

std::string slurp(const fs::path& p) {
  std::vector<uint8_t> b;
  std::string err;
  EXPECT_TRUE(read_file(p.string(), &b, &err)) << err;
  return std::string(b.begin(), b.end());
}

struct Block {
  int line;  // of the opening fence
  std::string text;
};

// The ```toml blocks of a Markdown text.
std::vector<Block> toml_blocks(const std::string& md) {
  std::vector<Block> out;
  size_t at = 0;
  int line = 1;
  bool in = false;
  while (at < md.size()) {
    size_t nl = md.find('\n', at);
    if (nl == std::string::npos) nl = md.size();
    const std::string ln = md.substr(at, nl - at);
    if (!in && ln == "```toml") {
      in = true;
      out.push_back({line, ""});
    } else if (in && ln == "```") {
      in = false;
    } else if (in) {
      out.back().text += ln + "\n";
    }
    at = nl + 1;
    ++line;
  }
  EXPECT_FALSE(in) << "a ```toml block is not closed";
  return out;
}

// A guide block as a song: whole when it has a tempo, else one track.
std::string as_song(const std::string& block) {
  if (block.find("[tempo]") != std::string::npos) return block;
  return "[header]\n[start]\n[tempo]\nbpm = 120\n" + block + "[mixer]\n[end]\n";
}

constexpr int32_t kTicks = 8 * 60;  // every example plays within 8 s

struct Level {
  int peak = 0;
  double rms = 0;  // both channels, 16-bit units
};

Level render_level(const std::vector<uint8_t>& stream, int32_t ticks) {
  std::string err;
  auto r = make_renderer(stream, &err);
  EXPECT_TRUE(r) << err;
  if (!r) return {};
  EXPECT_TRUE(render_song(*r, ticks, {}));
  const int16_t* s = r->engine->song.data;
  const size_t n = size_t(ticks) * kTickBytes / 2;
  Level l;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    l.peak = std::max(l.peak, std::abs(int(s[i])));
    sum += double(s[i]) * s[i];
  }
  l.rms = std::sqrt(sum / double(n));
  return l;
}

// Compiles with the warnings of every tool, then renders: it must sound.
void expect_plays(const std::string& text, const std::string& name, int32_t ticks = kTicks) {
  SCOPED_TRACE(name);
  std::vector<uint8_t> stream;
  std::string err;
  song::SourceMap map;
  song::CompileOptions o;
  o.source_map = &map;
  ASSERT_TRUE(song::compile(text, name, &stream, &err, o)) << err;
  song::CheckOptions c;
  for (const auto& w : song::find_warnings(stream, map, c))
    ADD_FAILURE() << song::format_warning(name, w);
  const Level l = render_level(stream, ticks);
  // Louder than -30 dBFS at its peak and -50 dBFS on average: sound, not
  // a click or the hiss of a forgotten filter.
  EXPECT_GT(l.peak, 1036) << "peak";
  EXPECT_GT(l.rms, 104.0) << "rms";
}

TEST(SongExamples, GuideFirstSongPlays) {
  const auto blocks = toml_blocks(slurp(kSongs / "GUIDE.md"));
  ASSERT_FALSE(blocks.empty());
  // The first block is the song the reader copies: whole, as it stands.
  EXPECT_NE(blocks[0].text.find("[tempo]"), std::string::npos);
  EXPECT_NE(blocks[0].text.find("[mixer]"), std::string::npos);
  expect_plays(blocks[0].text, "GUIDE.md first song");
}

TEST(SongExamples, EveryGuideRecipePlays) {
  const auto blocks = toml_blocks(slurp(kSongs / "GUIDE.md"));
  ASSERT_GE(blocks.size(), 10u);  // the first song and the nine recipes
  for (size_t i = 1; i < blocks.size(); ++i)
    expect_plays(as_song(blocks[i].text), "GUIDE.md block at line " + std::to_string(blocks[i].line));
}

TEST(SongExamples, FormatReferenceExamplePlays) {
  const auto blocks = toml_blocks(slurp(kSongs / "FORMAT.md"));
  ASSERT_FALSE(blocks.empty());
  for (const auto& b : blocks)
    expect_plays(as_song(b.text), "FORMAT.md block at line " + std::to_string(b.line));
}

TEST(SongExamples, EveryExampleSongPlays) {
  std::vector<fs::path> songs = {kSongs / "example.song"};
  for (const auto& e : fs::directory_iterator(kSongs / "examples"))
    if (e.path().extension() == ".song") songs.push_back(e.path());
  ASSERT_GE(songs.size(), 3u);
  for (const auto& p : songs) expect_plays(slurp(p), p.filename().string());
}

// The song a musician edits first: no warning but those its text allows
// with a reason (each "# allow:" stands where its warning would be).
TEST(SongExamples, DefaultSongHasNoWarningLeft) {
  std::vector<std::string> warnings;
  std::string err;
  ASSERT_TRUE(song::check(slurp(kSongs / "default.song"), "default.song", &warnings, &err)) << err;
  std::string all;
  for (const auto& w : warnings) all += w + "\n";
  EXPECT_EQ(all, "");
}

}  // namespace
