// Envelopes whose smoothing and merge wait for the next record that is not
// an envelope. The smoothing of each envelope is one long chain of dependent
// steps; a device's envelopes are independent of one another, so running
// their chains side by side hides each one's latency behind the others'.
// The curve values are taken when the envelope runs (the slot's table is
// overwritten by the next envelope on the same slot); only the smoothing and
// the merge wait, and the merges keep stream order.
#pragma once

#include <cstdint>
#include <memory>

#include "sequencer/slots.h"

namespace fx {

struct EnvelopeJob {
  uint8_t* record;  // holds the smoothing state
  float* values;    // the target slot's values
  uint8_t merge_op;
  bool dense;       // drives every frame (frames unused)
  // The curve holds one value over the tick that the smoothing state has
  // already settled on: every smoothed value is that state (curve unused).
  bool settled;
  float settled_state;
  // Smoothed ahead of time (see EnvelopesAhead): the smoothed values by
  // driven frame, and the state they end on (curve unused).
  const float* smoothed;
  float final_state;
  int count;
  int16_t frames[kFrames];
  float curve[kFrames];  // by frame; smoothed in place
};

// One envelope evaluated and smoothed before its device runs, with what the
// result depends on besides the stream's records and the track's note data.
struct EnvelopeAhead {
  static constexpr int kMaxPoints = 32;
  const uint8_t* record;
  uint32_t start_state;  // bits of the smoothing state the chain began from
  uint32_t base;         // bits of the tick's first curve time
  int32_t points;
  float time[kMaxPoints];
  float value[kMaxPoints];
  int32_t loop_start, loop_end;
  uint8_t note_relative, loop, channel;
  bool dense;
  bool settled;  // as EnvelopeJob::settled, with the state start_state
  int count;
  float final_state;
  int16_t frames[kFrames];
  float smoothed[kFrames];  // by driven frame
};

// The envelopes of a track's devices, smoothed side by side as soon as the
// track's note data for the tick is known (its playing pattern has run).
// One device rarely has more than a chain or two; a track has several, and
// chains that run together hide one another's latency.
struct EnvelopesAhead {
  static constexpr int kMax = 16;
  static constexpr int kMaxNotes = 256;
  bool enabled = true;  // off only to compare with the evaluation in place
  int count = 0;
  uint64_t length;  // bits of the pattern length
  int32_t note_count;
  Breakpoint notes[kMaxNotes];
  float channels[kFrames];
  EnvelopeAhead entries[kMax];
  // The breakpoints of the envelope being evaluated ahead (the real slot
  // must keep what the stream has written so far).
  std::unique_ptr<Slot> scratch = std::make_unique<Slot>();
};

struct EnvelopeJobs {
  static constexpr int kMax = 8;
  EnvelopeJob jobs[kMax];
  int pending = 0;
  bool deferring = false;  // set while a child dispatcher runs envelopes
  EnvelopesAhead ahead;
};

struct Engine;
// Smooths and merges every waiting envelope, in stream order.
void flush_envelopes(Engine& e);
// Evaluates and smooths ahead the envelopes of the device records from `pos`
// on, up to the end of the track. Called by a pattern that plays, once the
// note data is built.
void envelopes_ahead(Engine& e, size_t pos);

}  // namespace fx
