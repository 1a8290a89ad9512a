// The filter record (opcode 30, level 3): a stereo biquad with drive, a
// shaping curve in its feedback loop and a dry/wet blend.
#pragma once

#include "kinds/common/opening.h"
#include "format/fields.h"

namespace fx {

namespace filter_rec {

using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    // Modes above 4 would leave the filter without coefficients.
    {"mode", 1, u8, 1, false, false, "0 lowpass, 1 highpass, 2 bandpass, 3 notch, 4 peak", 0, 4},
    {"frequency", 2, s16, 2, false, false, "Hz"},
    {"gain", 4, s16, 2, false, false, "dB, peak only"},
    {"bandwidth", 6, s16, 2, false, false, "octaves = max(1 + value/255, 0.01)"},
    {"drive", 8, s8, 1, false, false, "1/16, 1/127 when negative"},
    {"curve", 9, u8, 1, false, false, "shaping curve"},
    {"bypass", 10, u8, 1, false, false},
    {"dry", 11, u8, 1, false, false, "1/255"},
    {"left_y2", 12, s16, 2, true, false},
    {"left_y1", 14, s16, 2, true, false},
    {"spare16", 16, bytes, 2, false, true},
    {"right_y2", 18, s16, 2, true, false},
    {"right_y1", 20, s16, 2, true, false},
    {"spare22", 22, bytes, 2, false, true},
    {"left_x1", 24, f32, 4, true, false},
    {"left_x2", 28, f32, 4, true, false},
    {"spare32", 32, bytes, 4, false, true},
    {"right_x1", 36, f32, 4, true, false},
    {"right_x2", 40, f32, 4, true, false},
    {"spare44", 44, bytes, 4, false, true},
};

constexpr uint32_t mode = offset_of(kFields, "mode");
constexpr uint32_t frequency = offset_of(kFields, "frequency");
constexpr uint32_t gain = offset_of(kFields, "gain");
constexpr uint32_t bandwidth = offset_of(kFields, "bandwidth");
constexpr uint32_t drive = offset_of(kFields, "drive");
constexpr uint32_t curve = offset_of(kFields, "curve");
constexpr uint32_t bypass = offset_of(kFields, "bypass");
constexpr uint32_t dry = offset_of(kFields, "dry");
constexpr uint32_t left_y2 = offset_of(kFields, "left_y2");
constexpr uint32_t left_y1 = offset_of(kFields, "left_y1");
constexpr uint32_t spare16 = offset_of(kFields, "spare16");
constexpr uint32_t right_y2 = offset_of(kFields, "right_y2");
constexpr uint32_t right_y1 = offset_of(kFields, "right_y1");
constexpr uint32_t spare22 = offset_of(kFields, "spare22");
constexpr uint32_t left_x1 = offset_of(kFields, "left_x1");
constexpr uint32_t left_x2 = offset_of(kFields, "left_x2");
constexpr uint32_t spare32 = offset_of(kFields, "spare32");
constexpr uint32_t right_x1 = offset_of(kFields, "right_x1");
constexpr uint32_t right_x2 = offset_of(kFields, "right_x2");
constexpr uint32_t spare44 = offset_of(kFields, "spare44");

inline constexpr Opening kOpening = effect_opening(bypass);
inline constexpr KindInfo kKind = {kFilter, "filter", 3, fields_end(kFields)};

}  // namespace filter_rec

// Slots 0 and 5 are read by nobody but still make the coefficients move.
namespace filter_param {
using filter_rec::kFields;
constexpr ParamInfo frequency = param_of(kFields, "frequency", 1, 1.0f);
constexpr ParamInfo gain = param_of(kFields, "gain", 2, 1.0f);
constexpr ParamInfo bandwidth = param_of(kFields, "bandwidth", 3, 1.0f);
constexpr ParamInfo drive = param_of(kFields, "drive", 4, 16.0f, 127.0f);
constexpr ParamInfo dry = param_of(kFields, "dry", 7, 255.0f);
inline constexpr ParamInfo kAll[] = {frequency, gain, bandwidth, drive, dry};
}  // namespace filter_param

}  // namespace fx
