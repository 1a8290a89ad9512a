// The readable song format (.song): compile to a project stream and
// decompile any stream back. The format is described in songs/FORMAT.md.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "song/warnings.h"
#include "engine/engine.h"

namespace fx::song {

// The decompiler writes at most this many bytes of text per stream byte
// (small records with many fields and a comment, such as modulation
// records, come closest: about 14.4), so the text of every stream the player accepts fits
// the compiler's input.
inline constexpr size_t kTextBytesPerStreamByte = 16;
inline constexpr size_t kMaxTextBytes = kTextBytesPerStreamByte * kStreamSize;

struct CompileOptions {
  // Refuse a result that the stream validator refuses (an operator index out
  // of range, too many tracks, ...), with the position of the record at fault.
  bool validate = true;
  // When set, filled with where each record and field was written, for the
  // warnings (find_warnings, or check() in song/warnings.h).
  SourceMap* source_map = nullptr;
};

// Compiles .song text. On failure returns false and sets *error to
// "FILE:LINE:COL: error: ..." naming the field, the value and what is allowed;
// *out is then left empty.
bool compile(std::string_view text, const std::string& file_name, std::vector<uint8_t>* out,
             std::string* error, const CompileOptions& options = {});

// Decompiles any byte sequence. compile(decompile(b)) gives back b exactly.
std::string decompile(std::span<const uint8_t> bytes);

}  // namespace fx::song
