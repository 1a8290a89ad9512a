// Opening a song, the same way in every tool: a path (or "-" for standard
// input) to a song in the readable text form or a binary project stream, told
// apart by content. Text is compiled in memory with exactly the messages of
// `fx-song compile`; the stream is then checked as the player would check it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "song/song.h"

namespace fx {

struct SongFile {
  std::vector<uint8_t> stream;  // the project stream, validated
  std::string name;             // for messages: the path, "<stdin>" or "the built-in song"
  bool from_text = false;       // compiled from the readable form
  bool built_in = false;        // the song built into the program
  std::vector<std::string> warnings;  // complete lines, to print as they are
  // For each stream track its song track and voice (the voices of a chord
  // track share one song track), and for each row record of a text song the
  // line that wrote it. A binary stream's tracks are each a song track of
  // their own, and its rows come from no line.
  song::SongOrigins origins;
  std::vector<uint8_t> file;  // the bytes as read (a text song's text)
};

// The display name of a song path: "<stdin>" for "-", the path otherwise.
std::string song_display_name(const std::string& path);

// True when the bytes are the readable form: no control byte other than tab,
// line feed and carriage return. Every project stream has one (its opcodes
// are below 34 and the terminator and unused fields are 0), and an empty file
// is the empty stream.
bool looks_like_song_text(std::span<const uint8_t> bytes);

// Opens, compiles if needed and validates a song. An empty path is refused.
// On failure returns false with *error holding the complete message: a
// compile error exactly as `fx-song compile` prints it ("FILE:LINE:COL:
// error: ..."), anything else as "NAME: what went wrong".
// out->from_text tells which kind of message it is (see print_song_error).
// With validate false a binary stream is taken as it is (for fx-dump, which
// shows what is wrong in a stream).
bool open_song(const std::string& path, SongFile* out, std::string* error, bool validate = true);
// The same for bytes already read, named `name` in the messages.
bool song_from_bytes(std::vector<uint8_t> bytes, const std::string& name, SongFile* out,
                     std::string* error, bool validate = true);

// The warnings of `fx-song check` for a song's bytes as read (out->file of
// open_song), each a complete line: the ones open_song gives and the
// clipping check, which renders the song (about a second for a long one).
std::vector<std::string> check_warnings(std::span<const uint8_t> file, const std::string& name);

// Prints an error of open_song on stderr: a compile error as it stands,
// anything else as "TOOL: message".
void print_song_error(const char* tool, const SongFile& f, const std::string& error);

}  // namespace fx
