#include "common/audio_formats.h"
#include "format/timing.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "songfile/files.h"

namespace fx {

std::optional<AudioFormat> audio_format_from_name(std::string_view n) {
  if (n == "wav") return AudioFormat::wav;
  if (n == "flac") return AudioFormat::flac;
  if (n == "raw") return AudioFormat::raw;
  return std::nullopt;
}

std::optional<AudioFormat> audio_format_from_path(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  // Only the last dot of the last path component counts: "a.b/take.1.FLAC" gives "flac". A name
  // that merely starts with a dot, such as ".wav", has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(base.substr(dot + 1));
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return audio_format_from_name(ext);
}

std::string_view audio_format_extension(AudioFormat f) {
  switch (f) {
    case AudioFormat::wav: return ".wav";
    case AudioFormat::flac: return ".flac";
    case AudioFormat::raw: return ".raw";
  }
  return "";
}

namespace {

// libsndfile's virtual I/O over a byte vector.
struct Memory {
  std::vector<uint8_t>* bytes;
  sf_count_t pos = 0;
};
sf_count_t mem_length(void* u) { return sf_count_t(static_cast<Memory*>(u)->bytes->size()); }
sf_count_t mem_seek(sf_count_t off, int whence, void* u) {
  Memory* m = static_cast<Memory*>(u);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : mem_length(u);
  // The position may lie past the end: a read there returns 0 bytes, and a write fills the gap
  // with zeros through resize().
  m->pos = std::max<sf_count_t>(0, base + off);
  return m->pos;
}
sf_count_t mem_read(void* p, sf_count_t n, void* u) {
  Memory* m = static_cast<Memory*>(u);
  const sf_count_t have = std::max<sf_count_t>(0, mem_length(u) - m->pos);
  n = std::min(n, have);
  if (n > 0) std::memcpy(p, m->bytes->data() + m->pos, size_t(n));
  m->pos += n;
  return n;
}
sf_count_t mem_write(const void* p, sf_count_t n, void* u) {
  Memory* m = static_cast<Memory*>(u);
  // Grows only when the write passes the end, so seeking back to rewrite a header keeps the bytes
  // after it.
  if (size_t(m->pos + n) > m->bytes->size()) m->bytes->resize(size_t(m->pos + n));
  std::memcpy(m->bytes->data() + m->pos, p, size_t(n));
  m->pos += n;
  return n;
}
sf_count_t mem_tell(void* u) { return static_cast<Memory*>(u)->pos; }
SF_VIRTUAL_IO kMemoryIo = {mem_length, mem_seek, mem_read, mem_write, mem_tell};

// libsndfile writes a FLAC stream's header with its first frame, so nothing
// at all for no frames: this is the stream an encoder makes of no samples,
// the marker and a STREAMINFO block (block size 4096, 44,100 Hz, 2 channels,
// 16 bits; a total of 0 samples and an MD5 of zeros, which FLAC reads as
// "not known") with no frame after it.
std::vector<uint8_t> empty_flac() {
  std::vector<uint8_t> v = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10, 0, 0x10, 0, 0, 0, 0, 0, 0, 0};
  const uint64_t format = uint64_t(44100) << 44 | uint64_t(2 - 1) << 41 | uint64_t(16 - 1) << 36;
  for (int i = 7; i >= 0; --i) v.push_back(uint8_t(format >> (8 * i)));
  v.resize(v.size() + 16, 0);
  return v;
}

bool encode_flac(std::span<const int16_t> s, std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  if (s.empty()) {
    *out = empty_flac();
    return true;
  }
  Memory m{out};
  SF_INFO info = {};
  info.samplerate = kSampleRate;
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open_virtual(&kMemoryIo, SFM_WRITE, &info, &m);
  if (!f) {
    *error = std::string("FLAC encoder: ") + sf_strerror(nullptr);
    return false;
  }
  const sf_count_t frames = sf_count_t(s.size() / 2);
  const bool ok = sf_writef_short(f, s.data(), frames) == frames;
  if (!ok) *error = std::string("FLAC encoder: ") + sf_strerror(f);
  sf_close(f);
  return ok;
}

}  // namespace

bool encode_audio(AudioFormat f, std::span<const int16_t> s, std::vector<uint8_t>* out,
                  std::string* error) {
  switch (f) {
    case AudioFormat::wav:
      *out = wav_image(s);
      return true;
    case AudioFormat::raw:
      out->resize(s.size() * 2);
      if (!s.empty()) std::memcpy(out->data(), s.data(), out->size());
      return true;
    case AudioFormat::flac:
      return encode_flac(s, out, error);
  }
  return false;
}


}  // namespace fx
