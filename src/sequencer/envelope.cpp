// Envelope records: a breakpoint curve in song time or note-relative time,
// loaded into its target slot, smoothed by a one-pole filter whose state
// lives in the record, and merged into the slot values.
#include "sequencer/curve.h"
#include "sequencer/shared.h"
#include "sequencer/tracks.h"
#include "stream/engine.h"

namespace fx {

void handle_envelope(Engine& e) {
  const size_t self = e.cursor;
  uint8_t* r = e.stream.data + self;
  if (!track_in_table(e) || !e.live[e.current_track]) return;

  // Only the parameter slots take envelopes; the note slots belong to the
  // pattern.
  const uint8_t target = r[envelope_rec::target];
  if (target >= kParamSlots) return;
  Slot& s = e.slots[target];
  s.read_op = combine_index(r[envelope_rec::read_op]);
  s.active = 1;
  s.merge_op = combine_index(r[envelope_rec::merge_op]);
  s.loop = r[envelope_rec::loop];
  s.note_relative = r[envelope_rec::note_relative];
  s.points[0].time = float(load<int32_t>(r + envelope_rec::time));
  s.points[0].value = float(load<int16_t>(r + envelope_rec::value));
  s.loop_start = r[envelope_rec::loop_start];
  s.loop_end = r[envelope_rec::loop_end];

  // Points beyond the slot's table are left out.
  int32_t n = 1;
  for (size_t pos = next_record(e, self); opcode_at(e, pos) == kPoint;
       pos = next_record(e, pos)) {
    if (n >= kBreakpointCount) break;
    const uint8_t* pt = e.stream.data + pos;
    s.points[n].time = float(load<int32_t>(pt + point_rec::time));
    s.points[n].value = float(load<int16_t>(pt + point_rec::value));
    ++n;
  }
  s.count = n;

  if (e.current_pattern == kNoPattern) return;

  const int32_t pattern_start =
      load<int32_t>(e.stream.data + e.current_pattern + pattern_rec::start_frame);
  const float base = float(wrap_sub(wrap_mul(e.tick, kFrames),
                                    wrap_mul(int32_t(r[envelope_rec::note_relative]),
                                             pattern_start)));
  const uint8_t channel = r[envelope_rec::channel];
  const float* channels = e.slots[kChannelSlot].values;
  float state = load<float>(r + envelope_rec::smoothing);
  SlotCurve curve(e, target);
  bool moved = false;
  for (int j = 0; j < kFrames; ++j) {
    if (channel != 0 && channel != uint8_t(uint32_t(trunc_i32(channels[j])))) continue;
    const float v = curve.at(float(j) + base);
    state = lerp(state, v, 0.01f);
    s.values[j] = combine(s.merge_op, s.values[j], state);
    moved = true;
  }
  if (moved) store<float>(r + envelope_rec::smoothing, state);
}

}  // namespace fx
