// Curve evaluation over a slot's breakpoint table: the note branch for the
// note curve (slot 32) and the general branch for the parameter slots
// (0..31), with the breakpoint search both share.
#pragma once

#include <cstdint>

#include "sequencer/slots.h"

namespace fx {

struct Engine;

struct CurveResult {
  float value;
  float param[4];
  uint8_t channel;
};

// c = max(idx - 1, 0) where idx is the first breakpoint whose time is not
// less than x (count if none). Tests four breakpoints per step; the result is
// the one of the plain scan. A NaN x gives 0. count is clamped to the table.
int32_t breakpoint_search(const Breakpoint* points, int32_t count, float x);

// The one-by-one scan, kept as the reference the unrolled search must match.
int32_t breakpoint_search_linear(const Breakpoint* points, int32_t count, float x);

// The note curve at time t (frames since the pattern start), wrapping at the
// current pattern length.
CurveResult evaluate_note_curve(const Engine& e, float t);

// A parameter slot's curve at song time t: maps t into the current
// repetition, applies note-relative time and the sustain loop, and holds the
// ends of the table. Only the value is meaningful for these slots.
float evaluate_slot_curve(const Engine& e, int slot, float t);

}  // namespace fx
