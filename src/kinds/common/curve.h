// Curve evaluation over a slot's breakpoint table: the note branch for the
// note curve (slot 32) and the general branch for the parameter slots
// (0..31), with the breakpoint search both share.
#pragma once

#include "arith/isa.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "arith/shared.h"
#include "arith/simd.h"
#include "engine/engine.h"

#include "engine/slots.h"

namespace fx {
FX_ISA_BEGIN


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
// The note events and pattern length that note-relative time reads.
struct NoteData {
  const Breakpoint* events;
  int32_t count;  // as the slot holds it
  double length;
};

// The channel array that the note events give the tick's frames at pattern
// times origin + j, as a playing pattern fills it.
void note_channels(const NoteData& notes, int32_t origin, float* out);

inline NoteData note_data(const Engine& e) {
  return {e.slots[kNoteSlot].points, e.slots[kNoteSlot].count, e.current_length};
}

class SlotCurve {
 public:
  SlotCurve(const Engine& e, int slot);
  // The same for a table that is not (yet) in the slot table, over given
  // note data.
  SlotCurve(const Slot& s, const NoteData& notes)
      : s_(s), ev_(notes.events), n_(std::clamp<int32_t>(notes.count, 0, kBreakpointCount)),
        length_(notes.length) {}
  float at(float t) { return value(time(t)); }
  // The song time t wrapped into the repetition, as time() takes it first.
  float wrapped(float t) const { return floor_modf(t, float(length_)); }
  // time(t) for a t whose wrapped time is already known.
  float time_wrapped(float t, float tw);
  // After a time_wrapped call with wrapped time tw0: for a note-relative
  // curve without a sustain loop, true with the te of that call and the time
  // of the next note event (infinity if none): every later call with a
  // wrapped time tw in [tw0, limit), in rising order, returns tw - te and
  // leaves the scan where it is, so such calls may be left out.
  bool note_run(float& te, float& limit) const;
  // The two halves of at: the curve time x of song time t (note-relative
  // time and the sustain loop), then the value of the table at x.
  float time(float t);
  float value(float x);

 private:
  const Slot& s_;
  const Breakpoint* ev_;  // note events
  int32_t n_;             // their count, clamped to the table
  double length_;         // pattern length
  // Scan of the note events for note-relative time: events before scan_ have
  // times not above scan_tw_; last_on_ and last_off_ are the last of them
  // with the retrigger and the release flag.
  int32_t scan_ = 0;
  float scan_tw_ = 0.0f;
  bool scanned_ = false;
  int32_t last_on_ = -1;
  int32_t last_off_ = 0;
  int32_t final_on_ = -2;  // last retriggering event of the table (-2: not looked up)
  float te_ = 0.0f;        // the note start of the last time_wrapped call
  SearchCursor search_;
};


// out[i] = floor_modf(t[i], y) for n times; eight at a time where the build
// has the vector unit (the vector floor and fused multiply-add are the same
// exact operations, lane by lane).
inline void floor_modf_n(const float* t, float y, float* out, int n) {
  int i = 0;
#if FX_SIMD
  const __m256 vy = _mm256_set1_ps(y);
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(t + i);
    const __m256 f =
        _mm256_round_ps(_mm256_div_ps(x, vy), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    _mm256_storeu_ps(out + i, _mm256_fnmadd_ps(f, vy, x));
  }
#endif
  for (; i < n; ++i) out[i] = floor_modf(t[i], y);
}

// floor_modf_n for times that do not fall (t[i] <= t[i + 1], no NaN): when
// the first and the last time give the same floor(t / y), every time between
// gives it too (the rounded quotient and floor both keep order), so each
// result is the one fused step with that floor, without a division. Returns
// false, writing nothing, when the ends differ or y is not a positive finite
// length.
inline bool floor_modf_rising(const float* t, float y, float* out, int n) {
  if (n <= 0 || !(y > 0.0f) || !std::isfinite(y)) return false;
  const float f = float(std::floor(double(t[0] / y)));
  if (!std::isfinite(f) || float(std::floor(double(t[n - 1] / y))) != f) return false;
  for (int i = 0; i < n; ++i) out[i] = fmaf_exact(-f, y, t[i]);
  return true;
}

// ---- Inline bodies: called once per frame ----

inline int32_t curve_table_count(const Slot& s) {
  return std::clamp<int32_t>(s.count, 0, kBreakpointCount);
}

inline int32_t SearchCursor::find(const Breakpoint* p, int32_t count, float x) {
  count = std::clamp<int32_t>(count, 0, kBreakpointCount);
  if (!(valid && x >= last) || stop > count) stop = 0;
  while (stop < count && x > p[stop].time) ++stop;
  last = x;
  valid = true;
  return stop > 0 ? stop - 1 : 0;
}

inline CurveResult NoteCurve::at(float t) {
  const Slot& s = e_.slots[kNoteSlot];
  const int32_t n = curve_table_count(s);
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

inline bool SlotCurve::note_run(float& te, float& limit) const {
  if (!s_.note_relative || s_.loop || !scanned_) return false;
  te = te_;
  limit = scan_ < n_ ? ev_[scan_].time : std::numeric_limits<float>::infinity();
  return true;
}

inline float SlotCurve::time(float t) {
  return s_.note_relative ? time_wrapped(t, wrapped(t)) : t;
}

// The note-relative time x (tw - te, te the start of note last_on) of a
// curve with a sustain loop: after the note's release (last_off, if it came
// after the note) the time since the release, counted from where the loop
// stood; before it, folded into the loop once past its end.
inline float sustain_loop_time(const Slot& s, const Breakpoint* ev, int32_t last_on,
                               int32_t last_off, float te, float tw, float x) {
  const int32_t ls = std::clamp<int32_t>(s.loop_start, 0, kBreakpointCount - 1);
  const int32_t le = std::clamp<int32_t>(s.loop_end, 0, kBreakpointCount - 1);
  const float a = s.points[ls].time;
  const float b = s.points[le].time;
  const double d = double(b - a);
  const float tf = ev[last_off].time;
  if (last_off > last_on) {
    const float back = float(d - floor_mod(double((tf - te) - b), d));
    return ((tw - tf) + b) - back;
  }
  if (x >= b) return float(floor_mod(double(x) - double(b), d) + double(a));
  return x;
}

inline float SlotCurve::time_wrapped(float t, float tw) {
  const Slot& s = s_;
  float x = t;

  if (s.note_relative) {
    const Breakpoint* ev = ev_;
    const int32_t n = n_;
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
        te = float(double(ev[last_on].time) - length_);
      } else {
        // No note retriggers at all: time counts from the repetition start,
        // and any release seen so far (never event 0) leaves the loop.
        te = 0.0f;
        last_on = 0;
      }
    }
    x = tw - te;
    te_ = te;

    if (s.loop) x = sustain_loop_time(s, ev, last_on, last_off, te, tw, x);
  }
  return x;
}

inline float SlotCurve::value(float x) {
  const Slot& s = s_;
  const int32_t n = std::max<int32_t>(curve_table_count(s), 1);
  const int32_t c = search_.find(s.points, n, x);
  if (s.points[0].time > x) return s.points[0].value;
  if (c + 1 >= n) return s.points[c].value;
  const Breakpoint& p0 = s.points[c];
  const Breakpoint& p1 = s.points[c + 1];
  return lerp(p0.value, p1.value, (x - p0.time) / (p1.time - p0.time));
}

FX_ISA_END
}  // namespace fx
