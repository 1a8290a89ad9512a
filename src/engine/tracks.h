// Bounds of the per-track tables as seen by the records of the current track.
#pragma once

#include "arith/isa.h"

#include <cstdint>

namespace fx {
FX_ISA_BEGIN


// True when the current track owns an entry in the per-track tables and a
// buffer it may work on: tracks 0..30, and track 31 only as the master chain
// (after the mixer). Tracks numbered 31 before the mixer, or 32 and later,
// have no buffer of their own: their patterns, envelopes and devices do
// nothing.
bool track_in_table(const Engine& e);

// True when tick t has a slice inside the song buffer.
bool tick_in_song(int32_t t);

// A later part of a track's tick starts as the track record left the first,
// every slot off (the walk puts back the rest: no pattern seen yet, and the
// tempo and current pattern the track found).
void resume_track(Engine& e);

FX_ISA_END
}  // namespace fx
