// The oscillator record (opcode 13, level 3): a track's sound source.
#pragma once

#include "kinds/common/opening.h"
#include "format/fields.h"

namespace fx {

namespace oscillator_rec {

using enum FieldType;
inline constexpr FieldInfo kFields[] = {
    {"amplitude", 1, u8, 1, false, false, "1/255"},
    {"waveform", 2, u8, 1, false, false, "0 sine, 1 noise, 2 triangle, 3 saw, 4 square"},
    {"shape", 3, u8, 1, false, false, "sharpness; rounded up, the harmonic number"},
    {"offset", 4, s8, 1, false, false, "1/255, square only"},
    {"harmonic", 5, u8, 1, false, false, "harmonic depth"},
    {"vibrato_depth", 6, u8, 1, false, false},
    {"vibrato_rate", 7, u8, 1, false, false, "1/16 Hz"},
    {"spare8", 8, bytes, 2, false, true},
    {"damping_slope", 10, u8, 1, false, false},
    {"damping_note", 11, u8, 1, false, false, "semitones"},
    {"mix_mode", 12, u8, 1, false, false, "combine operator", 0, kLastOperator},
    {"fine_tune", 13, s8, 1, false, false, "1/10 semitone"},
    {"main_phase", 14, f64, 8, true, false, "radians"},
    {"vibrato_phase", 22, f64, 8, true, false, "radians"},
};

constexpr uint32_t amplitude = offset_of(kFields, "amplitude");
constexpr uint32_t waveform = offset_of(kFields, "waveform");
constexpr uint32_t shape = offset_of(kFields, "shape");
constexpr uint32_t offset = offset_of(kFields, "offset");
constexpr uint32_t harmonic = offset_of(kFields, "harmonic");
constexpr uint32_t vibrato_depth = offset_of(kFields, "vibrato_depth");
constexpr uint32_t vibrato_rate = offset_of(kFields, "vibrato_rate");
constexpr uint32_t spare8 = offset_of(kFields, "spare8");
constexpr uint32_t damping_slope = offset_of(kFields, "damping_slope");
constexpr uint32_t damping_note = offset_of(kFields, "damping_note");
constexpr uint32_t mix_mode = offset_of(kFields, "mix_mode");
constexpr uint32_t fine_tune = offset_of(kFields, "fine_tune");
constexpr uint32_t main_phase = offset_of(kFields, "main_phase");
constexpr uint32_t vibrato_phase = offset_of(kFields, "vibrato_phase");

// Idle without a playing pattern; the live test before the children run;
// always the track's own buffer (its first tick's worth; for track 31 the
// start of the song buffer).
inline constexpr Opening kOpening = {.idle_without_pattern = true,
                                     .live_test = LiveTest::before_children,
                                     .frames = Frames::track_buffer};
inline constexpr KindInfo kKind = {kOscillator, "oscillator", 3, fields_end(kFields)};

}  // namespace oscillator_rec

// The parameters the slots drive. The frequency's base is B plus the
// vibrato, computed per frame; the note curve (slot 32) is read with base 0.
namespace oscillator_param {
using oscillator_rec::kFields;
constexpr ParamInfo amplitude = param_of(kFields, "amplitude", 0, 255.0f);
constexpr ParamInfo shape = param_of(kFields, "shape", 2, 1.0f);
constexpr ParamInfo offset = param_of(kFields, "offset", 3, 255.0f);
constexpr ParamInfo harmonic = param_of(kFields, "harmonic", 4, 1.0f);
constexpr ParamInfo vibrato_depth = param_of(kFields, "vibrato_depth", 5, 1.0f);
constexpr ParamInfo vibrato_rate = param_of(kFields, "vibrato_rate", 6, 16.0f);
constexpr ParamInfo frequency = computed_param("frequency", 7, 1.0f);
constexpr ParamInfo fine_tune = param_of(kFields, "fine_tune", 11, 1.0f);
inline constexpr ParamInfo kAll[] = {amplitude, shape, offset, harmonic, vibrato_depth,
                                     vibrato_rate, frequency, fine_tune};
// The pattern's note curve, read like a parameter with base 0.
constexpr ParamInfo note = computed_param("note", 32, 1.0f);
}  // namespace oscillator_param

}  // namespace fx
