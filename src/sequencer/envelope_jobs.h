// Envelopes whose smoothing and merge wait for the next record that is not
// an envelope. The smoothing of each envelope is one long chain of dependent
// steps; a device's envelopes are independent of one another, so running
// their chains side by side hides each one's latency behind the others'.
// The curve values are taken when the envelope runs (the slot's table is
// overwritten by the next envelope on the same slot); only the smoothing and
// the merge wait, and the merges keep stream order.
#pragma once

#include <cstdint>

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
  int count;
  int16_t frames[kFrames];
  float curve[kFrames];  // by frame; smoothed in place
};

struct EnvelopeJobs {
  static constexpr int kMax = 8;
  EnvelopeJob jobs[kMax];
  int pending = 0;
  bool deferring = false;  // set while a child dispatcher runs envelopes
};

struct Engine;
// Smooths and merges every waiting envelope, in stream order.
void flush_envelopes(Engine& e);

}  // namespace fx
