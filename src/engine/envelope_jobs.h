// Envelopes whose smoothing and merge wait for the next record that is not
// an envelope. The smoothing of each envelope is one long chain of dependent
// steps; a device's envelopes are independent of one another, so running
// their chains side by side hides each one's latency behind the others'.
// The curve values are taken when the envelope runs (the slot's table is
// overwritten by the next envelope on the same slot); only the smoothing and
// the merge wait, and the merges keep stream order.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>

#include "engine/slots.h"

namespace fx {

struct EnvelopeJob {
  uint8_t* record;  // holds the smoothing state
  float* values;    // the target slot's values
  uint8_t merge_op;
  bool dense;       // drives every frame (frames unused)
  // The curve is steady over the tick at a value the smoothing state has
  // already reached: every smoothed value is that state (curve unused).
  bool steady;
  float steady_state;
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
  const uint8_t* record;  // null: not to be taken
  int8_t track;           // whose note data it was evaluated over
  uint32_t version;       // and that data's version
  uint32_t start_state;  // bits of the smoothing state the chain began from
  uint32_t base;         // bits of the tick's first curve time
  int32_t points;
  float time[kMaxPoints];
  float value[kMaxPoints];
  int32_t loop_start, loop_end;
  uint8_t note_relative, loop, channel;
  bool dense;
  bool steady;  // as EnvelopeJob::steady, with the state start_state
  int count;
  float final_state;
  int16_t frames[kFrames];
  // By driven frame; room for whole groups of eight frames.
  static constexpr int kRoom = (kFrames + 7) / 8 * 8;
  float smoothed[kRoom];
};

// A track's note data as its playing pattern last built it.
struct AheadTrack {
  static constexpr int kMaxNotes = 256;
  bool valid = false;
  uint32_t version = 0;  // counts the rewrites of the data below
  int32_t tick = 0;      // of the walk that built it
  size_t devices = 0;   // the first record after the pattern's children
  int32_t pattern_start = 0;
  uint64_t length = 0;  // bits of the pattern length
  int32_t note_count = 0;
  Breakpoint notes[kMaxNotes];
  // The channel array of the tick: as built, or as foreseen from the data
  // above for a track that has not played yet in the walk.
  float channels[kFrames] = {};
  // Where the envelopes of its devices lie (found with the data above).
  static constexpr int kMaxEnvelopes = 32;
  int envelope_count = 0;
  bool channel_filters = false;  // some of them drive one channel only
  size_t envelopes[kMaxEnvelopes];
};

// The envelopes of the tracks' devices, smoothed side by side as soon as
// their note data for the tick is known. One device rarely has more than a
// chain or two, a track a handful; chains that run together hide one
// another's latency. When the first track plays in a walk, the later tracks
// are taken too, over the note data their patterns built in the walk before
// (a pattern builds the same events every tick it plays); a track whose
// pattern then builds other data is evaluated again when it plays.
struct EnvelopesAhead {
  static constexpr int kMax = 64;
  static constexpr int kMaxNotes = AheadTrack::kMaxNotes;
  static constexpr int kTracks = 32;  // tick buffer table entries
  bool enabled = true;  // off only to compare with the evaluation in place
  // Off while tracks render on several threads: the later tracks' records
  // then belong to other threads.
  bool later_tracks = true;
  int count = 0;
  int32_t walk_tick = INT32_MIN;  // the walk of the last playing pattern
  int32_t walk_track = -1;        // and its track
  AheadTrack tracks[kTracks];
  EnvelopeAhead entries[kMax];
  float spare[8][EnvelopeAhead::kRoom];  // lanes without a chain
  // The driven frames of the channels met while evaluating one track.
  static constexpr int kKnownChannels = 4;
  uint8_t known_channel[kKnownChannels];
  int known_count[kKnownChannels];
  int16_t known_frames[kKnownChannels][kFrames];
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
FX_ISA_BEGIN
// Smooths and merges every waiting envelope, in stream order.
void flush_envelopes(Engine& e);
// Evaluates and smooths ahead the envelopes of the device records from `pos`
// on, up to the end of the track. Called by a pattern that plays, once the
// note data is built.
void envelopes_ahead(Engine& e, size_t pos);
FX_ISA_END

}  // namespace fx
