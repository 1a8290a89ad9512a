// What the tools write and print: never over one of their inputs; a stems
// set whole or not at all (a failing write, a signal, a smaller song after a
// larger one); every lost write a failure; an empty render a valid empty
// file; any output name; names escaped for the terminal; one size limit for
// every song file; every header the player takes decompiled.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "song/song.h"
#include "format/writer.h"
#include "temp_dir.h"
#include "tool_runs.h"

namespace {

using namespace fx;
using namespace fx::tool_runs;
namespace fs = std::filesystem;

const std::string kRender = tool("fx-render");
const std::string kSong = tool("fx-song");
const std::string kDump = tool("fx-dump");

// A song of `tracks` tracks, one bar long, at a length it states (seconds).
std::string song_text(int tracks, const char* length = "") {
  std::string s = std::string("[header]\n") + (*length ? "length = " + std::string(length) + "\n" : "") +
                  "[start]\n[tempo]\nbpm = 120\n";
  const char* names[] = {"kick", "bass", "lead"};
  for (int k = 0; k < tracks; ++k)
    s += "[[track]]\nname = \"" + std::string(names[k % 3]) + "\"\nvolume = 150\n"
         "  [[track.pattern]]\n  start = 0\n  repeats = 1\n  rows_per_beat = 1\n"
         "  rows = '''\n    C-4\n    E-4\n    G-4\n    C-5\n  '''\n"
         "  [[track.oscillator]]\n  amplitude = 100\n  waveform = \"sine\"\n";
  return s + "[mixer]\n[end]\n";
}

// Every file under dir (names relative to it, folders with a '/'), with
// its bytes.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    out[name + (e.is_directory() ? "/" : "")] =
        e.is_regular_file() ? slurp(e.path().string()) : "";
  }
  return out;
}

// The files a render leaves that only a failure would: temporaries.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : contents(dir)) {
    const std::string base = fs::path(name).filename().string();
    if (name.find(".tmp.") != std::string::npos ||
        (base[0] == '.' && base != ".fx-stems" && base != ".out" && base != ".err"))
      out.push_back(name);
  }
  return out;
}

// Runs cmd, which must fail (exit 1) saying `message`.
Outcome fails_saying(const TempDir& dir, const std::string& cmd, const std::string& message) {
  SCOPED_TRACE(cmd);
  const Outcome r = sh(dir, cmd);
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  return r;
}

TEST(ToolOutputs, AnOutputNameOfOneCharacterIsWritten) {
  TempDir dir;
  dir.put("s.song", song_text(1));
  ASSERT_EQ(sh(dir, "cd " + dir.path.string() + " && " + kSong + " compile s.song -o s.fx").rc, 0);
  const struct {
    std::string cmd, output;
  } cases[] = {
      {kRender + " -q s.song -o c --format raw", "c"},
      {kSong + " compile s.song -o x", "x"},
      {kSong + " decompile s.fx -o y", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    const Outcome r = sh(dir, "cd " + dir.path.string() + " && " + c.cmd);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_FALSE(slurp(dir.file(c.output)).empty());
  }
  EXPECT_EQ(temporaries(dir.path), std::vector<std::string>{});
}

// The same device and inode, however it is named: refused at once, and
// every input keeps its bytes.
TEST(ToolOutputs, AnOutputThatIsAnInputIsRefusedBeforeAnyWork) {
  TempDir dir;
  dir.put("s.song", song_text(2));
  dir.put("mix.wav", song_text(1));  // a song text that a stem set would overwrite
  const std::string in = "cd " + dir.path.string() + " && ";
  ASSERT_EQ(sh(dir, in + kSong + " compile s.song -o s.fx").rc, 0);
  fs::create_symlink("s.song", dir.file("link.song"));
  fs::create_hard_link(dir.file("s.song"), dir.file("hard.song"));
  const auto before = contents(dir.path);
  // 600 s would take long to render: a quick answer shows the refusal came first.
  const std::string render = "timeout 20 " + kRender + " --seconds 600 ";
  const struct {
    std::string cmd, message;
  } cases[] = {
      {kSong + " compile s.song -o s.song", "s.song: is the input s.song (the same file)"},
      {kSong + " compile s.song -o link.song", "link.song: is the input s.song"},
      {kSong + " compile link.song -o s.song", "s.song: is the input link.song"},
      {kSong + " compile s.song -o hard.song", "hard.song: is the input s.song"},
      {kSong + " compile - -o s.song < s.song",
       "s.song: is the input standard input"},
      {kSong + " decompile s.fx -o s.fx", "s.fx: is the input s.fx"},
      {render + "s.song -o s.song --format raw", "s.song: is the input s.song"},
      {render + "s.song -o link.song --format raw", "link.song: is the input s.song"},
      {render + "link.song -o s.song --format raw", "s.song: is the input link.song"},
      {render + "s.song -o - --format raw >> s.song", "standard output: is the input s.song"},
      {render + "mix.wav --stems .", "./mix.wav: is the input mix.wav"},
  };
  for (const auto& c : cases) {
    const Outcome r = fails_saying(dir, in + c.cmd, c.message);
    EXPECT_NE(r.err.find("writing it would replace the input, so nothing is written"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(contents(dir.path) == before);
  }
}

// A render into a stems folder that holds an earlier set, and a -o file
// that exists: a failure anywhere leaves all of it as it was, with no
// temporary, and a folder the render made goes again.
TEST(ToolOutputs, AFailedStemsRenderLeavesTheOldFiles) {
  TempDir dir;
  const std::string in = "cd " + dir.path.string() + " && ";
  dir.put("s.song", song_text(2));
  dir.put("bad.song", "[tempo]\nbpm = 90000\n");
  ASSERT_EQ(sh(dir, in + kRender + " -q s.song --stems st -o out.wav").rc, 0);
  const auto before = contents(dir.path);
  ASSERT_EQ(before.count("st/02-bass.wav"), 1u);
  const struct {
    std::string cmd, message;
  } cases[] = {
      // The file-size limit makes a write fail part-way, as a full disk does.
      {"trap '' XFSZ; ulimit -f 64; " + kRender + " -q --seconds 10 s.song --stems st -o out.wav",
       "File too large"},
      {"trap '' XFSZ; ulimit -f 64; " + kRender + " -q --seconds 10 s.song --stems new/deeper",
       "File too large"},
      {kRender + " missing.song --stems a/b/c", "missing.song: cannot open"},
      {kRender + " bad.song --stems a/b/c -o out.wav", "bad.song:2:7: error"},
  };
  for (const auto& c : cases) {
    fails_saying(dir, in + c.cmd, c.message);
    EXPECT_TRUE(contents(dir.path) == before) << c.cmd << ": files changed";
    EXPECT_EQ(temporaries(dir.path), std::vector<std::string>{});
  }
}

// SIGINT or SIGTERM in the middle of a long stems render: the temporaries
// go, the old set stays, and the tool dies of the signal.
TEST(ToolOutputs, ASignalDuringStemsRemovesEveryTemporary) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    dir.put("s.song", song_text(3));
    const std::string in = "cd " + dir.path.string() + " && ";
    ASSERT_EQ(sh(dir, in + kRender + " -q s.song --stems st -o out.wav").rc, 0);
    const auto before = contents(dir.path);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      if (::chdir(dir.path.c_str()) != 0) ::_exit(3);
      ::execl(kRender.c_str(), "fx-render", "-q", "--seconds", "600", "s.song", "--stems", "st",
              "-o", "out.wav", static_cast<char*>(nullptr));
      ::_exit(4);
    }
    // Until the stems' temporaries are there and growing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries(dir.path).size() < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(temporaries(dir.path).size(), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(temporaries(dir.path), std::vector<std::string>{});
    EXPECT_TRUE(contents(dir.path) == before) << "files changed";
  }
}

// Each render into the folder leaves exactly its own set beside what the
// musician put there: the stems of an earlier, larger song, or of another
// format, go.
TEST(ToolOutputs, AStemsFolderHoldsOnlyTheLastSet) {
  TempDir dir;
  const std::string in = "cd " + dir.path.string() + " && ";
  dir.put("three.song", song_text(3));
  dir.put("one.song", song_text(1));
  const struct {
    std::string args;
    std::vector<std::string> files;
  } steps[] = {
      {"three.song --stems st",
       {".fx-stems", "01-kick.wav", "02-bass.wav", "03-lead.wav", "mix.wav", "notes.txt"}},
      {"one.song --stems st", {".fx-stems", "01-kick.wav", "mix.wav", "notes.txt"}},
      {"one.song --stems st -o one.flac", {".fx-stems", "01-kick.flac", "mix.flac", "notes.txt"}},
  };
  fs::create_directory(dir.file("st"));
  dir.put("st/notes.txt", "the musician's own\n");
  for (const auto& s : steps) {
    SCOPED_TRACE(s.args);
    const Outcome r = sh(dir, in + kRender + " -q " + s.args);
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> files;
    for (const auto& [name, bytes] : contents(dir.file("st"))) files.push_back(name);
    EXPECT_EQ(files, s.files);
  }
  EXPECT_EQ(slurp(dir.file("st/notes.txt")), "the musician's own\n");
}

TEST(ToolOutputs, ALostWriteIsAFailure) {
  TempDir dir;
  const std::string song = dir.put("s.song", song_text(1));
  const struct {
    std::string cmd, message;
  } cases[] = {
      {kRender + " -q " + song + " -o " + dir.file("a.wav") + " --json > /dev/full",
       "fx-render: --json: standard output: write error"},
      {kRender + " -q " + song + " -o - > /dev/full", "fx-render: -: write failed"},
      {kSong + " compile " + song + " -o - > /dev/full", "fx-song: -: write failed"},
  };
  for (const auto& c : cases) fails_saying(dir, c.cmd, c.message);
}

// A render of no frames, for every format and both ways to get one: a file
// that a reader opens as 0 frames.
TEST(ToolOutputs, AnEmptyRenderIsAValidEmptyFile) {
  TempDir dir;
  const std::string song = dir.put("s.song", song_text(1));
  const std::string silent = dir.put("silent.song", "[tempo]\nbpm = 120\n[mixer]\n[end]\n");
  for (const std::string& how : {song + " --start 100", silent}) {
    for (const char* ext : {"wav", "flac", "raw"}) {
      SCOPED_TRACE(how + " ." + ext);
      const std::string out = dir.file(std::string("empty.") + ext);
      const Outcome r = sh(dir, kRender + " -q " + how + " -o " + out);
      ASSERT_EQ(r.rc, 0) << r.err;
      const std::string bytes = slurp(out);
      if (std::string(ext) == "raw") {
        EXPECT_EQ(bytes.size(), 0u);
        continue;
      }
      SF_INFO info{};
      SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
      ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
      EXPECT_EQ(info.channels, 2);
      EXPECT_EQ(info.samplerate, 44100);
      int16_t frame[2];
      EXPECT_EQ(sf_readf_short(f, frame, 1), 0);  // a FLAC's count may say "not known"
      sf_close(f);
    }
  }
}

// Names with control characters, from a stream (the text form cannot hold
// them raw): shown escaped by every message and listing that prints one.
TEST(ToolOutputs, NamesAreShownEscaped) {
  TempDir dir;
  const std::string name = "a\x1b[31mb\a\r\nc";
  StreamWriter w;
  w.header();
  w.start_marker();
  w.tempo(120);
  w.track(name, 200, 0);
  w.pattern(0, 1, 1, 4);
  w.row(49, 0, 0, 0, 0, 90);  // p2 that nothing reads: a warning names the track
  w.add(kOscillator);
  w.mixer();
  w.end_marker();
  const std::string stream = dir.put("s.fx", w.bytes());
  const std::string shown = "a\\u001B[31mb\\u0007\\r\\nc";
  for (const std::string& cmd :
       {kDump + " --summary " + stream, kDump + " " + stream,
        kRender + " -q " + stream + " --solo nosuch -o " + dir.file("x.wav"),
        kRender + " -q " + stream + " --seconds 0.1 -o " + dir.file("x.wav")}) {
    SCOPED_TRACE(cmd);
    const Outcome r = sh(dir, cmd);
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find(shown), std::string::npos) << all;
    for (char raw : {'\x1b', '\a', '\r'}) EXPECT_EQ(all.find(raw), std::string::npos);
  }
}

// Every tool reads a song of up to 400,000,000 bytes, text or stream, and
// says the same of a larger one.
TEST(ToolOutputs, OneSizeLimitForEverySongFile) {
  TempDir dir;
  // Past the 64 MiB that some tools once stopped at, and valid.
  std::string big(size_t(65) << 20, 'x');
  big[0] = '#';
  big.back() = '\n';
  const std::string song = dir.put("big.song", big + song_text(1));
  big.clear();
  big.shrink_to_fit();
  for (const std::string& cmd :
       {kSong + " check " + song, kSong + " compile " + song + " -o " + dir.file("big.fx"),
        kDump + " --summary " + song, kRender + " -q --seconds 0.1 " + song + " -o x.wav"}) {
    SCOPED_TRACE(cmd);
    const Outcome r = sh(dir, "cd " + dir.path.string() + " && " + cmd);
    EXPECT_EQ(r.rc, 0) << r.err;
  }
  fs::remove(song);
  const std::string limit = "is larger than 400,000,000 bytes, the most a song file may have";
  for (const std::string& cmd :
       {kSong + " check /dev/zero", kSong + " decompile /dev/zero -o x.song", kDump + " /dev/zero",
        kRender + " /dev/zero -o x.wav", kSong + " check - < /dev/zero"}) {
    const std::string who = cmd.find("- <") != std::string::npos ? "<stdin>: " : "/dev/zero: ";
    fails_saying(dir, "cd " + dir.path.string() + " && " + cmd, who + limit);
  }
}

// The header's length is any s32 to the player (it ignores what lies
// outside 1..600 s): the text form holds each one and gives it back.
TEST(ToolOutputs, DecompileTakesEveryHeaderThePlayerTakes) {
  for (int32_t frames : {INT32_MIN, INT32_MIN + 1, -1, 0, 1, 26460001, INT32_MAX - 1, INT32_MAX}) {
    SCOPED_TRACE(frames);
    StreamWriter w;
    const size_t h = w.header();
    w.set<int32_t>(h, header_rec::length, frames);
    w.start_marker();
    w.tempo(120);
    w.mixer();
    w.end_marker();
    std::vector<uint8_t> back;
    std::string err;
    song::CompileOptions raw;
    raw.validate = false;
    ASSERT_TRUE(song::compile(song::decompile(w.bytes()), "h.song", &back, &err, raw)) << err;
    EXPECT_EQ(back, w.bytes());
  }
}

}  // namespace
