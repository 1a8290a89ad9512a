// The tools fail loudly where they once succeeded silently: an empty song
// path, an empty stream, a length of no frames, an empty song text, output
// lost on standard output; and say so where a stream plays as silence.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "songfile/files.h"
#include "common/number_args.h"
#include "format/records.h"
#include "temp_dir.h"

namespace {

using namespace fx;
namespace fs = std::filesystem;

// Runs a shell command in dir; returns its exit status and its stderr.
int run(const TempDir& dir, const std::string& cmd, std::string* err) {
  const std::string err_file = dir.file("stderr.txt");
  const std::string full = "cd " + dir.path.string() + " && PATH=" FX_BINARY_DIR ":$PATH " + cmd +
                           " 2>" + err_file;
  const int rc = std::system(full.c_str());
  std::vector<uint8_t> bytes;
  std::string ignored;
  err->clear();
  if (read_file(err_file, &bytes, &ignored)) err->assign(bytes.begin(), bytes.end());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void put(const std::string& path, const std::string& text) {
  std::string err;
  ASSERT_TRUE(write_output(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                           &err))
      << err;
}

TEST(ToolEdges, MistakesFailAndWriteNothing) {
  TempDir dir;
  put(dir.file("empty.song"), "");
  put(dir.file("comment.song"), "# a song, later\n");
  put(dir.file("terminator.fx"), std::string(1, '\0'));
  const struct {
    const char* cmd;
    const char* message;
  } cases[] = {
      {"fx-render '' -o out.wav", "the song path is empty"},
      {"SONG=; fx-render \"$SONG\" -o out.wav", "the song path is empty"},
      {"fx-render /dev/null -o out.wav", "/dev/null: the stream is empty (0 bytes): it holds no records"},
      {"fx-render terminator.fx -o out.wav",
       "terminator.fx: the stream holds no records: its first byte is the terminator"},
      {"fx-render empty.song -o out.wav", "the stream is empty (0 bytes)"},
      {"fx-render --seconds 1e-9 -o out.wav", "--seconds: '1e-9' seconds is shorter than one frame"},
      {"fx-render --seconds 0x10 -o out.wav", "--seconds: '0x10' is not a number of seconds in (0, 600]"},
      {"fx-render --seconds ' 5' -o out.wav", "--seconds: ' 5' is not a number of seconds"},
      {"fx-render --seconds '5 ' -o out.wav", "--seconds: '5 ' is not a number of seconds"},
      {"fx-dump /dev/null", "/dev/null: refused: the stream is empty (0 bytes)"},
      {"fx-song compile empty.song -o out.wav",
       "empty.song:1:1: error: the song is empty: it has no tables, so there is nothing to play"},
      {"fx-song compile comment.song -o out.wav", "comment.song:1:1: error: the song is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    std::string err;
    EXPECT_NE(run(dir, c.cmd, &err), 0);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir.file("out.wav")));
  }
}

// Output on standard output that never arrived is a failure.
TEST(ToolEdges, LostStandardOutputIsAFailure) {
  TempDir dir;
  const std::string song = FX_BINARY_DIR "/songs/example.fx";
  for (const char* redirect : {"> /dev/full", ">&-"}) {
    SCOPED_TRACE(redirect);
    std::string err;
    EXPECT_EQ(run(dir, "fx-dump " + song + " " + redirect, &err), 1);
    EXPECT_NE(err.find("fx-dump: standard output: write error"), std::string::npos) << err;
    EXPECT_NE(run(dir, "fx-song decompile " + song + " -o - " + redirect, &err), 0);
  }
  std::string err;
  EXPECT_EQ(run(dir, "fx-dump " + song + " > /dev/null", &err), 0) << err;
}

// A stream cut at a record boundary before its mixer is valid and plays as
// silence: the render says so.
TEST(ToolEdges, AStreamWithoutAMixerIsRenderedWithAWarning) {
  TempDir dir;
  std::vector<uint8_t> song;
  std::string err;
  ASSERT_TRUE(read_file(FX_BINARY_DIR "/songs/example.fx", &song, &err)) << err;
  // Cut where the mixer record starts: the cut stream ends in the zero fill.
  size_t mixer = 0;
  while (mixer < song.size() && song[mixer] != kMixer && song[mixer] != kTerminator)
    mixer += kind_record_length(song[mixer]);
  ASSERT_EQ(song[mixer], kMixer);
  song.resize(mixer);
  ASSERT_TRUE(write_output(dir.file("cut.fx"), song, &err)) << err;
  EXPECT_EQ(run(dir, "fx-render cut.fx -o out.wav --seconds 0.1 -q", &err), 0) << err;
  EXPECT_NE(err.find("cut.fx: offset "), std::string::npos) << err;
  EXPECT_NE(err.find(": warning: the song has no [mixer], so no track reaches the output and the "
                     "whole song is silent"),
            std::string::npos)
      << err;
}

// What an output names decides how it is written: a FIFO, a device node (made
// in the test's own folder, never the machine's /dev) and a symlink's target
// are written in place, a full device is a failure, and none is replaced.
TEST(ToolEdges, OutputsThatAreNotRegularFilesAreWrittenInPlace) {
  TempDir dir;
  const bool devices = ::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                       ::mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  put(dir.file("kept.wav"), "old");
  ASSERT_EQ(::chmod(dir.file("kept.wav").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("kept.wav", dir.file("link.wav").c_str()), 0);
  const std::string song = FX_SOURCE_DIR "/songs/example.song";
  const std::string render = "fx-render " + song + " --seconds 0.1 -q --format wav -o ";
  const struct {
    const char* out;
    bool needs_devices;
    int rc;
    const char* message;  // "" for none
  } cases[] = {
      {"null", true, 0, ""},
      {"full", true, 1, "fx-render: full: write failed: No space left on device"},
      {"link.wav", false, 0, ""},
      {"dir/", false, 1, "fx-render: dir/: is a directory, not a file"},
  };
  fs::create_directory(dir.path / "dir");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    if (c.needs_devices && !devices) continue;
    std::string err;
    EXPECT_EQ(run(dir, render + c.out, &err), c.rc) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // The FIFO passes the whole WAV to its reader.
  std::string err;
  // (run's PATH= before "X=1;" sets PATH for the whole line.)
  EXPECT_EQ(run(dir, "X=1; timeout 60 cat fifo > from_fifo.wav & " + render + "fifo; rc=$?; wait; exit $rc",
                &err),
            0)
      << err;
  if (devices) {
    EXPECT_EQ(run(dir, "fx-song compile " + song + " -o full", &err), 1);
    EXPECT_NE(err.find("fx-song: full: write failed: No space left on device"), std::string::npos)
        << err;
    EXPECT_EQ(fs::status(dir.path / "null").type(), fs::file_type::character);
    EXPECT_EQ(fs::status(dir.path / "full").type(), fs::file_type::character);
  }
  EXPECT_EQ(fs::symlink_status(dir.path / "fifo").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::file_size(dir.path / "from_fifo.wav"), fs::file_size(dir.path / "kept.wav"));
  EXPECT_EQ(fs::symlink_status(dir.path / "link.wav").type(), fs::file_type::symlink);
  EXPECT_EQ(fs::status(dir.path / "kept.wav").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_GT(fs::file_size(dir.path / "kept.wav"), 44u);
  EXPECT_TRUE(fs::is_empty(dir.path / "dir"));
}

TEST(ToolEdges, SecondsAreAPlainDecimal) {
  const struct {
    const char* text;
    int64_t frames;  // 0: refused
  } cases[] = {
      {"2", 88200},      {"0.5", 22050}, {".5", 22050},  {"1e1", 441000}, {"600", 26460000},
      {"0.00002", 1},    {"600.001", 0}, {"0", 0},       {"-1", 0},       {"+1", 0},
      {"0x10", 0},       {" 5", 0},      {"5 ", 0},      {"inf", 0},      {"nan", 0},
      {"", 0},           {"1e-9", 0},    {"5s", 0},      {"1,5", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t frames = -1;
    std::string err;
    EXPECT_EQ(parse_seconds(c.text, 600.0, &frames, &err), c.frames != 0) << err;
    if (c.frames) EXPECT_EQ(frames, c.frames);
  }
}

}  // namespace
