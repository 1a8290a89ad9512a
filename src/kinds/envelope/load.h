// What an envelope record puts in its slot when it runs (its operators, loop
// fields and breakpoints) and the time its curve starts from. Shared by the
// fast path, the look-ahead and the definition.
#pragma once

#include "arith/isa.h"

#include <cstddef>
#include <cstdint>

#include "arith/shared.h"
#include "engine/tracks.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

// The envelope record at pos's curve into slot s: its loop fields and its
// breakpoints (its own and its point records'), at most `limit` of them.
// *more (if given) tells whether point records were left out. Returns the
// number of breakpoints.
//
// A sustain loop needs both of its points among the envelope's own: a loop
// point beyond them would read whatever breakpoint an earlier envelope (of
// any track, at any time) left in the slot, so the loop is off and the curve
// plays straight through.
inline int32_t load_curve(const Engine& e, size_t pos, Slot& s, int32_t limit, bool* more) {
  const uint8_t* r = e.stream.data + pos;
  s.note_relative = r[envelope_rec::note_relative];
  s.points[0].time = float(load<int32_t>(r + envelope_rec::time));
  s.points[0].value = float(load<int16_t>(r + envelope_rec::value));
  s.loop_start = r[envelope_rec::loop_start];
  s.loop_end = r[envelope_rec::loop_end];
  int32_t n = 1;
  size_t q = next_record(e, pos);
  for (; opcode_at(e, q) == kPoint && n < limit; q = next_record(e, q)) {
    const uint8_t* pt = e.stream.data + q;
    s.points[n].time = float(load<int32_t>(pt + point_rec::time));
    s.points[n].value = float(load<int16_t>(pt + point_rec::value));
    ++n;
  }
  if (more) *more = opcode_at(e, q) == kPoint;
  s.count = n;
  s.loop = s.loop_start < n && s.loop_end < n ? r[envelope_rec::loop] : 0;
  return n;
}

// The song time of the tick's first frame, counted from the pattern's start
// for a note-relative envelope.
inline float curve_base(int32_t tick, uint8_t note_relative, int32_t pattern_start) {
  return float(wrap_sub(wrap_mul(tick, kFrames), wrap_mul(int32_t(note_relative), pattern_start)));
}

// The same for the tick of the current pattern (the pattern under way).
inline float curve_base(const Engine& e, uint8_t note_relative) {
  const int32_t pattern_start =
      load<int32_t>(e.stream.data + e.current_pattern + pattern_rec::start_frame);
  return curve_base(e.tick, note_relative, pattern_start);
}

// The opening of an envelope's tick, the same for the fast path and the
// definition: on a live track, the target slot takes the record's operators
// and curve (points beyond the slot's table are left out), whether or not a
// pattern plays. Returns the slot, or null when the envelope does nothing:
// a track that is not live, or a target outside the parameter slots (the
// note slots belong to the pattern).
inline Slot* open_envelope(Engine& e) {
  const uint8_t* r = e.stream.data + e.cursor;
  if (!track_in_table(e) || !e.live[e.current_track]) return nullptr;
  const uint8_t target = r[envelope_rec::target];
  if (target >= kParamSlots) return nullptr;
  Slot& s = e.slots[target];
  s.read_op = combine_index(r[envelope_rec::read_op]);
  s.active = 1;
  s.merge_op = combine_index(r[envelope_rec::merge_op]);
  load_curve(e, e.cursor, s, kBreakpointCount, nullptr);
  return &s;
}

FX_ISA_END
}  // namespace fx
