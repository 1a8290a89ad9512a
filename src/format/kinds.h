// The descriptions of the kinds that are not devices: the stream's own
// markers, the tempo and the tracks. The sequencing steps with a fast path
// (the pattern with its rows, the envelope with its points, the mixer, the
// modulation record) are described in their own folders.
#pragma once

#include "format/fields.h"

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
