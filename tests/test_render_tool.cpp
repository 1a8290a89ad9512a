// The renderer's walk schedule and the fx-render and fx-dump commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "songfile/files.h"
#include "playback/render.h"
#include "format/writer.h"
#include "temp_dir.h"

namespace {

using namespace fx;
namespace fs = std::filesystem;

// A handler receives only the engine, so the ticks it sees are gathered in a global. A test must
// clear it before the render it wants to observe.
std::vector<int32_t> g_ticks;
// Takes the place of the start marker's handler, so it logs one entry each time a walk reaches
// that marker. It also stores the cursor in `resume_point`, as part of standing in for that
// handler.
void log_tick(Engine& e) {
  e.resume_point = e.cursor;
  g_ticks.push_back(e.tick);
}

// A stream with no track, and so no pattern: it renders as silence and has no length of its own.
std::vector<uint8_t> minimal_song() {
  StreamWriter w;
  w.header();
  w.start_marker();
  w.tempo(160);
  w.end_marker();
  return w.bytes();
}

// Like sh() in the command tests, but it keeps only the exit status, with -1 for a shell that did
// not exit normally.
int run(const std::string& cmd) {
  int rc = std::system((cmd + " 2>/dev/null >/dev/null").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string bin(const char* tool) { return std::string(FX_BINARY_DIR) + "/" + tool; }

TEST(RenderSchedule, WalksOfAnOnTimePlayback) {
  std::string err;
  auto r = make_renderer(minimal_song(), &err);
  ASSERT_TRUE(r) << err;
  // The handler is swapped after the renderer exists and before the first walk, so that every walk
  // of the render is logged.
  r->engine->registry[kStartMarker].handler = log_tick;
  g_ticks.clear();
  ASSERT_TRUE(render_song(*r, 10, {}));
  // Ten ticks take 13 walks, because ticks 0, 4 and 5 are each walked twice. The order matters as
  // much as the count.
  EXPECT_EQ(g_ticks, (std::vector<int32_t>{0, 0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(r->engine->playback_start_tick, 0);
}

TEST(RenderSchedule, LateTicksLandExactly) {
  std::string err;
  auto r = make_renderer(minimal_song(), &err);
  ASSERT_TRUE(r) << err;
  ASSERT_TRUE(render_start(*r));
  // A tick lasts 735 frames, so there are 60 a second: 6299 is the last tick of 105 s and 35999
  // the last of 600 s. The jumps show that a tick need not follow its predecessor.
  for (int32_t t : {4, 5, 1000, 6299, 35999}) {
    ASSERT_TRUE(render_tick(*r, t));
    EXPECT_EQ(r->engine->tick, t);
  }
}

TEST(FxRender, MinimalSongGivesExactlyTheSilentSong) {
  TempDir dir;
  std::string err;
  ASSERT_TRUE(write_file_atomic(dir.file("min.fx"), minimal_song(), &err)) << err;
  // Without a pattern the song has no length of its own.
  ASSERT_EQ(run(bin("fx-render") + " " + dir.file("min.fx") + " -o " + dir.file("out.wav")), 0);
  EXPECT_EQ(fs::file_size(dir.file("out.wav")), 44u);
  ASSERT_EQ(run(bin("fx-render") + " " + dir.file("min.fx") + " -o " + dir.file("out.wav") +
                " --seconds 105"),
            0);
  std::vector<uint8_t> wav;
  ASSERT_TRUE(read_file(dir.file("out.wav"), &wav, &err)) << err;
  // 105 s at 44100 frames a second is 4630500 frames of 4 bytes, and the header adds 44.
  ASSERT_EQ(wav.size(), 44u + 4'630'500u * 4u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // Offsets into the header: 40 holds the size of the sample data, 22 the channels, 24 the sample
  // rate and 34 the bits per sample.
  EXPECT_EQ(load<uint32_t>(wav.data() + 40), 4'630'500u * 4u);
  EXPECT_EQ(load<uint16_t>(wav.data() + 22), 2);
  EXPECT_EQ(load<uint32_t>(wav.data() + 24), 44100u);
  EXPECT_EQ(load<uint16_t>(wav.data() + 34), 16);
  bool silent = true;
  for (size_t i = 44; i < wav.size() && silent; ++i) silent = wav[i] == 0;
  EXPECT_TRUE(silent);
}

TEST(FxRender, SecondsSelectsTheLength) {
  TempDir dir;
  std::string err;
  ASSERT_TRUE(write_file_atomic(dir.file("min.fx"), minimal_song(), &err)) << err;
  ASSERT_EQ(run(bin("fx-render") + " " + dir.file("min.fx") + " -o " + dir.file("out.wav") +
                " --seconds 2.5 -q"),
            0);
  // 2.5 * 44100 = 110250 frames, each two 16-bit samples.
  EXPECT_EQ(fs::file_size(dir.file("out.wav")), 44u + 110250u * 4u);
}

TEST(FxRender, FailuresLeaveNothingBehind) {
  TempDir dir;
  std::string err;
  StreamWriter w;
  w.start_marker();
  w.raw({4, 0, 0, 0, 0, 0, 0, 0, 0});  // an unassigned kind on the walk
  w.end_marker();
  ASSERT_TRUE(write_file_atomic(dir.file("bad.fx"), w.bytes(), &err)) << err;
  ASSERT_TRUE(write_file_atomic(dir.file("min.fx"), minimal_song(), &err)) << err;
  // The cases fail at different stages: reading the input, walking the stream, parsing the options
  // and creating the output. /dev/zero never ends, so the reader has to give up by itself.
  struct Case { std::string args; } cases[] = {
      {dir.file("missing.fx") + " -o " + dir.file("out.wav")},
      {"/dev/zero -o " + dir.file("out.wav")},
      {dir.file("bad.fx") + " -o " + dir.file("out.wav")},
      {dir.file("min.fx") + " -o " + dir.file("out.wav") + " --seconds -1"},
      {dir.file("min.fx") + " -o " + dir.file("out.wav") + " --seconds abc"},
      {dir.file("min.fx") + " -o " + dir.file("out.wav") + " --bogus"},
      {dir.file("min.fx") + " -o " + dir.file("no-such-dir/out.wav")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_NE(run(bin("fx-render") + " " + c.args), 0);
    // The cases share one output path, so a file left by one of them would also fail those after
    // it.
    EXPECT_FALSE(fs::exists(dir.file("out.wav")));
  }
  // Only the inputs remain: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

TEST(FxDump, StopsAtAKindWithoutHandler) {
  TempDir dir;
  std::string err;
  StreamWriter w;
  w.start_marker();
  w.raw({60});
  ASSERT_TRUE(write_file_atomic(dir.file("bad.fx"), w.bytes(), &err)) << err;
  ASSERT_TRUE(write_file_atomic(dir.file("min.fx"), minimal_song(), &err)) << err;
  // The good stream is the control: it shows that status 1 below comes from the bad record.
  EXPECT_EQ(run(bin("fx-dump") + " " + dir.file("min.fx")), 0);
  EXPECT_EQ(run(bin("fx-dump") + " " + dir.file("bad.fx")), 1);
  std::string out = dir.file("dump.txt");
  // Run directly, since run() throws standard error away and the message is what is needed here.
  std::system((bin("fx-dump") + " " + dir.file("bad.fx") + " 2>" + out).c_str());
  std::vector<uint8_t> text;
  ASSERT_TRUE(read_file(out, &text, &err));
  std::string s(text.begin(), text.end());
  // The start marker is the first record and takes up offsets 0 to 8, so the lone byte 60 lies at
  // offset 9.
  EXPECT_NE(s.find("offset 9: opcode 60 has no handler"), std::string::npos) << s;
}

TEST(Tools, AnswerHelp) {
  for (const char* tool : {"fx-render", "fx-dump"}) EXPECT_EQ(run(bin(tool) + " --help"), 0) << tool;
}

}  // namespace
