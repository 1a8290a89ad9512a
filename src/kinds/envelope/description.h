// The envelope record (opcode 11, level 4): a breakpoint curve for one
// parameter slot, its first breakpoint in the record itself and the others
// in the point records (opcode 12) that follow it, with the one-pole
// smoothing state that the curve passes through before it is merged.
#pragma once

#include "format/fields.h"

namespace fx {

namespace envelope_rec {
using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"time", 1, s32, 4, false, false, "frames, breakpoint 0"},
    {"value", 5, s16, 2, false, false, "breakpoint 0"},
    {"channel", 7, u8, 1, false, false, "note channel filter"},
    {"merge_op", 8, u8, 1, false, false, "combine operator", 0, kLastOperator},
    {"target", 9, u8, 1, false, false, "slot", 0, kLastParamSlot},
    {"read_op", 10, u8, 1, false, false, "combine operator", 0, kLastOperator},
    {"lower", 11, s16, 2, false, false, "not used in playback"},
    {"upper", 13, s16, 2, false, false, "not used in playback"},
    {"note_relative", 15, u8, 1, false, false},
    {"loop", 16, u8, 1, false, false},
    {"loop_start", 17, u8, 1, false, false, "breakpoint"},
    {"loop_end", 18, u8, 1, false, false, "breakpoint"},
    {"smoothing", 19, f32, 4, true, false},
};
constexpr uint32_t time = offset_of(kFields, "time");
constexpr uint32_t value = offset_of(kFields, "value");
constexpr uint32_t channel = offset_of(kFields, "channel");
constexpr uint32_t merge_op = offset_of(kFields, "merge_op");
constexpr uint32_t target = offset_of(kFields, "target");
constexpr uint32_t read_op = offset_of(kFields, "read_op");
constexpr uint32_t lower = offset_of(kFields, "lower");
constexpr uint32_t upper = offset_of(kFields, "upper");
constexpr uint32_t note_relative = offset_of(kFields, "note_relative");
constexpr uint32_t loop = offset_of(kFields, "loop");
constexpr uint32_t loop_start = offset_of(kFields, "loop_start");
constexpr uint32_t loop_end = offset_of(kFields, "loop_end");
constexpr uint32_t smoothing = offset_of(kFields, "smoothing");
inline constexpr KindInfo kKind = {kEnvelope, "envelope", 4, fields_end(kFields)};
}  // namespace envelope_rec

namespace point_rec {
using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"time", 1, s32, 4, false, false, "frames"},
    {"value", 5, s16, 2, false, false},
};
constexpr uint32_t time = offset_of(kFields, "time");
constexpr uint32_t value = offset_of(kFields, "value");
inline constexpr KindInfo kKind = {kPoint, "point", 5, fields_end(kFields)};
}  // namespace point_rec

}  // namespace fx
