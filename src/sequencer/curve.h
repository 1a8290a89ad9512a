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

// breakpoint_search for a run of times that mostly grow, as the frames of a
// tick do. While x does not fall, every breakpoint that the previous x had
// passed is passed again, so the scan goes on from where it stopped; a
// falling x (or a NaN) starts it from the beginning. The answer is exactly
// breakpoint_search's.
struct SearchCursor {
  int32_t find(const Breakpoint* points, int32_t count, float x);

  int32_t stop = 0;  // first index whose time is not less than the last x
  float last = 0.0f;
  bool valid = false;
};

// The note curve at time t (frames since the pattern start), wrapping at the
// current pattern length.
CurveResult evaluate_note_curve(const Engine& e, float t);

// The same for the frames of one tick: the search resumes from the previous
// frame's. The tables must not change between calls.
class NoteCurve {
 public:
  explicit NoteCurve(const Engine& e);
  CurveResult at(float t);

 private:
  const Engine& e_;
  SearchCursor search_;
};

// A parameter slot's curve at song time t: maps t into the current
// repetition, applies note-relative time and the sustain loop, and holds the
// ends of the table. Only the value is meaningful for these slots.
float evaluate_slot_curve(const Engine& e, int slot, float t);

// The same for the frames of one tick: the scan of the note events and the
// breakpoint search resume from the previous frame's. The slot and the note
// event table must not change between calls.
class SlotCurve {
 public:
  SlotCurve(const Engine& e, int slot);
  float at(float t);

 private:
  const Engine& e_;
  const Slot& s_;
  // Scan of the note events for note-relative time: events before scan_ have
  // times not above scan_tw_; last_on_ and last_off_ are the last of them
  // with the retrigger and the release flag.
  int32_t scan_ = 0;
  float scan_tw_ = 0.0f;
  bool scanned_ = false;
  int32_t last_on_ = -1;
  int32_t last_off_ = 0;
  int32_t final_on_ = -2;  // last retriggering event of the table (-2: not looked up)
  SearchCursor search_;
};

}  // namespace fx
