#include "stream/records.h"

namespace fx {

const KindInfo* find_kind(uint8_t opcode) {
  for (const KindInfo& k : kKinds)
    if (k.opcode == opcode) return &k;
  return nullptr;
}

uint32_t kind_record_length(uint8_t opcode) {
  // The terminator has an entry in kKinds, so without this test it would be given the tail and
  // come out as 8 instead of 0.
  if (opcode == kTerminator) return 0;
  if (opcode > 53) return 0;
  const KindInfo* k = find_kind(opcode);
  // The tempo's last field ends at byte 3, so its record is 3 + 8 = 11 bytes; opcode 4 has no
  // entry and gets 0 + 8 = 8.
  return (k ? k->field_length : 0) + kRecordTail;
}

size_t steady_resume_point(std::span<const uint8_t> s) {
  size_t resume = 0;
  for (size_t pos = 0; pos < s.size();) {
    const uint8_t op = s[pos];
    const uint32_t len = kind_record_length(op);
    if (op == kTerminator || op == kEndMarker || len == 0 || pos + len > s.size()) break;
    if (op == kStartMarker) resume = pos;
    pos += len;
  }
  return resume;
}

std::span<const FieldInfo> fields_of(uint8_t opcode) {
  switch (opcode) {
    case kHeader: return header_rec::kFields;
    case kTempo: return tempo_rec::kFields;
    case kTrack: return track_rec::kFields;
    case kPattern: return pattern_rec::kFields;
    case kRow: return row_rec::kFields;
    case kEnvelope: return envelope_rec::kFields;
    case kPoint: return point_rec::kFields;
    case kOscillator: return oscillator_rec::kFields;
    case kMixer: return mixer_rec::kFields;
    case kKind19: return kind19_rec::kFields;
    case kDistortion: return distortion_rec::kFields;
    case kChorus: return chorus_rec::kFields;
    case kWaveshaper: return waveshaper_rec::kFields;
    case kFilter: return filter_rec::kFields;
    case kDelay: return delay_rec::kFields;
    case kModulation: return modulation_rec::kFields;
    default: return {};
  }
}

}  // namespace fx

namespace fx {

std::span<const ParamInfo> params_of(uint8_t opcode) {
  switch (opcode) {
    case kOscillator: return oscillator_param::kAll;
    case kFilter: return filter_param::kAll;
    case kDelay: return delay_param::kAll;
    case kChorus: return chorus_param::kAll;
    case kDistortion: return distortion_param::kAll;
    case kWaveshaper: return waveshaper_param::kAll;
    default: return {};
  }
}

}  // namespace fx
