#include "common/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fx {

bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error,
               size_t max_bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  out->clear();
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // The limit is checked while reading, before each append, so it also holds for pipes, whose
    // size is not known ahead. A file of exactly max_bytes passes.
    if (out->size() + n > max_bytes) {
      std::fclose(f);
      out->clear();
      *error = path + ": file is larger than " + std::to_string(max_bytes) + " bytes";
      return false;
    }
    out->insert(out->end(), buf, buf + n);
  }
  // fread() returns 0 both at the end and on an error; only ferror() tells them apart, and it must
  // be asked before fclose().
  const bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) {
    *error = path + ": read error";
    return false;
  }
  return true;
}

bool write_file_atomic(const std::string& path, std::span<const uint8_t> bytes,
                       std::string* error) {
  std::string tmp = path + ".tmp.XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    *error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      *error = path + ": write failed: " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += size_t(w);
  }
  if (::fchmod(fd, 0644) != 0 || ::close(fd) != 0) {
    *error = path + ": write failed: " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = path + ": cannot rename into place: " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

namespace {
// WAV fields are little-endian, so the low byte goes first: 44100 is 0xAC44 and is stored as 44 AC
// 00 00.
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
  // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes. Two stereo
  // frames have 8 data bytes, so this field is 44 and the image is 52 bytes long.
  put32(v, 36 + data_bytes);
  tag(v, "WAVE");
  tag(v, "fmt ");
  put32(v, 16);
  put16(v, 1);       // PCM
  put16(v, 2);       // stereo
  put32(v, 44100);
  // Bytes per second: 44100 frames of 4 bytes each. The next two fields are the bytes per frame
  // and the bits per sample.
  put32(v, 176400);
  put16(v, 4);
  put16(v, 16);
  tag(v, "data");
  put32(v, data_bytes);
  const size_t at = v.size();
  v.resize(at + data_bytes);
  std::memcpy(v.data() + at, s.data(), data_bytes);
  return v;
}

}  // namespace fx
