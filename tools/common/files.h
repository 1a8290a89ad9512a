// File helpers shared by the tools: whole-file reads with clear errors and
// writes that never leave a half-written output behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fx {

// Reads a whole file. On failure returns false and sets *error to a message
// that names the file.
bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error);

// Writes to a temporary file beside the target and renames it into place, so
// that a failure leaves no partial file. On failure returns false with *error.
bool write_file_atomic(const std::string& path, std::span<const uint8_t> bytes,
                       std::string* error);

// A 16-bit stereo 44,100 Hz WAV file image of the given interleaved frames.
std::vector<uint8_t> wav_image(std::span<const int16_t> interleaved);

}  // namespace fx
