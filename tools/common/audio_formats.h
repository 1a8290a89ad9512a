// The audio files the tools write: 16-bit stereo 44,100 Hz as WAV, FLAC
// (lossless, through libsndfile) or raw little-endian samples, left first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fx {

enum class AudioFormat { wav, flac, raw };

// "wav", "flac", "raw"; nothing for another name.
std::optional<AudioFormat> audio_format_from_name(std::string_view name);
// From the file name's extension (.wav, .flac, .raw, any case); nothing for
// another or no extension.
std::optional<AudioFormat> audio_format_from_path(std::string_view path);
std::string_view audio_format_extension(AudioFormat f);  // ".wav"

// The file image of the interleaved frames. False with *error on failure.
bool encode_audio(AudioFormat f, std::span<const int16_t> interleaved,
                  std::vector<uint8_t>* out, std::string* error);


}  // namespace fx
