// Envelope, as defined: the breakpoint curve at each frame's song time (or,
// note-relative, at the time since the last note that retriggers it, with the
// sustain loop), passed through a one-pole smoother whose state lives in the
// record, and merged into the target slot. Frame by frame, each frame's time
// looked up from the start of the tables.
#include <algorithm>

#include "kinds/definitions.h"
#include "kinds/common/curve.h"
#include "kinds/envelope/load.h"
#include "arith/shared.h"

namespace fx {

namespace {

// The curve time of song time t for a note-relative envelope: the time t
// takes within the pattern's repetition, counted from the last retriggering
// note at or before it, then folded into the sustain loop while no release
// has come since that note.
float note_time(const Engine& e, const Slot& s, float t) {
  const Breakpoint* ev = e.slots[kNoteSlot].points;
  const int32_t n = std::clamp<int32_t>(e.slots[kNoteSlot].count, 0, kBreakpointCount);
  const double length = e.current_length;
  const float tw = floor_modf(t, float(length));
  int32_t last_on = -1, last_off = 0;
  for (int32_t i = 0; i < n && tw >= ev[i].time; ++i) {
    if (ev[i].retrigger) last_on = i;
    if (ev[i].release) last_off = i;
  }
  float te = 0.0f;
  if (last_on >= 0) {
    te = ev[last_on].time;
  } else {
    // Before the first retriggering note of the repetition: the table's last
    // one, a pattern length earlier; with none at all, the repetition start.
    for (int32_t i = 0; i < n; ++i)
      if (ev[i].retrigger) last_on = i;
    if (last_on >= 0) te = float(double(ev[last_on].time) - length);
    else last_on = 0;
  }
  const float x = tw - te;
  return s.loop ? sustain_loop_time(s, ev, last_on, last_off, te, tw, x) : x;
}

// The slot's table at curve time x: held before the first breakpoint and
// after the last, linear between.
float curve_value(const Slot& s, float x) {
  const int32_t n = std::max<int32_t>(std::clamp<int32_t>(s.count, 0, kBreakpointCount), 1);
  const int32_t c = breakpoint_search_linear(s.points, n, x);
  if (s.points[0].time > x) return s.points[0].value;
  if (c + 1 >= n) return s.points[c].value;
  const Breakpoint& p0 = s.points[c];
  const Breakpoint& p1 = s.points[c + 1];
  return lerp(p0.value, p1.value, (x - p0.time) / (p1.time - p0.time));
}

}  // namespace

void define_envelope(Engine& e) {
  uint8_t* r = e.stream.data + e.cursor;
  Slot* target = open_envelope(e);
  if (!target || e.current_pattern == kNoPattern) return;
  Slot& s = *target;
  const float base = curve_base(e, s.note_relative);
  const uint8_t channel = r[envelope_rec::channel];
  const float* channels = e.slots[kChannelSlot].values;
  float state = load<float>(r + envelope_rec::smoothing);
  for (int n = e.part_begin; n < e.part_end; ++n) {
    // A channel filter drives only the frames whose note carries it.
    if (channel != 0 && channel != uint8_t(uint32_t(trunc_i32(channels[n])))) continue;
    const float t = float(n) + base;
    const float x = s.note_relative ? note_time(e, s, t) : t;
    state = lerp(state, curve_value(s, x), 0.01f);
    s.values[n] = combine(s.merge_op, s.values[n], state);
  }
  store<float>(r + envelope_rec::smoothing, state);
}

}  // namespace fx
