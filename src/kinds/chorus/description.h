// The chorus record (opcode 21, level 3): the average of several taps into
// the last two ticks of input; the record keeps the previous tick's.
#pragma once

#include "kinds/common/opening.h"
#include "format/fields.h"

namespace fx {

namespace chorus_rec {

using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"voices", 1, u8, 1, false, false, "taps"},
    {"depth", 2, u16, 2, false, false, "frames, up to 735"},
    {"gain", 4, s8, 1, false, false, "1/64"},
    {"bypass", 5, u8, 1, false, false},
    {"history_left", 6, bytes, 1470, true, false, "s16[735]"},
    {"history_right", 1476, bytes, 1470, true, false, "s16[735]"},
};

constexpr uint32_t voices = offset_of(kFields, "voices");
constexpr uint32_t depth = offset_of(kFields, "depth");
constexpr uint32_t gain = offset_of(kFields, "gain");
constexpr uint32_t bypass = offset_of(kFields, "bypass");
constexpr uint32_t history_left = offset_of(kFields, "history_left");
constexpr uint32_t history_right = offset_of(kFields, "history_right");

inline constexpr Opening kOpening = effect_opening(bypass);
inline constexpr KindInfo kKind = {kChorus, "chorus", 3, fields_end(kFields)};

}  // namespace chorus_rec

namespace chorus_param {
using chorus_rec::kFields;
constexpr ParamInfo voices = param_of(kFields, "voices", 0, 1.0f);
constexpr ParamInfo depth = param_of(kFields, "depth", 1, 1.0f);
constexpr ParamInfo gain = param_of(kFields, "gain", 2, 64.0f);
inline constexpr ParamInfo kAll[] = {voices, depth, gain};
}  // namespace chorus_param

}  // namespace fx
