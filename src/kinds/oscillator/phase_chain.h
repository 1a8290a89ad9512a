// The oscillator's phase chains: phase += f * (2 pi / 44100) once per frame,
// one fused step each, in a closed form wherever that is exact.
#pragma once

#include "arith/isa.h"

namespace fx {
FX_ISA_BEGIN

constexpr double kPhaseStep = 0.00014247585730566893;  // 2*pi/44100

// Runs the chain phi <- fma(double(f[n]), kPhaseStep, phi) over frames
// [0, count), with phi restarting at 0.0 at frame reset_frame (none if it is
// outside [0, count)). out[n] is the phase frame n sees, before its step; the
// phase after the last frame is returned. Bit for bit the serial chain.
double phase_chain(double phi, const float* f, int count, int reset_frame, double* out);
// The same chain with out[n] the float of frame n's phase.
double phase_chain(double phi, const float* f, int count, int reset_frame, float* out);
// The same chain keeping only whether every frame's phase is finite.
double phase_chain_finite(double phi, const float* f, int count, int reset_frame, bool* finite);

FX_ISA_END
}  // namespace fx
