#include "sequencer/curve.h"

#include <algorithm>

#include "sequencer/shared.h"
#include "stream/engine.h"

namespace fx {

namespace {

inline int32_t table_count(const Slot& s) {
  return std::clamp<int32_t>(s.count, 0, kBreakpointCount);
}

}  // namespace

int32_t breakpoint_search_linear(const Breakpoint* p, int32_t count, float x) {
  count = std::clamp<int32_t>(count, 0, kBreakpointCount);
  int32_t i = 0;
  while (i < count && x > p[i].time) ++i;
  return i > 0 ? i - 1 : 0;
}

int32_t breakpoint_search(const Breakpoint* p, int32_t count, float x) {
  count = std::clamp<int32_t>(count, 0, kBreakpointCount);
  int32_t i = 0;
  // Four at a time while a whole group lies inside the table; a group that
  // holds the answer stops on it and the plain loop below confirms it.
  while (i < count - 3) {
    if (!(x > p[i].time)) break;
    if (!(x > p[i + 1].time)) { i += 1; break; }
    if (!(x > p[i + 2].time)) { i += 2; break; }
    if (!(x > p[i + 3].time)) { i += 3; break; }
    i += 4;
  }
  while (i < count && x > p[i].time) ++i;
  return i > 0 ? i - 1 : 0;
}

int32_t SearchCursor::find(const Breakpoint* p, int32_t count, float x) {
  count = std::clamp<int32_t>(count, 0, kBreakpointCount);
  if (!(valid && x >= last) || stop > count) stop = 0;
  while (stop < count && x > p[stop].time) ++stop;
  last = x;
  valid = true;
  return stop > 0 ? stop - 1 : 0;
}

NoteCurve::NoteCurve(const Engine& e) : e_(e) {}

CurveResult NoteCurve::at(float t) {
  const Slot& s = e_.slots[kNoteSlot];
  const int32_t n = table_count(s);
  const float length = float(e_.current_length);
  const float x = floor_modf(t, length);
  const int32_t c = search_.find(s.points, n, x);
  int32_t next = floor_mod_int(c + 1, n);
  if (next < 0 || next >= kBreakpointCount) next = 0;
  const Breakpoint& a = s.points[c];
  const Breakpoint& b = s.points[next];
  const float t0 = a.time;
  float t1 = b.time;
  // The last event interpolates toward the first one of the next repetition.
  if (!(t0 < t1)) t1 = float(double(t1) + e_.current_length);
  CurveResult r;
  r.value = lerp(a.value, b.value, (x - t0) / (t1 - t0));
  for (int k = 0; k < 4; ++k) r.param[k] = a.param[k];
  r.channel = uint8_t(uint32_t(a.channel));
  return r;
}

CurveResult evaluate_note_curve(const Engine& e, float t) { return NoteCurve(e).at(t); }

SlotCurve::SlotCurve(const Engine& e, int slot) : e_(e), s_(e.slots[slot]) {}

float SlotCurve::at(float t) {
  const Slot& s = s_;
  float x = t;

  if (s.note_relative) {
    const float tw = floor_modf(t, float(e_.current_length));
    const Slot& notes = e_.slots[kNoteSlot];
    const Breakpoint* ev = notes.points;
    const int32_t n = table_count(notes);
    // The scan stops at the first event later than tw. Every event before
    // the previous stop lies at or before the previous tw, so for a tw that
    // did not fall the scan goes on from there.
    if (!(scanned_ && tw >= scan_tw_) || scan_ > n) {
      scan_ = 0;
      last_on_ = -1;
      last_off_ = 0;
    }
    for (; scan_ < n && tw >= ev[scan_].time; ++scan_) {
      if (ev[scan_].retrigger) last_on_ = scan_;
      if (ev[scan_].release) last_off_ = scan_;
    }
    scan_tw_ = tw;
    scanned_ = true;
    int32_t last_on = last_on_;
    const int32_t last_off = last_off_;
    float te;
    if (last_on >= 0) {
      te = ev[last_on].time;
    } else {
      // Before the first retriggering note of this repetition: the last one
      // of the table, one pattern length earlier. None was scanned, so that
      // is the table's last retriggering event.
      if (final_on_ == -2) {
        final_on_ = -1;
        for (int32_t i = 0; i < n; ++i)
          if (ev[i].retrigger) final_on_ = i;
      }
      last_on = final_on_;
      if (last_on >= 0) {
        te = float(double(ev[last_on].time) - e_.current_length);
      } else {
        // No note retriggers at all: time counts from the repetition start,
        // and any release seen so far (never event 0) leaves the loop.
        te = 0.0f;
        last_on = 0;
      }
    }
    x = tw - te;

    if (s.loop) {
      const int32_t ls = std::clamp<int32_t>(s.loop_start, 0, kBreakpointCount - 1);
      const int32_t le = std::clamp<int32_t>(s.loop_end, 0, kBreakpointCount - 1);
      const float a = s.points[ls].time;
      const float b = s.points[le].time;
      const double d = double(b - a);
      const float tf = ev[last_off].time;
      if (last_off > last_on) {
        const float back = float(d - floor_mod(double((tf - te) - b), d));
        x = ((tw - tf) + b) - back;
      } else if (x >= b) {
        x = float(floor_mod(double(x) - double(b), d) + double(a));
      }
    }
  }

  const int32_t n = std::max<int32_t>(table_count(s), 1);
  const int32_t c = search_.find(s.points, n, x);
  if (s.points[0].time > x) return s.points[0].value;
  if (c + 1 >= n) return s.points[c].value;
  const Breakpoint& p0 = s.points[c];
  const Breakpoint& p1 = s.points[c + 1];
  return lerp(p0.value, p1.value, (x - p0.time) / (p1.time - p0.time));
}

float evaluate_slot_curve(const Engine& e, int slot, float t) { return SlotCurve(e, slot).at(t); }

}  // namespace fx
