// The mixer record (opcode 15, level 2): the end of the tracks. It sums
// them into the song, with the master gain, and the records after it are
// the master chain.
#pragma once

#include "format/fields.h"

namespace fx {

namespace mixer_rec {
using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"master_gain", 1, s8, 1, false, false},
};
constexpr uint32_t master_gain = offset_of(kFields, "master_gain");
inline constexpr KindInfo kKind = {kMixer, "mixer", 2, fields_end(kFields)};
}  // namespace mixer_rec

}  // namespace fx
