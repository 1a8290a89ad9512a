// The pattern record (opcode 9, level 3) and its rows (opcode 10, level 4):
// the notes of one track, played from a start frame for a number of
// repetitions; each tick it plays, it builds the track's note table and the
// per-frame note curve, note parameters and channels its devices read.
#pragma once

#include "format/fields.h"

namespace fx {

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

}  // namespace fx
