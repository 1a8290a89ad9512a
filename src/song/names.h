// How each record field is spelled in a .song file: its key, how its value is
// written (number, flag, name, note, position, text, blob) and whether the
// structured form requires it. Shared by the compiler and the decompiler so
// that both read and write the same spellings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "song/units.h"
#include "format/records.h"

namespace fx::song {

enum class Codec : uint8_t {
  integer,   // a number within the field's type range
  flag,      // true/false or a byte
  choice,    // a name from a list, or a number
  slot,      // a parameter name of the parent device, or a slot number
  note,      // a note name ("C-4", "...", "===")
  position,  // a frame number or a "BAR:BEAT" position
  text,      // a string (or a blob when the bytes are not plain text)
  blob,      // "hex:..." or "base64:..."
  real,      // a float, or a blob of its bytes
  length,    // seconds, or the "BAR:BEAT" where the song ends (at the first tempo)
};

struct FieldStyle {
  const FieldInfo* field;
  std::string_view key;
  Codec codec;
  std::span<const std::string_view> names;  // for Codec::choice
  bool required;  // must be written in the structured form
  bool always;    // the decompiler writes it even when zero (structured form)
  UnitRule unit;  // the units it may be written in besides its stored number
};

// Presentation of every field of a kind, in offset order.
std::span<const FieldStyle> styles_of(uint8_t opcode);
const FieldStyle* find_style(uint8_t opcode, std::string_view key);

// Kind names as used in the file ("track", "filter"); empty for unassigned.
std::string_view kind_name(uint8_t opcode);
// Opcode of a kind name, or -1.
int kind_from_name(std::string_view name);
// Opcodes 1..53 that have no record kind (8-byte records).
bool is_unassigned(uint8_t opcode);

// Names of enumerations and parameters match in any letter case.
bool same_name(std::string_view a, std::string_view b);

// Parameter slot names of a device kind.
std::string_view slot_name(uint8_t device, unsigned slot);
int slot_from_name(uint8_t device, std::string_view name);
std::string slot_names_list(uint8_t device);
// The unit of the value that drives a device's parameter slot (an envelope
// point, a modulation offset): the parameter field's own unit when that unit
// means the same as a change of the stored number, none otherwise.
UnitRule slot_unit(uint8_t device, unsigned slot);

// Notes: byte 0 "...", 255 "===", 1..254 a note name of value byte - 1.
std::string note_name(uint8_t byte);
std::optional<uint8_t> parse_note(std::string_view text);

// Blobs: "hex:..." (spaces and '_' ignored) or "base64:...". A shorter blob
// is padded with zeros up to size; size SIZE_MAX takes any length as it is.
bool looks_like_blob(std::string_view text);
bool parse_blob(std::string_view text, size_t size, std::vector<uint8_t>* out,
                std::string* error);
// Short fields in full hex; long ones as base64, with trailing zeros trimmed
// when the field has a fixed size (the compiler pads them back).
std::string blob_text(std::span<const uint8_t> bytes, bool fixed_size = true);

// Musical positions "BAR:BEAT[.fraction]" at a tempo, rounded half up to
// frames. Returns an error text on failure.
std::optional<std::string> parse_position(std::string_view text, int beats_per_bar, int bpm,
                                          int32_t* frames);
// The position that converts back to exactly this frame (at most three
// decimals), or nothing.
std::optional<std::string> position_text(int32_t frames, int beats_per_bar, int bpm);

// Range of an integer field type.
void type_range(FieldType t, long long* lo, long long* hi);

}  // namespace fx::song
