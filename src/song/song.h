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

// Where the stream tracks and rows of a compiled song come from in its text,
// for the player's view: a chord track compiles into several stream tracks,
// its voices, and a pattern placed several times into several patterns.
struct TrackOrigin {
  int song_track = 0;  // its [[track]] table, counted from 0 in file order
  int voice = 0;       // the voice of a chord track, from 0
  uint32_t line = 0;   // of the [[track]] header
};
struct RowOrigin {
  size_t offset = 0;  // of the row record
  uint32_t line = 0;  // the line of the song text that wrote it
};
struct SongOrigins {
  std::string file;
  std::vector<TrackOrigin> tracks;  // one per stream track, in stream order
  std::vector<RowOrigin> rows;      // one per row record, in stream order
  // The line that wrote the row record at this offset, 0 if none did.
  uint32_t row_line(size_t offset) const;
};

// A value written in a unit, and the number the field stores for it.
struct ExplainedValue {
  uint32_t line = 0, column = 0;
  std::string field;    // "delay.time"
  std::string written;  // "\"1/8.\""
  long long stored = 0;
  std::string back;     // the stored number in the unit: "281.247 ms"
};

struct CompileOptions {
  // Refuse a result that the stream validator refuses (an operator index out
  // of range, too many tracks, ...), with the position of the record at fault.
  bool validate = true;
  // When set, filled with where each record and field was written, for the
  // warnings (find_warnings, or check() in song/warnings.h).
  SourceMap* source_map = nullptr;
  // When set, filled with the song's tracks and rows as the text wrote them.
  SongOrigins* origins = nullptr;
  // When set, filled with every value written in a unit (fx-song check
  // --explain), in file order.
  std::vector<ExplainedValue>* explained = nullptr;
};

// Compiles .song text. On failure returns false and sets *error to
// "FILE:LINE:COL: error: ..." naming the field, the value and what is allowed;
// *out is then left empty.
bool compile(std::string_view text, const std::string& file_name, std::vector<uint8_t>* out,
             std::string* error, const CompileOptions& options = {});

struct DecompileOptions {
  // Patterns that repeat written once and placed, device chains that tracks
  // share written once as instruments. Without, every record is spelled out.
  bool shorthands = true;
};

// Decompiles any byte sequence. compile(decompile(b)) gives back b exactly.
std::string decompile(std::span<const uint8_t> bytes, const DecompileOptions& options = {});

}  // namespace fx::song
