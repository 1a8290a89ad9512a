// The waveshaper record (opcode 29, level 3): a pre-gain, a shaping curve
// and an output gain. Stateless.
#pragma once

#include "kinds/common/opening.h"
#include "format/fields.h"

namespace fx {

namespace waveshaper_rec {

using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"mode", 1, u8, 1, false, false, "shaping curve; above 5 the identity"},
    {"pregain", 2, u16, 2, false, false, "1/32; the factor is 1 + value"},
    {"gain", 4, u8, 1, false, false, "1/255"},
    {"bypass", 5, u8, 1, false, false},
};

constexpr uint32_t mode = offset_of(kFields, "mode");
constexpr uint32_t pregain = offset_of(kFields, "pregain");
constexpr uint32_t gain = offset_of(kFields, "gain");
constexpr uint32_t bypass = offset_of(kFields, "bypass");

inline constexpr Opening kOpening = effect_opening(bypass);
inline constexpr KindInfo kKind = {kWaveshaper, "waveshaper", 3, fields_end(kFields)};

}  // namespace waveshaper_rec

namespace waveshaper_param {
using waveshaper_rec::kFields;
constexpr ParamInfo pregain = param_of(kFields, "pregain", 1, 32.0f);
constexpr ParamInfo gain = param_of(kFields, "gain", 2, 255.0f);
inline constexpr ParamInfo kAll[] = {pregain, gain};
}  // namespace waveshaper_param

}  // namespace fx
