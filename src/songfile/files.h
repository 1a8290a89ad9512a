// File helpers shared by the tools: whole-file reads with clear errors and
// outputs that never leave a half-written file behind nor replace what is
// not a regular file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fx {

// The largest song file any tool (and the player) reads, text or stream:
// the decompiled text of the largest project stream fits (song.h). A stream
// must in any case be shorter than the 25,000,000-byte stream buffer, which
// the validator says.
constexpr size_t kMaxInputBytes = 400'000'000;

// Reads a whole file of at most max_bytes; "-" is standard input. On failure
// (including a larger file, or an endless one such as /dev/zero) returns
// false and sets *error to a message that names the file ("<stdin>" for
// standard input).
bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error,
               size_t max_bytes = kMaxInputBytes);
// The same for a regular file only (through symlinks), never waiting: a
// FIFO, a device or a folder is refused with a message that says what it is.
bool read_regular_file(const std::string& path, std::vector<uint8_t>* out, std::string* error,
                       size_t max_bytes = kMaxInputBytes);

// True when output names the same file as input (the same device and inode,
// through links and hard links too; "-" is the standard stream, input the
// standard input and output the standard output). A name that does not
// exist yet is no input.
bool same_file(const std::string& output, const std::string& input);

// The refusal of an output that is an input: false with *error saying which.
bool output_is_not_input(const std::string& output, const std::string& input,
                         std::string* error);

// Removes every temporary file of this process (the outputs not yet
// committed, TempFile) when the process gets SIGINT, SIGTERM, SIGHUP or
// SIGPIPE, then dies of the signal as it would have. Call once at the start
// of a tool that writes files.
void remove_temporaries_on_signals();

// A scratch file beside others in a folder, hidden (".NAME.XXXXXX"), removed
// when the object goes (or at a signal, see above).
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
  // Creates it in dir; false with *error naming it.
  bool create(const std::string& dir, const std::string& name, std::string* error);
  FILE* file() const { return file_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  FILE* file_ = nullptr;
  int slot_ = -1;
};

// An output that never replaces what is not ours. Where the bytes go:
//   "-" and "/dev/stdout"   standard output, written in place;
//   an existing regular file (also through symlinks)
//                           a temporary file in the target's folder, renamed
//                           over the target on commit(); the target keeps its
//                           mode (and owner, where allowed);
//   a new file              the same, with the mode the umask gives (0666 & ~umask);
//                           a dangling symlink creates its target;
//   anything else that exists (character or block device, FIFO, socket)
//                           written in place, never replaced.
// Every write error is reported (a full disk behind /dev/full too). An
// output that is not committed leaves no temporary file behind, and a
// regular target untouched.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // abort() unless committed

  // Opens path for writing. On failure returns false with *error naming it.
  bool open(const std::string& path, std::string* error);
  // The descriptor to write to (for libraries that take one); write() is the
  // same with error reporting.
  int fd() const { return fd_; }
  bool write(std::span<const uint8_t> bytes, std::string* error);
  // Closes the output and, for a temporary file, renames it into place.
  bool commit(std::string* error);
  // Drops a temporary file; an in-place output is just closed.
  void abort();
  // True when the bytes go straight to their target (stdout, a device...).
  bool in_place() const { return tmp_.empty(); }

 private:
  std::string path_;    // as given, for messages
  std::string target_;  // where a temporary file is renamed to
  std::string tmp_;     // the temporary file, empty when in place
  int tmp_slot_ = -1;   // its entry among the temporaries a signal removes
  int fd_ = -1;
  bool own_fd_ = false;  // false for standard output
};

// Writes bytes to path through an OutputFile. On failure returns false with *error.
bool write_output(const std::string& path, std::span<const uint8_t> bytes, std::string* error);
inline bool write_file_atomic(const std::string& path, std::span<const uint8_t> bytes,
                              std::string* error) {
  return write_output(path, bytes, error);
}

// Checks, before long work, that path can be written by the rules above:
// standard output is open, an existing target is not a folder, the folder of
// a regular or new target exists and is writable, and it is none of the
// inputs. Creates nothing. On failure returns false with *error naming the
// path.
bool check_output_path(const std::string& path, std::string* error,
                       std::span<const std::string> inputs = {});

// For a tool that prints its result on standard output: flushes it and
// reports what went wrong on the way (a full disk, /dev/full, a closed
// descriptor, a reader that went away), so the exit status can say the
// output was lost. Call once, at the end.
bool finish_standard_output(std::string* error);

// True for the names that mean standard output ("-", "/dev/stdout").
bool is_stdout_path(const std::string& path);

// A 16-bit stereo 44,100 Hz WAV file image of the given interleaved frames.
std::vector<uint8_t> wav_image(std::span<const int16_t> interleaved);

}  // namespace fx
