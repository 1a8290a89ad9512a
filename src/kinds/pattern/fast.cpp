// Pattern records, the fast path: the per-tick play decision, the note event
// table built from the row records, and the per-frame note curve, note
// parameters and channel array that the track's devices read, each run of
// frames between the same two events at once. definition.cpp beside it
// evaluates the note curve frame by frame.
#include <algorithm>
#include <cmath>
#include <limits>

#include "kinds/common/curve.h"
#include "format/timing.h"
#include "arith/shared.h"
#include "kinds/pattern/opening.h"
#include "kinds/pattern/vector.h"
#include "engine/tracks.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

namespace {

constexpr uint8_t kEmptyRow = 0;
constexpr uint8_t kReleaseRow = 255;

inline bool is_note(uint8_t n) { return n != kEmptyRow && n != kReleaseRow; }

// The note byte of the r-th row after the pattern at self. A row that would
// lie outside the stream buffer reads as empty.
uint8_t row_note(const Engine& e, size_t self, int32_t r) {
  const int64_t pos = int64_t(self) + e.registry[kPattern].length +
                      int64_t(r) * e.registry[kRow].length + row_rec::note;
  if (pos < 0 || pos >= int64_t(kStreamSize)) return kEmptyRow;
  return e.stream.data[pos];
}

// The first row, counted across repetitions from the row at which playback
// started, that holds a note; false if no row holds one.
bool next_note_row(const Engine& e, size_t self, int32_t rpm, int32_t* row) {
  const uint8_t* p = e.stream.data + self;
  const int32_t rows = load<int16_t>(p + pattern_rec::rows);
  const int32_t start = load<int32_t>(p + pattern_rec::start_frame);
  const float x = float(wrap_mul(e.playback_start_tick, kFrames)) - float(start);
  int32_t b = 0;
  if (!(x < 0.0f)) b = trunc_i32((float(rpm) * x) * 3.7792896e-07f);
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t at = wrap_add(b, i);
    if (is_note(row_note(e, self, floor_mod_int(at, rows)))) {
      *row = at;
      return true;
    }
  }
  return false;
}

void copy_note(Breakpoint& to, const Breakpoint& from) {
  to.value = from.value;
  for (int k = 0; k < 4; ++k) to.param[k] = from.param[k];
  to.channel = from.channel;
}

// floor_modf(origin + j, y) for the frames [begin, end) of a tick.
void wrapped_times(int32_t origin, float y, int begin, int end, float* x) {
  float t[kFrames];
  for (int j = begin; j < end; ++j) t[j] = float(wrap_add(origin, j));
  const int count = end - begin;
  // Times that do not pass the 32-bit end rise from frame to frame.
  if (wrap_add(origin, begin) <= INT32_MAX - (count - 1) &&
      floor_modf_rising(t + begin, y, x + begin, count))
    return;
  floor_modf_n(t + begin, y, x + begin, count);
}

// The end of the run of frames from j0 on (up to `end`) that share frame
// j0's event pair: times that neither fall nor pass `limit` (the time of the
// first event that frame j0's time has not passed).
int run_end(const float* x, int j0, int end, float limit) {
  int j1 = vector::run_end(x, j0 + 1, end, limit);
  while (j1 < end && x[j1] >= x[j1 - 1] && !(x[j1] > limit)) ++j1;
  return j1;
}

// The breakpoint search of each frame from `begin` on, resuming from the
// previous frame's while the time does not fall: `stop` is the first event
// the last time has not passed, and the event pair stays while the time
// neither falls nor passes the event at `stop`.
struct EventSearch {
  const Breakpoint* ev;
  int32_t n;
  const float* x;
  int begin;
  int32_t stop = 0;
  int32_t find(int j) {
    if (!(j > begin && x[j] >= x[j - 1])) stop = 0;
    while (stop < n && x[j] > ev[stop].time) ++stop;
    return stop > 0 ? stop - 1 : 0;
  }
  float limit() const { return stop < n ? ev[stop].time : std::numeric_limits<float>::infinity(); }
};

// The note curve, note parameters and channel of the frames [begin, end) of
// the tick: frame j at pattern time origin + j. The same steps as the
// frame-by-frame curve evaluation, in three passes: the wrapped times of all
// frames (floor_modf), the event pair of each frame, then each run of frames
// between the same pair at once.
void fill_note_arrays(Engine& e, int32_t origin, double length, int begin, int end) {
  const Slot& s = e.slots[kNoteSlot];
  const int32_t n = curve_table_count(s);

  float x[kFrames];
  wrapped_times(origin, float(length), begin, end, x);
  EventSearch search{s.points, n, x, begin};

  float* value = e.slots[kNoteSlot].values;
  float* channel = e.slots[kChannelSlot].values;
  int32_t c = search.find(begin);
  for (int j0 = begin; j0 < end;) {
    const int j1 = run_end(x, j0, end, search.limit());

    int32_t next = floor_mod_int(c + 1, n);
    if (next < 0 || next >= kBreakpointCount) next = 0;
    const Breakpoint& a = s.points[c];
    const Breakpoint& b = s.points[next];
    const float t0 = a.time;
    float t1 = b.time;
    // The last event interpolates toward the first one of the next repetition.
    if (!(t0 < t1)) t1 = float(double(t1) + length);
    const float span = t1 - t0;
    const float va = a.value, vb = b.value;
    for (int j = j0; j < j1; ++j) value[j] = lerp(va, vb, (x[j] - t0) / span);
    for (int q = 0; q < 4; ++q) {
      float* param = e.slots[kNoteParamSlot + q].values;
      std::fill(param + j0, param + j1, a.param[q]);
    }
    std::fill(channel + j0, channel + j1, float(uint8_t(uint32_t(a.channel))));
    if (j1 < end) c = search.find(j1);
    j0 = j1;
  }
}

// Builds the note event table of the pattern at self; returns the pattern
// time of the tick's first frame.
int32_t build_note_table(Engine& e, size_t self, int32_t rpm, int32_t tick) {
  const uint8_t* p = e.stream.data + self;
  const int32_t rows = load<int16_t>(p + pattern_rec::rows);
  const float swing = float(load<int8_t>(p + pattern_rec::swing));
  Slot& slot = e.slots[kNoteSlot];
  Breakpoint* ev = slot.points;

  slot.active = 1;
  const float inv = 1.0f / float(rpm);
  const float row_len = inv * 2646000.0f;
  const float swing_len = (swing * inv) * 26460.0f;
  const float length = (float(rows) * inv) * 2646000.0f;

  float h = 0.0f;       // start of the current row
  int32_t k = 0;        // next free event
  int32_t g = 1;        // rows spanned by the running note
  float l = 0.0f;       // gate cut of the running note, frames
  float first = length; // start of the first note row
  bool wrap = false;

  const uint32_t row_size = e.registry[kRow].length;
  size_t pos = self + e.registry[kPattern].length;
  for (int32_t j = 0; opcode_at(e, pos) == kRow; ++j, pos += row_size) {
    const uint8_t* row = e.stream.data + pos;
    const float d = (j & 1) ? fmaf_exact(1.0f, swing_len, row_len)
                            : fmaf_exact(-1.0f, swing_len, row_len);
    const uint8_t note = row[row_rec::note];
    if (k == 0 && !is_note(note)) {
      // Events 0 and 1 carry the note that runs over from the previous
      // repetition; they are written once the table is complete.
      k = 2;
      wrap = true;
    }
    if (note == kEmptyRow) {
      g += 1;
      h = h + d;
      ev[std::max(k - 1, 0)].time = fmaf_exact(-float(g), l, h - 1.0f);
      continue;
    }
    // Note and release rows take two events; the table holds no more.
    if (k + 2 > kBreakpointCount) break;
    Breakpoint& on = ev[k];
    Breakpoint& off = ev[k + 1];
    if (note != kReleaseRow) {
      l = (float(row[row_rec::gate_cut]) * kInv255) * row_len;
      on.time = h;
      on.value = float(note - 1);
      on.retrigger = row[row_rec::legato] == 0 ? 1 : 0;
      on.release = 0;
      for (int q = 0; q < 4; ++q) on.param[q] = float(row[row_rec::param1 + q]);
      on.channel = row[row_rec::channel];
      copy_note(off, on);
      off.retrigger = 0;
      off.release = 0;
      off.time = ((h + d) - 1.0f) - l;
      first = std::min(first, h);
      g = 1;
    } else {
      const int32_t q = std::max(k - 1, 0);
      // Before any note row of this build the reserved events hold stale
      // data from an earlier build: start from silence instead.
      static const Breakpoint kZero{};
      copy_note(on, wrap && q < 2 ? kZero : ev[q]);
      on.time = h;
      on.retrigger = 0;
      on.release = 1;
      copy_note(off, on);
      off.time = h;
      off.retrigger = 0;
      off.release = 0;
      g += 1;
    }
    h = h + d;
    k += 2;
  }

  if (wrap && k > 0) {
    const float last = ev[k - 1].value;
    ev[0].time = 0.0f;
    ev[0].value = last;
    ev[0].retrigger = 0;
    ev[0].release = 0;
    ev[1].time = first;
    ev[1].value = last;
    ev[1].retrigger = 0;
    ev[1].release = 0;
  }
  slot.count = k;
  slot.read_op = 0;

  const int32_t start = load<int32_t>(p + pattern_rec::start_frame);
  return wrap_sub(wrap_mul(tick, kFrames), start);
}
}  // namespace

void note_channels(const NoteData& notes, int32_t origin, float* out) {
  const int32_t n = std::clamp<int32_t>(notes.count, 0, kBreakpointCount);
  float x[kFrames];
  wrapped_times(origin, float(notes.length), 0, kFrames, x);
  // The search of fill_note_arrays, over the same runs of frames.
  EventSearch search{notes.events, n, x, 0};
  int32_t c = search.find(0);
  for (int j0 = 0; j0 < kFrames;) {
    const int j1 = run_end(x, j0, kFrames, search.limit());
    std::fill(out + j0, out + j1, float(uint8_t(uint32_t(notes.events[c].channel))));
    if (j1 < kFrames) c = search.find(j1);
    j0 = j1;
  }
}

// The timing a pattern plays by under a tempo. idle: no rows per minute;
// skips: a zero length.
struct PatternTimes {
  int32_t rpm = 0;
  double length = 0.0;
  double end = 0.0;  // the frame at which its last repetition ends
  int32_t start = 0;
};
PatternTick pattern_times(const Engine& e, size_t self, int16_t tempo, PatternTimes* t) {
  const uint8_t* p = e.stream.data + self;
  t->rpm = int32_t(load<int8_t>(p + pattern_rec::rows_per_beat)) * int32_t(tempo);
  if (t->rpm == 0) return PatternTick::idle;
  const int32_t rows = load<int16_t>(p + pattern_rec::rows);
  t->length = double(rows * kSampleRate) * 60.0 / double(t->rpm);
  if (t->length == 0.0) return PatternTick::skips;
  t->start = load<int32_t>(p + pattern_rec::start_frame);
  const int32_t repeats = load<int16_t>(p + pattern_rec::repeats);
  t->end = fma_exact(double(repeats), t->length, double(t->start));
  return PatternTick::plays;
}

// The frame of the pattern's next note row; false if no row holds a note.
// Playing from before the pattern, that is its first note row.
bool next_note_frame(const Engine& e, size_t self, const PatternTimes& t, double* frame) {
  int32_t m = 0;
  if (!next_note_row(e, self, t.rpm, &m)) return false;
  *frame = double(t.start) + double(m) * double(kSampleRate) * 60.0 / double(t.rpm);
  return true;
}

// Whether the pattern plays at frame `now`: from its start up to its end,
// and not before its next note row.
bool plays_at(const PatternTimes& t, double first, int32_t now) {
  return !(double(now) > t.end || now < t.start) && !(first > double(now));
}

PatternTick pattern_tick(const Engine& e, size_t self, int16_t tempo, int32_t tick, int32_t at,
                         PatternPlay* play) {
  PatternTimes t;
  const PatternTick kind = pattern_times(e, self, tempo, &t);
  if (kind != PatternTick::plays) return kind;
  const int32_t now = wrap_add(wrap_mul(tick, kFrames), at);
  if (double(now) > t.end || now < t.start) return PatternTick::skips;
  double first;
  if (!next_note_frame(e, self, t, &first) || !plays_at(t, first, now)) return PatternTick::skips;
  *play = PatternPlay{t.rpm, t.length, t.end};
  return PatternTick::plays;
}

int32_t pattern_takeover(const Engine& e, size_t self, int16_t tempo, int32_t tick, int32_t after) {
  const int32_t now = wrap_mul(tick, kFrames);
  // Most patterns lie wholly before or after the frames in question.
  const bool inside = now <= INT32_MAX - kFrames;  // the tick's frames do not wrap
  const int32_t start = load<int32_t>(e.stream.data + self + pattern_rec::start_frame);
  if (inside && start >= now + kFrames) return kFrames;
  PatternTimes t;
  if (pattern_times(e, self, tempo, &t) != PatternTick::plays) return kFrames;
  if (inside && !(t.end >= double(now) + double(after + 1))) return kFrames;
  double first;
  if (!next_note_frame(e, self, t, &first) || plays_at(t, first, wrap_add(now, after)))
    return kFrames;
  // The frames at which it plays are one run, from the later of its start
  // and its next note row's frame (rounded up) to its end.
  if (inside) {
    if (first >= double(now) + double(kFrames)) return kFrames;
    const int64_t from = std::max<int64_t>(t.start, int64_t(std::ceil(first)));
    if (from <= int64_t(now) + after || from >= int64_t(now) + kFrames) return kFrames;
    const int32_t at = int32_t(from - now);
    return plays_at(t, first, wrap_add(now, at)) ? at : kFrames;
  }
  // A tick at the end of the 32-bit frame count: frame by frame.
  for (int32_t at = after + 1; at < kFrames; ++at)
    if (plays_at(t, first, wrap_add(now, at))) return at;
  return kFrames;
}

bool opens_with_note(const Engine& e, size_t self) {
  const size_t row = self + e.registry[kPattern].length;
  return opcode_at(e, row) == kRow && row + row_rec::note < kStreamSize &&
         is_note(e.stream.data[row + row_rec::note]);
}

bool open_pattern(Engine& e, int32_t* origin) {
  const size_t self = e.cursor;
  if (!e.pattern_seen) {
    e.pattern_seen = 1;
    e.current_pattern = kNoPattern;
  }
  // Tracks without their own table entry never play (see track_in_table).
  if (!track_in_table(e)) {
    skip_children(e);
    return false;
  }
  PatternPlay play;
  switch (pattern_tick(e, self, e.tempo, e.tick, e.part_begin, &play)) {
    case PatternTick::idle: return false;
    case PatternTick::skips: skip_children(e); return false;
    case PatternTick::plays: break;
  }
  const int32_t k = e.current_track;
  e.current_rpm = float(play.rpm);
  e.current_length = play.length;
  e.live[k] = 1;
  e.track_end[k] = play.end;
  e.current_pattern = self;
  clear_all_active(e);
  *origin = build_note_table(e, self, play.rpm, e.tick);
  return true;
}

void build_note_data(Engine& e, size_t self, int32_t tick, const PatternPlay& play, int32_t begin,
                     int32_t end) {
  fill_note_arrays(e, build_note_table(e, self, play.rpm, tick), play.length, begin, end);
}

void handle_pattern(Engine& e) {
  int32_t origin;
  if (!open_pattern(e, &origin)) return;
  fill_note_arrays(e, origin, e.current_length, e.part_begin, e.part_end);
  run_children(e);
  // The note data is final for the tick: the track's envelopes can run
  // their smoothing now, side by side. (A tick worked in parts evaluates
  // them in place.)
  if (e.part_begin == 0 && e.part_end == kFrames) envelopes_ahead(e, next_record(e, e.cursor));
}

FX_ISA_END
}  // namespace fx
