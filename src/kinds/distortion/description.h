// The distortion record (opcode 20, level 3): drive, bias, a power curve, a
// sine fold and a blend, a limit and an output level. Stateless.
#pragma once

#include "kinds/common/opening.h"
#include "format/fields.h"

namespace fx {

namespace distortion_rec {

using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"drive", 1, u8, 1, false, false, "1/255"},
    {"bias", 2, u8, 1, false, false, "1/255"},
    {"exponent", 3, s16, 2, false, false, "1/255; the power is 1 + value"},
    {"level", 5, u8, 1, false, false, "1/255"},
    {"blend", 6, u8, 1, false, false, "1/255"},
    {"bypass", 7, u8, 1, false, false},
};

constexpr uint32_t drive = offset_of(kFields, "drive");
constexpr uint32_t bias = offset_of(kFields, "bias");
constexpr uint32_t exponent = offset_of(kFields, "exponent");
constexpr uint32_t level = offset_of(kFields, "level");
constexpr uint32_t blend = offset_of(kFields, "blend");
constexpr uint32_t bypass = offset_of(kFields, "bypass");

inline constexpr Opening kOpening = effect_opening(bypass);
inline constexpr KindInfo kKind = {kDistortion, "distortion", 3, fields_end(kFields)};

}  // namespace distortion_rec

namespace distortion_param {
using distortion_rec::kFields;
constexpr ParamInfo drive = param_of(kFields, "drive", 0, 255.0f);
constexpr ParamInfo bias = param_of(kFields, "bias", 1, 255.0f);
constexpr ParamInfo exponent = param_of(kFields, "exponent", 2, 255.0f);
constexpr ParamInfo level = param_of(kFields, "level", 3, 255.0f);
constexpr ParamInfo blend = param_of(kFields, "blend", 4, 255.0f);
inline constexpr ParamInfo kAll[] = {drive, bias, exponent, level, blend};
}  // namespace distortion_param

}  // namespace fx
