// The descriptions of the kinds that are not devices: the stream's own
// markers, and the sequencing records (tempo, tracks, patterns and their
// rows). The envelope with its points, the mixer and the modulation record
// are described in their own folders.
#pragma once

#include "stream/fields.h"

namespace fx {

namespace header_rec {
using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    // The length the song states for itself, in frames; 0 (as in every
    // stream written before it existed) states none. The player's walk
    // never reads it.
    {"length", 1, s32, 4, false, false, "frames"},
    {"reserved", 5, bytes, 27, false, true},
};
constexpr uint32_t length = offset_of(kFields, "length");
constexpr uint32_t reserved = offset_of(kFields, "reserved");
inline constexpr KindInfo kKind = {kHeader, "header", 0, fields_end(kFields)};
}  // namespace header_rec

namespace tempo_rec {
using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"tempo", 1, s16, 2, false, false, "beats per minute"},
};
constexpr uint32_t tempo = offset_of(kFields, "tempo");
inline constexpr KindInfo kKind = {kTempo, "tempo", 1, fields_end(kFields)};
}  // namespace tempo_rec

namespace track_rec {
using enum FieldType;
constexpr uint32_t name_size = 32;
inline constexpr FieldInfo kFields[] = {
    {"name", 1, text, name_size, false, false},
    {"volume", 33, u8, 1, false, false, "1/255"},
    {"pan", 34, s8, 1, false, false, "-128 left .. 127 right"},
    {"spare35", 35, u8, 1, false, true},
    {"mute", 36, u8, 1, false, false},
    {"solo", 37, u8, 1, false, false},
    {"spare38", 38, bytes, 2, false, true},
};
constexpr uint32_t name = offset_of(kFields, "name");
constexpr uint32_t volume = offset_of(kFields, "volume");
constexpr uint32_t pan = offset_of(kFields, "pan");
constexpr uint32_t spare35 = offset_of(kFields, "spare35");
constexpr uint32_t mute = offset_of(kFields, "mute");
constexpr uint32_t solo = offset_of(kFields, "solo");
constexpr uint32_t spare38 = offset_of(kFields, "spare38");
inline constexpr KindInfo kKind = {kTrack, "track", 2, fields_end(kFields)};
}  // namespace track_rec

namespace pattern_rec {
using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"start_frame", 1, s32, 4, false, false, "frames"},
    {"rows", 5, s16, 2, false, false, "row records that follow"},
    {"repeats", 7, s16, 2, false, false},
    {"spare9", 9, u8, 1, false, true},
    {"rows_per_beat", 10, s8, 1, false, false},
    {"swing", 11, s8, 1, false, false, "percent of a row"},
    {"spare12", 12, u8, 1, false, true},
};
constexpr uint32_t start_frame = offset_of(kFields, "start_frame");
constexpr uint32_t rows = offset_of(kFields, "rows");
constexpr uint32_t repeats = offset_of(kFields, "repeats");
constexpr uint32_t spare9 = offset_of(kFields, "spare9");
constexpr uint32_t rows_per_beat = offset_of(kFields, "rows_per_beat");
constexpr uint32_t swing = offset_of(kFields, "swing");
constexpr uint32_t spare12 = offset_of(kFields, "spare12");
inline constexpr KindInfo kKind = {kPattern, "pattern", 3, fields_end(kFields)};
}  // namespace pattern_rec

namespace row_rec {
using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"note", 1, u8, 1, false, false, "0 empty, 1..254 note, 255 release"},
    {"legato", 2, u8, 1, false, false},
    {"gate_cut", 3, u8, 1, false, false, "1/255 row"},
    {"channel", 4, u8, 1, false, false},
    {"param1", 5, u8, 1, false, false},
    {"param2", 6, u8, 1, false, false},
    {"param3", 7, u8, 1, false, false},
    {"param4", 8, u8, 1, false, false},
};
constexpr uint32_t note = offset_of(kFields, "note");
constexpr uint32_t legato = offset_of(kFields, "legato");
constexpr uint32_t gate_cut = offset_of(kFields, "gate_cut");
constexpr uint32_t channel = offset_of(kFields, "channel");
constexpr uint32_t param1 = offset_of(kFields, "param1");  // param1..param4 follow
inline constexpr KindInfo kKind = {kRow, "row", 4, fields_end(kFields)};
}  // namespace row_rec

namespace kind19_rec {
using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"flag", 1, u8, 1, false, false},
    {"a", 2, s32, 4, false, false, "frames"},
    {"b", 6, s32, 4, false, false, "frames"},
};
constexpr uint32_t flag = offset_of(kFields, "flag");
constexpr uint32_t a = offset_of(kFields, "a");
constexpr uint32_t b = offset_of(kFields, "b");
inline constexpr KindInfo kKind = {kKind19, "kind19", 1, fields_end(kFields)};
}  // namespace kind19_rec

}  // namespace fx
