#include "stream/records.h"

namespace fx {

const KindInfo* find_kind(uint8_t opcode) {
  for (const KindInfo& k : kKinds)
    if (k.opcode == opcode) return &k;
  return nullptr;
}

uint32_t kind_record_length(uint8_t opcode) {
  if (opcode == kTerminator) return 0;
  if (opcode > 53) return 0;
  const KindInfo* k = find_kind(opcode);
  return (k ? k->field_length : 0) + kRecordTail;
}

namespace {

using T = FieldType;
constexpr bool S = true;   // run-time state
constexpr bool X = true;   // spare

constexpr FieldInfo kHeaderFields[] = {
    {"length", header_rec::length, T::s32, 4, false, false},
    {"reserved", header_rec::reserved, T::bytes, 27, false, X},
};
constexpr FieldInfo kTempoFields[] = {
    {"tempo", tempo_rec::tempo, T::s16, 2, false, false},
};
constexpr FieldInfo kTrackFields[] = {
    {"name", track_rec::name, T::text, track_rec::name_size, false, false},
    {"volume", track_rec::volume, T::u8, 1, false, false},
    {"pan", track_rec::pan, T::s8, 1, false, false},
    {"spare35", track_rec::spare35, T::u8, 1, false, X},
    {"mute", track_rec::mute, T::u8, 1, false, false},
    {"solo", track_rec::solo, T::u8, 1, false, false},
    {"spare38", track_rec::spare38, T::bytes, 2, false, X},
};
constexpr FieldInfo kPatternFields[] = {
    {"start_frame", pattern_rec::start_frame, T::s32, 4, false, false},
    {"rows", pattern_rec::rows, T::s16, 2, false, false},
    {"repeats", pattern_rec::repeats, T::s16, 2, false, false},
    {"spare9", pattern_rec::spare9, T::u8, 1, false, X},
    {"rows_per_beat", pattern_rec::rows_per_beat, T::s8, 1, false, false},
    {"swing", pattern_rec::swing, T::s8, 1, false, false},
    {"spare12", pattern_rec::spare12, T::u8, 1, false, X},
};
constexpr FieldInfo kRowFields[] = {
    {"note", row_rec::note, T::u8, 1, false, false},
    {"legato", row_rec::legato, T::u8, 1, false, false},
    {"gate_cut", row_rec::gate_cut, T::u8, 1, false, false},
    {"channel", row_rec::channel, T::u8, 1, false, false},
    {"param1", row_rec::param1 + 0, T::u8, 1, false, false},
    {"param2", row_rec::param1 + 1, T::u8, 1, false, false},
    {"param3", row_rec::param1 + 2, T::u8, 1, false, false},
    {"param4", row_rec::param1 + 3, T::u8, 1, false, false},
};
constexpr FieldInfo kEnvelopeFields[] = {
    {"time", envelope_rec::time, T::s32, 4, false, false},
    {"value", envelope_rec::value, T::s16, 2, false, false},
    {"channel", envelope_rec::channel, T::u8, 1, false, false},
    {"merge_op", envelope_rec::merge_op, T::u8, 1, false, false},
    {"target", envelope_rec::target, T::u8, 1, false, false},
    {"read_op", envelope_rec::read_op, T::u8, 1, false, false},
    {"lower", envelope_rec::lower, T::s16, 2, false, false},
    {"upper", envelope_rec::upper, T::s16, 2, false, false},
    {"note_relative", envelope_rec::note_relative, T::u8, 1, false, false},
    {"loop", envelope_rec::loop, T::u8, 1, false, false},
    {"loop_start", envelope_rec::loop_start, T::u8, 1, false, false},
    {"loop_end", envelope_rec::loop_end, T::u8, 1, false, false},
    {"smoothing", envelope_rec::smoothing, T::f32, 4, S, false},
};
constexpr FieldInfo kPointFields[] = {
    {"time", point_rec::time, T::s32, 4, false, false},
    {"value", point_rec::value, T::s16, 2, false, false},
};
constexpr FieldInfo kOscillatorFields[] = {
    {"amplitude", oscillator_rec::amplitude, T::u8, 1, false, false},
    {"waveform", oscillator_rec::waveform, T::u8, 1, false, false},
    {"shape", oscillator_rec::shape, T::u8, 1, false, false},
    {"offset", oscillator_rec::offset, T::s8, 1, false, false},
    {"harmonic", oscillator_rec::harmonic, T::u8, 1, false, false},
    {"vibrato_depth", oscillator_rec::vibrato_depth, T::u8, 1, false, false},
    {"vibrato_rate", oscillator_rec::vibrato_rate, T::u8, 1, false, false},
    {"spare8", oscillator_rec::spare8, T::bytes, 2, false, X},
    {"damping_slope", oscillator_rec::damping_slope, T::u8, 1, false, false},
    {"damping_note", oscillator_rec::damping_note, T::u8, 1, false, false},
    {"mix_mode", oscillator_rec::mix_mode, T::u8, 1, false, false},
    {"fine_tune", oscillator_rec::fine_tune, T::s8, 1, false, false},
    {"main_phase", oscillator_rec::main_phase, T::f64, 8, S, false},
    {"vibrato_phase", oscillator_rec::vibrato_phase, T::f64, 8, S, false},
};
constexpr FieldInfo kMixerFields[] = {
    {"master_gain", mixer_rec::master_gain, T::s8, 1, false, false},
};
constexpr FieldInfo kKind19Fields[] = {
    {"flag", kind19_rec::flag, T::u8, 1, false, false},
    {"a", kind19_rec::a, T::s32, 4, false, false},
    {"b", kind19_rec::b, T::s32, 4, false, false},
};
constexpr FieldInfo kDistortionFields[] = {
    {"drive", distortion_rec::drive, T::u8, 1, false, false},
    {"bias", distortion_rec::bias, T::u8, 1, false, false},
    {"exponent", distortion_rec::exponent, T::s16, 2, false, false},
    {"level", distortion_rec::level, T::u8, 1, false, false},
    {"blend", distortion_rec::blend, T::u8, 1, false, false},
    {"bypass", distortion_rec::bypass, T::u8, 1, false, false},
};
constexpr FieldInfo kChorusFields[] = {
    {"voices", chorus_rec::voices, T::u8, 1, false, false},
    {"depth", chorus_rec::depth, T::u16, 2, false, false},
    {"gain", chorus_rec::gain, T::s8, 1, false, false},
    {"bypass", chorus_rec::bypass, T::u8, 1, false, false},
    {"history_left", chorus_rec::history_left, T::bytes, 1470, S, false},
    {"history_right", chorus_rec::history_right, T::bytes, 1470, S, false},
};
constexpr FieldInfo kWaveshaperFields[] = {
    {"mode", waveshaper_rec::mode, T::u8, 1, false, false},
    {"pregain", waveshaper_rec::pregain, T::u16, 2, false, false},
    {"gain", waveshaper_rec::gain, T::u8, 1, false, false},
    {"bypass", waveshaper_rec::bypass, T::u8, 1, false, false},
};
constexpr FieldInfo kFilterFields[] = {
    {"mode", filter_rec::mode, T::u8, 1, false, false},
    {"frequency", filter_rec::frequency, T::s16, 2, false, false},
    {"gain", filter_rec::gain, T::s16, 2, false, false},
    {"bandwidth", filter_rec::bandwidth, T::s16, 2, false, false},
    {"drive", filter_rec::drive, T::s8, 1, false, false},
    {"curve", filter_rec::curve, T::u8, 1, false, false},
    {"bypass", filter_rec::bypass, T::u8, 1, false, false},
    {"dry", filter_rec::dry, T::u8, 1, false, false},
    {"left_y2", filter_rec::left_y2, T::s16, 2, S, false},
    {"left_y1", filter_rec::left_y1, T::s16, 2, S, false},
    {"spare16", filter_rec::spare16, T::bytes, 2, false, X},
    {"right_y2", filter_rec::right_y2, T::s16, 2, S, false},
    {"right_y1", filter_rec::right_y1, T::s16, 2, S, false},
    {"spare22", filter_rec::spare22, T::bytes, 2, false, X},
    {"left_x1", filter_rec::left_x1, T::f32, 4, S, false},
    {"left_x2", filter_rec::left_x2, T::f32, 4, S, false},
    {"spare32", filter_rec::spare32, T::bytes, 4, false, X},
    {"right_x1", filter_rec::right_x1, T::f32, 4, S, false},
    {"right_x2", filter_rec::right_x2, T::f32, 4, S, false},
    {"spare44", filter_rec::spare44, T::bytes, 4, false, X},
};
constexpr FieldInfo kDelayFields[] = {
    {"time", delay_rec::time, T::u16, 2, false, false},
    {"sync_rows", delay_rec::sync_rows, T::u16, 2, false, false},
    {"feedback", delay_rec::feedback, T::s8, 1, false, false},
    {"jitter", delay_rec::jitter, T::u16, 2, false, false},
    {"mod_depth", delay_rec::mod_depth, T::u16, 2, false, false},
    {"mod_rate", delay_rec::mod_rate, T::u16, 2, false, false},
    {"stereo", delay_rec::stereo, T::u16, 2, false, false},
    {"bypass", delay_rec::bypass, T::u8, 1, false, false},
    {"line_left", delay_rec::line_left, T::bytes, delay_rec::line_frames * 4, S, false},
    {"line_right", delay_rec::line_right, T::bytes, delay_rec::line_frames * 4, S, false},
    {"write_pos", delay_rec::write_pos, T::s32, 4, S, false},
    {"mod_counter", delay_rec::mod_counter, T::f64, 8, S, false},
};
constexpr FieldInfo kModulationFields[] = {
    {"source_type", modulation_rec::source_type, T::u8, 1, false, false},
    {"source_index", modulation_rec::source_index, T::u8, 1, false, false},
    {"target", modulation_rec::target, T::u8, 1, false, false},
    {"read_op", modulation_rec::read_op, T::u8, 1, false, false},
    {"amount", modulation_rec::amount, T::s16, 2, false, false},
    {"offset", modulation_rec::offset, T::s16, 2, false, false},
};

}  // namespace

std::span<const FieldInfo> fields_of(uint8_t opcode) {
  switch (opcode) {
    case kHeader: return kHeaderFields;
    case kTempo: return kTempoFields;
    case kTrack: return kTrackFields;
    case kPattern: return kPatternFields;
    case kRow: return kRowFields;
    case kEnvelope: return kEnvelopeFields;
    case kPoint: return kPointFields;
    case kOscillator: return kOscillatorFields;
    case kMixer: return kMixerFields;
    case kKind19: return kKind19Fields;
    case kDistortion: return kDistortionFields;
    case kChorus: return kChorusFields;
    case kWaveshaper: return kWaveshaperFields;
    case kFilter: return kFilterFields;
    case kDelay: return kDelayFields;
    case kModulation: return kModulationFields;
    default: return {};
  }
}

}  // namespace fx
