// Warnings of a song: mistakes that compile and play, but not as the author
// meant (a silent oscillator, a release row that releases nothing, a delay
// that wraps, a mix that clips, ...). Each names the place, what will happen
// and the fix. They look at the compiled stream, so they see what plays.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fx::song {

struct SourcePos {
  uint32_t line = 0, column = 0;
};

// Where the bytes of a compiled song were written in its text: the offset of
// a record's opcode byte, or of a field's first byte, to the line and column
// of its table header or value. Fields left out have no entry.
using SourceMap = std::unordered_map<size_t, SourcePos>;

struct Warning {
  size_t offset = 0;  // the record or field at fault
  SourcePos pos;      // 0:0 when the song has no text
  std::string message;
};

struct SongOrigins;

struct CheckOptions {
  // Render the song, to its own length as fx-render renders it, to find
  // clipping and tracks cut while they sound; a few seconds for a full song.
  bool render = true;
  // The song's voice tracks, when it has any: a chord's voices are one
  // track in the messages, and what they share is said once.
  const SongOrigins* origins = nullptr;
};

// The warnings of a compiled stream, in stream order (the clipping one last).
std::vector<Warning> find_warnings(std::span<const uint8_t> stream, const SourceMap& map,
                                   const CheckOptions& options = {});

// The warnings whose line in the song text carries a comment "# allow:"
// (with the reason after it) are ones the author has weighed and keeps;
// this drops them.
std::vector<Warning> without_allowed(std::string_view text, std::vector<Warning> warnings);

// "FILE:LINE:COL: warning: MESSAGE" (or "FILE: offset N: warning: ..." without a
// text position).
std::string format_warning(const std::string& file, const Warning& w);

// Compiles .song text and appends its formatted warnings to *warnings. On a
// compile error returns false with *error set, as compile() does. This is
// the call for any tool that loads a text song.
bool check(std::string_view text, const std::string& file_name, std::vector<std::string>* warnings,
           std::string* error, const CheckOptions& options = {});

}  // namespace fx::song
