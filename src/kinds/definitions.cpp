#include "kinds/definitions.h"

namespace fx {

void use_definitions(Engine& e) {
  e.registry[kOscillator].handler = define_oscillator;
  e.registry[kFilter].handler = define_filter;
  e.registry[kDelay].handler = define_delay;
  e.registry[kChorus].handler = define_chorus;
  e.registry[kDistortion].handler = define_distortion;
  e.registry[kWaveshaper].handler = define_waveshaper;
  e.registry[kEnvelope].handler = define_envelope;
  e.registry[kEnvelope].defers = false;
  e.envelope_jobs.ahead.enabled = false;
  e.registry[kMixer].handler = define_mixer;
  e.registry[kModulation].handler = define_modulation;
  e.registry[kPattern].handler = define_pattern;
}

}  // namespace fx
