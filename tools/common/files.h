// File helpers shared by the tools: whole-file reads with clear errors and
// writes that never leave a half-written output behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fx {

// The largest input any tool reads: a project stream must be shorter than
// the 25,000,000-byte stream buffer, and song text is far smaller still.
constexpr size_t kMaxInputBytes = 64u << 20;

// Reads a whole file of at most max_bytes. On failure (including a larger
// file, or an endless one such as /dev/zero) returns false and sets *error to
// a message that names the file.
bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error,
               size_t max_bytes = kMaxInputBytes);

// Writes to a temporary file beside the target and renames it into place, so
// that a failure leaves no partial file. On failure returns false with *error.
bool write_file_atomic(const std::string& path, std::span<const uint8_t> bytes,
                       std::string* error);

// A 16-bit stereo 44,100 Hz WAV file image of the given interleaved frames.
std::vector<uint8_t> wav_image(std::span<const int16_t> interleaved);

}  // namespace fx
