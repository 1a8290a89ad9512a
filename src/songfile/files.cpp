#include "format/timing.h"
#include "songfile/files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fx {

namespace {

std::string with_commas(size_t v) {
  const std::string digits = std::to_string(v);
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

// Reads f to its end; closes it unless it is standard input.
bool read_all(FILE* f, const std::string& name, std::vector<uint8_t>* out, std::string* error,
              size_t max_bytes) {
  out->clear();
  uint8_t buf[1 << 16];
  size_t n;
  bool too_large = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (out->size() + n > max_bytes) {
      too_large = true;
      break;
    }
    out->insert(out->end(), buf, buf + n);
  }
  const bool bad = std::ferror(f);
  if (f != stdin) std::fclose(f);
  if (too_large) {
    out->clear();
    *error = name + ": is larger than " + with_commas(max_bytes) +
             " bytes, the most a song file may have";
    return false;
  }
  if (bad) {
    *error = name + ": read error";
    return false;
  }
  return true;
}

const char* file_kind(mode_t m) {
  if (S_ISDIR(m)) return "a folder";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISSOCK(m)) return "a socket";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  return "not a regular file";
}

}  // namespace

bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error,
               size_t max_bytes) {
  const bool from_stdin = path == "-";
  const std::string name = from_stdin ? "<stdin>" : path;
  FILE* f = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = name + ": cannot open: " + std::strerror(errno);
    return false;
  }
  return read_all(f, name, out, error, max_bytes);
}

bool read_regular_file(const std::string& path, std::vector<uint8_t>* out, std::string* error,
                       size_t max_bytes) {
  // Opened without waiting: a FIFO would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = path + ": cannot read: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": is " + file_kind(st.st_mode) + ", not a regular file";
    ::close(fd);
    return false;
  }
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    *error = path + ": cannot open: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  return read_all(f, path, out, error, max_bytes);
}

bool same_file(const std::string& output, const std::string& input) {
  struct stat a, b;
  const bool out_ok = output == "-" ? ::fstat(1, &a) == 0 : ::stat(output.c_str(), &a) == 0;
  const bool in_ok = input == "-" ? ::fstat(0, &b) == 0 : ::stat(input.c_str(), &b) == 0;
  // A pipe or terminal on both standard streams is no file to lose.
  if (!out_ok || !in_ok || !S_ISREG(a.st_mode)) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool output_is_not_input(const std::string& output, const std::string& input,
                         std::string* error) {
  if (!same_file(output, input)) return true;
  const std::string out = output == "-" ? "standard output" : output;
  const std::string in = input == "-" ? "standard input" : input;
  *error = out + ": is the input " + in +
           " (the same file); writing it would replace the input, so nothing is written";
  return false;
}

bool finish_standard_output(std::string* error) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int flush_errno = errno;
  if (flushed && !std::ferror(stdout)) return true;
  *error = "standard output: write error";
  if (flush_errno) *error += std::string(": ") + std::strerror(flush_errno);
  *error += "; the output is incomplete";
  return false;
}

bool is_stdout_path(const std::string& path) { return path == "-" || path == "/dev/stdout"; }

namespace {

enum class OutputKind { stdout_fd, in_place, replace, create };

struct OutputTarget {
  OutputKind kind = OutputKind::create;
  std::string path;  // the file itself, symlinks followed
  std::string dir;   // its folder, for the temporary file
  struct stat st {};
};

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string sys_error(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

// Follows a chain of symlinks to the name it ends at, which may not exist
// yet (a dangling link creates its target).
bool follow_links(const std::string& path, std::string* out, std::string* error) {
  std::string cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = cur;
      return true;
    }
    std::string link(4096, '\0');
    const ssize_t n = ::readlink(cur.c_str(), link.data(), link.size());
    if (n < 0 || size_t(n) >= link.size()) {
      *error = sys_error(path, "cannot follow the symlink");
      return false;
    }
    link.resize(size_t(n));
    cur = link[0] == '/' ? link : folder_of(cur) + "/" + link;
  }
  errno = ELOOP;
  *error = sys_error(path, "cannot follow the symlink");
  return false;
}

bool writable_folder(const std::string& path, const std::string& dir, std::string* error) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    *error = sys_error(path, ("cannot create a file in '" + dir + "'").c_str());
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    *error = sys_error(path, ("cannot create a file in '" + dir + "'").c_str());
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    *error = sys_error(path, ("cannot create a file in '" + dir + "'").c_str());
    return false;
  }
  return true;
}

// Decides where the bytes for path go, with every check that can be made
// before anything is created.
bool resolve_output(const std::string& path, OutputTarget* t, std::string* error) {
  if (path.empty()) {
    *error = "the output name is empty";
    return false;
  }
  if (is_stdout_path(path)) {
    const int fl = ::fcntl(1, F_GETFL);
    if (fl < 0 || (fl & O_ACCMODE) == O_RDONLY) {
      *error = path + ": standard output is closed or not writable";
      return false;
    }
    t->kind = OutputKind::stdout_fd;
    t->path = path;
    return true;
  }
  if (::stat(path.c_str(), &t->st) == 0) {
    if (S_ISDIR(t->st.st_mode)) {
      *error = path + ": is a directory, not a file";
      return false;
    }
    if (!S_ISREG(t->st.st_mode)) {
      // A device, FIFO or socket: written in place, never replaced.
      if (::access(path.c_str(), W_OK) != 0) {
        *error = sys_error(path, "cannot write");
        return false;
      }
      t->kind = OutputKind::in_place;
      t->path = path;
      return true;
    }
    if (!follow_links(path, &t->path, error)) return false;
    if (::access(t->path.c_str(), W_OK) != 0) {
      *error = sys_error(path, "cannot write");
      return false;
    }
    t->kind = OutputKind::replace;
  } else if (errno == ENOENT) {
    if (path.back() == '/') {
      *error = path + ": names a directory (ends in '/'), not a file";
      return false;
    }
    if (!follow_links(path, &t->path, error)) return false;
    t->kind = OutputKind::create;
  } else {
    *error = sys_error(path, "cannot write");
    return false;
  }
  t->dir = folder_of(t->path);
  return writable_folder(path, t->dir, error);
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(w);
  }
  return true;
}

// open() cannot open a socket; a Unix stream socket takes a connection.
int connect_socket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The temporary files of this process, for a signal handler to remove: a
// fixed table that the handler reads without locks or allocation. A slot is
// taken (used), filled, then armed; the handler unlinks the armed ones.
constexpr int kTempSlots = 128;
constexpr size_t kTempPathBytes = 4096;
struct TempSlot {
  std::atomic<bool> used{false};
  std::atomic<bool> armed{false};
  char path[kTempPathBytes];
};
TempSlot g_temps[kTempSlots];

int register_temp(const std::string& path) {
  if (path.size() >= kTempPathBytes) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    bool expected = false;
    if (!g_temps[i].used.compare_exchange_strong(expected, true)) continue;
    std::memcpy(g_temps[i].path, path.c_str(), path.size() + 1);
    g_temps[i].armed.store(true);
    return i;
  }
  return -1;  // not removed at a signal, still removed by its owner
}

void unregister_temp(int slot) {
  if (slot < 0) return;
  g_temps[slot].armed.store(false);
  g_temps[slot].used.store(false);
}

void remove_temps_and_die(int sig) {
  for (TempSlot& t : g_temps)
    if (t.armed.load()) ::unlink(t.path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void remove_temporaries_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = remove_temps_and_die;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction old {};
    // A signal the caller's parent ignores (nohup, a shell's background
    // job) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

TempFile::~TempFile() {
  if (file_) std::fclose(file_);
  if (!path_.empty()) ::unlink(path_.c_str());
  unregister_temp(slot_);
}

bool TempFile::create(const std::string& dir, const std::string& name, std::string* error) {
  std::string path = dir + "/." + name.substr(0, 200) + ".XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = sys_error(path, "cannot create");
    return false;
  }
  path_ = path;
  slot_ = register_temp(path_);
  file_ = ::fdopen(fd, "w+b");
  if (!file_) {
    *error = sys_error(path, "cannot create");
    ::close(fd);
    return false;
  }
  return true;
}

OutputFile::~OutputFile() { abort(); }

bool OutputFile::open(const std::string& path, std::string* error) {
  abort();
  OutputTarget t;
  if (!resolve_output(path, &t, error)) return false;
  path_ = path;
  switch (t.kind) {
    case OutputKind::stdout_fd:
      fd_ = 1;
      own_fd_ = false;
      return true;
    case OutputKind::in_place:
      fd_ = S_ISSOCK(t.st.st_mode) ? connect_socket(path)
                                   : ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) {
        *error = sys_error(path, "cannot open");
        return false;
      }
      own_fd_ = true;
      return true;
    case OutputKind::replace:
    case OutputKind::create: {
      // The temporary name stays within the 255 bytes a name may have.
      const std::string base = t.path.substr(t.path.find_last_of('/') + 1);
      std::string tmp = t.dir + "/" + base.substr(0, 200) + ".tmp.XXXXXX";
      const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
      if (fd < 0) {
        *error = sys_error(path, "cannot create");
        return false;
      }
      tmp_slot_ = register_temp(tmp);
      bool ok = true;
      if (t.kind == OutputKind::replace) {
        // Keep the owner where we may (before the mode: chown clears set-id bits).
        if (t.st.st_uid != ::geteuid() || t.st.st_gid != ::getegid())
          (void)!::fchown(fd, t.st.st_uid, t.st.st_gid);
        ok = ::fchmod(fd, t.st.st_mode & 07777) == 0;
      } else {
        ok = ::fchmod(fd, new_file_mode()) == 0;
      }
      if (!ok) {
        *error = sys_error(path, "cannot set the mode");
        ::close(fd);
        ::unlink(tmp.c_str());
        unregister_temp(tmp_slot_);
        tmp_slot_ = -1;
        return false;
      }
      fd_ = fd;
      own_fd_ = true;
      tmp_ = tmp;
      target_ = t.path;
      return true;
    }
  }
  return false;
}

bool OutputFile::write(std::span<const uint8_t> bytes, std::string* error) {
  if (fd_ < 0) {
    *error = path_ + ": not open";
    return false;
  }
  if (!write_all(fd_, bytes)) {
    *error = sys_error(path_, "write failed");
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (fd_ < 0) {
    *error = path_ + ": not open";
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (own_fd_ && ::close(fd) != 0) {
    *error = sys_error(path_, "write failed");
    abort();
    return false;
  }
  if (!tmp_.empty()) {
    if (std::rename(tmp_.c_str(), target_.c_str()) != 0) {
      *error = sys_error(path_, "cannot rename into place");
      abort();
      return false;
    }
    tmp_.clear();
    unregister_temp(tmp_slot_);
    tmp_slot_ = -1;
  }
  return true;
}

void OutputFile::abort() {
  if (fd_ >= 0 && own_fd_) ::close(fd_);
  fd_ = -1;
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
  unregister_temp(tmp_slot_);
  tmp_slot_ = -1;
}

bool write_output(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
  OutputFile out;
  return out.open(path, error) && out.write(bytes, error) && out.commit(error);
}

bool check_output_path(const std::string& path, std::string* error,
                       std::span<const std::string> inputs) {
  for (const std::string& in : inputs)
    if (!output_is_not_input(path, in, error)) return false;
  OutputTarget t;
  return resolve_output(path, &t, error);
}

namespace {
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void tag(std::vector<uint8_t>& v, const char* t) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(t[i]));
}
}  // namespace

std::vector<uint8_t> wav_image(std::span<const int16_t> s) {
  const uint32_t data_bytes = uint32_t(s.size() * 2);
  std::vector<uint8_t> v;
  v.reserve(44 + data_bytes);
  tag(v, "RIFF");
  put32(v, 36 + data_bytes);
  tag(v, "WAVE");
  tag(v, "fmt ");
  put32(v, 16);
  put16(v, 1);       // PCM
  put16(v, 2);       // stereo
  put32(v, kSampleRate);
  put32(v, 176400);
  put16(v, 4);
  put16(v, 16);
  tag(v, "data");
  put32(v, data_bytes);
  const size_t at = v.size();
  v.resize(at + data_bytes);
  if (data_bytes) std::memcpy(v.data() + at, s.data(), data_bytes);
  return v;
}

}  // namespace fx
