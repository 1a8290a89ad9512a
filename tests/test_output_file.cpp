// Where the tools' outputs go: regular files replaced through a temporary
// file, everything else that exists written in place and never replaced.
// Device nodes are made in a temporary folder, never the machine's /dev.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "songfile/files.h"
#include "temp_dir.h"

namespace {

using namespace fx;
namespace fs = std::filesystem;

const std::vector<uint8_t> kBytes = {'f', 'x', '!', '\n'};

std::string slurp(const std::string& path) {
  std::vector<uint8_t> v;
  std::string err;
  EXPECT_TRUE(read_file(path, &v, &err)) << err;
  return std::string(v.begin(), v.end());
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Reads everything from fd until end of file, on its own thread.
struct Drain {
  std::string got;
  std::thread t;
  explicit Drain(int fd) : t([this, fd] {
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    ::close(fd);
  }) {}
  std::string wait() {
    t.join();
    return got;
  }
};

TEST(OutputFile, RegularFilesKeepTheirModeAndNewOnesFollowTheUmask) {
  TempDir dir;
  std::string err;
  const mode_t old_mask = ::umask(027);
  struct Case {
    const char* name;
    int existing_mode;  // -1: no file yet
    mode_t want;
  } cases[] = {
      {"new.wav", -1, 0640},
      {"private.wav", 0600, 0600},
      {"shared.wav", 0664, 0664},
      {"script.wav", 0755, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir.file(c.name);
    if (c.existing_mode >= 0) {
      ASSERT_TRUE(write_output(p, std::vector<uint8_t>{'o', 'l', 'd'}, &err)) << err;
      ASSERT_EQ(::chmod(p.c_str(), mode_t(c.existing_mode)), 0);
    }
    ASSERT_TRUE(write_output(p, kBytes, &err)) << err;
    EXPECT_EQ(slurp(p), "fx!\n");
    EXPECT_TRUE(S_ISREG(mode_of(p)));
    EXPECT_EQ(mode_of(p) & 07777, c.want);
  }
  ::umask(old_mask);
  EXPECT_EQ(dir.entries(), std::size(cases));  // no temporary files
}

TEST(OutputFile, SymlinksWriteTheirTarget) {
  TempDir dir;
  std::string err;
  fs::create_directory(dir.path / "real");
  ASSERT_TRUE(write_output(dir.file("real/song.wav"), std::vector<uint8_t>{'o'}, &err)) << err;
  ::chmod(dir.file("real/song.wav").c_str(), 0600);
  fs::create_symlink("real/song.wav", dir.path / "link.wav");
  fs::create_symlink("link.wav", dir.path / "link2.wav");       // a chain
  fs::create_symlink("real/new.wav", dir.path / "dangling.wav");  // target not there yet

  ASSERT_TRUE(write_output(dir.file("link2.wav"), kBytes, &err)) << err;
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.wav"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "link2.wav"));
  EXPECT_EQ(slurp(dir.file("real/song.wav")), "fx!\n");
  EXPECT_EQ(mode_of(dir.file("real/song.wav")) & 07777, 0600u);

  ASSERT_TRUE(write_output(dir.file("dangling.wav"), kBytes, &err)) << err;
  EXPECT_TRUE(fs::is_symlink(dir.path / "dangling.wav"));
  EXPECT_EQ(slurp(dir.file("real/new.wav")), "fx!\n");
  // The temporary files went beside the targets and are gone.
  EXPECT_EQ(dir.entries(), 4u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "real"), fs::directory_iterator()), 2);
}

TEST(OutputFile, AFifoIsWrittenInPlace) {
  TempDir dir;
  const std::string p = dir.file("pipe");
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  const int rd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  ::fcntl(rd, F_SETFL, 0);
  // A writer of our own keeps the reader from seeing the end before
  // write_output has opened the FIFO (it would then wait for a reader forever).
  const int hold = ::open(p.c_str(), O_WRONLY);
  ASSERT_GE(hold, 0);
  Drain drain(rd);
  std::string err;
  EXPECT_TRUE(write_output(p, kBytes, &err)) << err;
  ::close(hold);
  EXPECT_EQ(drain.wait(), "fx!\n");
  EXPECT_TRUE(S_ISFIFO(mode_of(p)));
  EXPECT_EQ(dir.entries(), 1u);
}

TEST(OutputFile, ASocketIsWrittenInPlace) {
  TempDir dir;
  const std::string p = dir.file("sock");
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, p.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  std::string got;
  std::thread server([&] {
    const int c = ::accept(s, nullptr, nullptr);
    Drain d(c);
    got = d.wait();
  });
  std::string err;
  EXPECT_TRUE(write_output(p, kBytes, &err)) << err;
  server.join();
  ::close(s);
  EXPECT_EQ(got, "fx!\n");
  EXPECT_TRUE(S_ISSOCK(mode_of(p)));
}

// Character devices made beside the test (the null and full devices): a
// write to the one succeeds, to the other fails with a full disk, and both
// stay devices.
TEST(OutputFile, DeviceNodesAreWrittenInPlaceWithTheirErrors) {
  TempDir dir;
  const std::string null_dev = dir.file("null"), full_dev = dir.file("full");
  if (::mknod(null_dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      ::mknod(full_dev.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
  std::string err;
  EXPECT_TRUE(check_output_path(null_dev, &err)) << err;
  EXPECT_TRUE(write_output(null_dev, kBytes, &err)) << err;
  EXPECT_TRUE(check_output_path(full_dev, &err)) << err;
  EXPECT_FALSE(write_output(full_dev, kBytes, &err));
  EXPECT_NE(err.find(full_dev + ": write failed: No space left on device"), std::string::npos)
      << err;
  EXPECT_TRUE(S_ISCHR(mode_of(null_dev)));
  EXPECT_TRUE(S_ISCHR(mode_of(full_dev)));
  EXPECT_EQ(dir.entries(), 2u);
}

// "-" and /dev/stdout are the descriptor the process was given, whatever
// it is: checked in a child whose standard output is a pipe, then a file.
TEST(OutputFile, StandardOutputIsWrittenInPlace) {
  TempDir dir;
  for (const char* name : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      std::string e;
      ::_exit(write_output(name, kBytes, &e) ? 0 : 1);
    }
    ::close(fds[1]);
    Drain d(fds[0]);
    EXPECT_EQ(d.wait(), "fx!\n");
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Standard output redirected to a file: the file the shell opened is the
  // one written, not a new one renamed over its name.
  const std::string p = dir.file("redirected");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    std::string e;
    const bool ok = write_output("/dev/stdout", kBytes, &e) && write_output("-", kBytes, &e);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(slurp(p), "fx!\nfx!\n");
}

TEST(OutputFile, RefusalsNameThePathAndCreateNothing) {
  TempDir dir;
  std::string err;
  fs::create_directory(dir.path / "sub");
  ASSERT_TRUE(write_output(dir.file("readonly.wav"), std::vector<uint8_t>{'o'}, &err)) << err;
  ::chmod(dir.file("readonly.wav").c_str(), 0444);
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"", "the output name is empty"},
      {dir.file("sub"), dir.file("sub") + ": is a directory, not a file"},
      {dir.file("sub") + "/", dir.file("sub") + "/: is a directory, not a file"},
      {dir.file("nodir") + "/", dir.file("nodir") + "/: names a directory (ends in '/'), not a file"},
      {dir.file("nodir/out.wav"),
       dir.file("nodir/out.wav") + ": cannot create a file in '" + dir.file("nodir") +
           "': No such file or directory"},
      {dir.file("readonly.wav/x"), dir.file("readonly.wav/x") + ": cannot write: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    err.clear();
    EXPECT_FALSE(check_output_path(c.path, &err));
    EXPECT_EQ(err, c.message);
    err.clear();
    EXPECT_FALSE(write_output(c.path, kBytes, &err));
    EXPECT_EQ(err, c.message);
  }
  // A file we may not write is not replaced behind its owner's back (root
  // may write anything).
  if (!root) {
    EXPECT_FALSE(write_output(dir.file("readonly.wav"), kBytes, &err));
    EXPECT_EQ(err, dir.file("readonly.wav") + ": cannot write: Permission denied");
    EXPECT_EQ(slurp(dir.file("readonly.wav")), "o");
  }
  EXPECT_EQ(dir.entries(), 2u);
}

TEST(OutputFile, NamesUpToTheLongestAllowedWork) {
  TempDir dir;
  std::string err;
  for (size_t len : {200u, 245u, 255u}) {
    const std::string p = dir.file(std::string(len - 4, 'n') + ".wav");
    EXPECT_TRUE(check_output_path(p, &err)) << len << ": " << err;
    EXPECT_TRUE(write_output(p, kBytes, &err)) << len << ": " << err;
    EXPECT_TRUE(write_output(p, kBytes, &err)) << len << ": " << err;  // and replaced
    EXPECT_EQ(slurp(p), "fx!\n");
  }
  EXPECT_EQ(dir.entries(), 3u);
}

TEST(OutputFile, AnOutputNotCommittedLeavesTheTargetAlone) {
  TempDir dir;
  std::string err;
  const std::string p = dir.file("keep.wav");
  ASSERT_TRUE(write_output(p, std::vector<uint8_t>{'o', 'l', 'd'}, &err)) << err;
  {
    OutputFile out;
    ASSERT_TRUE(out.open(p, &err)) << err;
    EXPECT_FALSE(out.in_place());
    ASSERT_TRUE(out.write(kBytes, &err)) << err;
    EXPECT_EQ(dir.entries(), 2u);  // the temporary file, beside the target
  }
  EXPECT_EQ(slurp(p), "old");
  EXPECT_EQ(dir.entries(), 1u);
}

}  // namespace
