// Each variant's handler table: the kinds whose handlers are built once per
// variant. The empty kinds and the start marker have no arithmetic and are
// shared.
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

Handler isa_handler(unsigned char opcode) {
  switch (opcode) {
    case kStartMarker: return handle_start_marker;
    case kTempo: return handle_tempo;
    case kTrack: return handle_track;
    case kPattern: return handle_pattern;
    case kEnvelope: return handle_envelope;
    case kOscillator: return handle_oscillator;
    case kMixer: return handle_mixer;
    case kDistortion: return handle_distortion;
    case kChorus: return handle_chorus;
    case kWaveshaper: return handle_waveshaper;
    case kFilter: return handle_filter;
    case kDelay: return handle_delay;
    case kModulation: return handle_modulation;
    default: return handle_empty;
  }
}

FX_ISA_END
}  // namespace fx
