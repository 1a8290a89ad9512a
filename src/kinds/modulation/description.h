// The modulation record (opcode 33, level 4): fills one parameter slot for
// the tick from a source (another track's output, a note parameter, the
// current note's period) under an amount and an offset.
#pragma once

#include "format/fields.h"

namespace fx {

namespace modulation_rec {
using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"source_type", 1, u8, 1, false, false,
     "0 track, 1 note parameter, 2 note period, 3 note period (second form)"},
    {"source_index", 2, u8, 1, false, false, "track entry or note parameter"},
    {"target", 3, u8, 1, false, false, "slot", 0, kLastParamSlot},
    {"read_op", 4, u8, 1, false, false, "combine operator", 0, kLastOperator},
    {"amount", 5, s16, 2, false, false},
    {"offset", 7, s16, 2, false, false},
};
constexpr uint32_t source_type = offset_of(kFields, "source_type");
constexpr uint32_t source_index = offset_of(kFields, "source_index");
constexpr uint32_t target = offset_of(kFields, "target");
constexpr uint32_t read_op = offset_of(kFields, "read_op");
constexpr uint32_t amount = offset_of(kFields, "amount");
constexpr uint32_t offset = offset_of(kFields, "offset");
inline constexpr KindInfo kKind = {kModulation, "modulation", 4, fields_end(kFields)};
}  // namespace modulation_rec

}  // namespace fx
