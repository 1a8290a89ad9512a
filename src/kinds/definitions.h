// The definition of every device and of each sequencing step with a fast
// path (the pattern, the envelope, the modulation record, the mixer): the
// plain frame-by-frame computation of its tick, with the library's math only
// (no vector code, no memo tables, no look-ahead). Each lives in its kind's
// folder beside the fast handler, which must give the same bits; a reference
// render routes every such kind here.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace fx {

void define_oscillator(Engine& e);
void define_filter(Engine& e);
void define_delay(Engine& e);
void define_chorus(Engine& e);
void define_distortion(Engine& e);
void define_waveshaper(Engine& e);
void define_envelope(Engine& e);
void define_mixer(Engine& e);
void define_modulation(Engine& e);
void define_pattern(Engine& e);

// The shaping curves computed as written, the library's functions called on
// every sample.
float define_shape(uint32_t mode, float x);

// Routes every device kind of e's registry and those sequencing steps to
// their definitions: envelopes then run one by one, merged at once, with
// nothing evaluated ahead.
void use_definitions(Engine& e);

}  // namespace fx
