// The delay record (opcode 32, level 3): a stereo feedback delay whose two
// one-second lines live in the record.
#pragma once

#include "kinds/common/opening.h"
#include "format/fields.h"
#include "format/timing.h"

namespace fx {

namespace delay_rec {

constexpr uint32_t line_frames = kSampleRate;  // one second

using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"time", 1, u16, 2, false, false, "frames"},
    {"sync_rows", 3, u16, 2, false, false, "rows"},
    {"feedback", 5, s8, 1, false, false, "1/64"},
    {"jitter", 6, u16, 2, false, false, "frames"},
    {"mod_depth", 8, u16, 2, false, false, "frames"},
    {"mod_rate", 10, u16, 2, false, false, "radians per 10,000 frames"},
    {"stereo", 12, u16, 2, false, false, "frames"},
    {"bypass", 14, u8, 1, false, false},
    {"line_left", 15, bytes, line_frames * 4, true, false, "f32 samples"},
    {"line_right", 15 + line_frames * 4, bytes, line_frames * 4, true, false, "f32 samples"},
    // The handler keeps it inside the lines; a file can hold any value.
    {"write_pos", 15 + line_frames * 8, s32, 4, true, false, "frame", 0, int32_t(line_frames) - 1},
    {"mod_counter", 19 + line_frames * 8, f64, 8, true, false, "ticks"},
};

constexpr uint32_t time = offset_of(kFields, "time");
constexpr uint32_t sync_rows = offset_of(kFields, "sync_rows");
constexpr uint32_t feedback = offset_of(kFields, "feedback");
constexpr uint32_t jitter = offset_of(kFields, "jitter");
constexpr uint32_t mod_depth = offset_of(kFields, "mod_depth");
constexpr uint32_t mod_rate = offset_of(kFields, "mod_rate");
constexpr uint32_t stereo = offset_of(kFields, "stereo");
constexpr uint32_t bypass = offset_of(kFields, "bypass");
constexpr uint32_t line_left = offset_of(kFields, "line_left");
constexpr uint32_t line_right = offset_of(kFields, "line_right");
constexpr uint32_t write_pos = offset_of(kFields, "write_pos");
constexpr uint32_t mod_counter = offset_of(kFields, "mod_counter");

// Idle without a playing pattern (no children, no line update, no output);
// the live test before the children run.
inline constexpr Opening kOpening = {.bypass = bypass, .idle_without_pattern = true,
                                     .live_test = LiveTest::before_children};
inline constexpr KindInfo kKind = {kDelay, "delay", 3, fields_end(kFields)};

}  // namespace delay_rec

// The sync rows are not modulated; slot 1 is read by nobody.
namespace delay_param {
using delay_rec::kFields;
constexpr ParamInfo time = param_of(kFields, "time", 0, 1.0f);
constexpr ParamInfo feedback = param_of(kFields, "feedback", 2, 64.0f);
constexpr ParamInfo jitter = param_of(kFields, "jitter", 3, 1.0f);
constexpr ParamInfo mod_depth = param_of(kFields, "mod_depth", 4, 1.0f);
constexpr ParamInfo mod_rate = param_of(kFields, "mod_rate", 5, 1.0f);
constexpr ParamInfo stereo = param_of(kFields, "stereo", 6, 1.0f);
inline constexpr ParamInfo kAll[] = {time, feedback, jitter, mod_depth, mod_rate, stereo};
}  // namespace delay_param

}  // namespace fx
