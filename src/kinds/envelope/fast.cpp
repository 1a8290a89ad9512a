// Envelope records, the fast path: a breakpoint curve in song time or
// note-relative time, loaded into its target slot, smoothed by a one-pole
// filter whose state lives in the record, and merged into the slot values.
// Runs of frames share one breakpoint search, the smoothing chains of a
// device's envelopes run side by side (jobs.h), and a playing pattern has
// its track's envelopes evaluated ahead. definition.cpp beside it computes
// the same frame by frame.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "arith/bit_cast.h"
#include "kinds/common/curve.h"
#include "kinds/envelope/load.h"
#include "kinds/envelope/vector.h"
#include "arith/shared.h"
#include "engine/tracks.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

namespace {

// The i-th driven frame: i itself when the envelope drives every frame (the
// loops over it then run on consecutive frames), else the i-th of the list.
template <bool kDense>
inline int frame_at(const int16_t* frames, int i) {
  if constexpr (kDense) return i;
  else return frames[i];
}

// Curve values at the times xs[frame_at<kDense>(frames, i)], in runs of
// frames that share the search's answer. The answer c for a time x means
// every breakpoint before c + 1 lies below x; so every later time x' >= x
// that does not pass breakpoint c + 1 (nor the first one, while x is before
// it) gets the same answer, and the run's frames take the general
// evaluation's steps without a search. A NaN time ends a run and takes the
// general evaluation on its own.
//
// With `steady` given, a tick that is one steady run is not written out: the
// function returns true and the value goes to *steady.
template <bool kDense>
bool curve_values(const Slot& s, SlotCurve& curve, const int16_t* frames, int count,
                  const float* xs, float* v, float* steady_out) {
  const int32_t n = std::max<int32_t>(curve_table_count(s), 1);
  const Breakpoint* p = s.points;
  const float t0 = p[0].time;
  int i = 0;
  while (i < count) {
    const float x = xs[frame_at<kDense>(frames, i)];
    if (x != x) {
      v[frame_at<kDense>(frames, i)] = curve.value(x);
      ++i;
      continue;
    }
    const int32_t c = breakpoint_search(p, n, x);
    const bool before_first = t0 > x;
    const bool last = c + 1 >= n;
    const float upper = last ? x : p[c + 1].time;
    int end = i + 1;
    if constexpr (kDense) end = vector::run_end(xs, end, count, x, upper, t0, last, before_first);
    while (end < count) {
      const float y = xs[frame_at<kDense>(frames, end)];
      if (!(y >= x) || (!last && !(y <= upper)) || (before_first && !(y < t0))) break;
      ++end;
    }
    if (before_first || last) {
      const float value = before_first ? p[0].value : p[c].value;
      if (i == 0 && end == count && steady_out) {
        *steady_out = value;
        return true;
      }
      for (int k = i; k < end; ++k) v[frame_at<kDense>(frames, k)] = value;
    } else {
      const Breakpoint& p0 = p[c];
      const Breakpoint& p1 = p[c + 1];
      const float span = p1.time - p0.time;
      int k = i;
      if constexpr (kDense) k = vector::run_values(xs, v, k, end, p0, p1, span);
      for (; k < end; ++k) {
        const int j = frame_at<kDense>(frames, k);
        v[j] = lerp(p0.value, p1.value, (xs[j] - p0.time) / span);
      }
    }
    i = end;
  }
  return false;
}

// The curve over the driven frames of the tick, by frame into v. With `steady`
// given, a tick that is one steady run is not written out: returns true and
// the value goes to *steady.
template <bool kDense>
bool curve_over(const NoteData& notes, const Slot& s, float base, const int16_t* frames, int count,
                float* v, float* steady) {
  // The curve time of each frame, then the values.
  SlotCurve curve(s, notes);
  float xs[kFrames];
  if (s.note_relative) {
    // The wrapped times first: a division per frame, no chain, so they go
    // eight at a time.
    // The times j + base never fall and are finite.
    float ts[kFrames], tws[kFrames];
    for (int i = 0; i < count; ++i) ts[i] = float(frame_at<kDense>(frames, i)) + base;
    const float length = float(notes.length);
    // Without a wrap inside the tick the wrapped times rise with the times.
    if (!floor_modf_rising(ts, length, tws, count)) floor_modf_n(ts, length, tws, count);
    int i = 0;
    while (i < count) {
      xs[frame_at<kDense>(frames, i)] =
          curve.time_wrapped(float(frame_at<kDense>(frames, i)) + base, tws[i]);
      ++i;
      float te, limit;
      if (!curve.note_run(te, limit)) continue;
      // The frames after it whose wrapped time neither falls nor reaches the
      // next note event count from the same note start.
      int k = i;
      if constexpr (kDense) k = vector::note_run_times(tws, xs, k, count, limit, te);
      while (k < count && tws[k] >= tws[k - 1] && tws[k] < limit) {
        xs[frame_at<kDense>(frames, k)] = tws[k] - te;
        ++k;
      }
      i = k;
    }
  } else {
    for (int i = 0; i < count; ++i) {
      const int j = frame_at<kDense>(frames, i);
      xs[j] = float(j) + base;
    }
  }
  return curve_values<kDense>(s, curve, frames, count, xs, v, steady);
}

// Whether one smoothing step from `state` toward `target` leaves it as it is
// (then every later step toward the same value does too).
inline bool stays_at(float state, float target) {
  return fx::bit_cast<uint32_t>(lerp(state, target, 0.01f)) == fx::bit_cast<uint32_t>(state);
}

EnvelopeJob& new_job(Engine& e, uint8_t* r, Slot& s, bool dense, const int16_t* frames,
                     int count) {
  EnvelopeJobs& jobs = e.envelope_jobs;
  if (jobs.pending == EnvelopeJobs::kMax) flush_envelopes(e);
  EnvelopeJob& job = jobs.jobs[jobs.pending];
  job.record = r;
  job.values = s.values;
  job.merge_op = s.merge_op;
  job.dense = dense;
  job.count = count;
  job.steady = false;
  job.smoothed = nullptr;
  if (!dense) std::copy(frames, frames + count, job.frames);
  return job;
}

void queue_job(Engine& e) {
  EnvelopeJobs& jobs = e.envelope_jobs;
  ++jobs.pending;
  if (!jobs.deferring) flush_envelopes(e);
}

// The curve over the driven frames of the tick, into a job whose smoothing
// and merge follow now or with the device's other envelopes.
template <bool kDense>
void drive(Engine& e, Slot& s, uint8_t* r, float base, const int16_t* frames, int count) {
  EnvelopeJob& job = new_job(e, r, s, kDense, frames, count);
  float curve_value;
  if (curve_over<kDense>(note_data(e), s, base, frames, count, job.curve, &curve_value)) {
    const float state = load<float>(r + envelope_rec::smoothing);
    if (stays_at(state, curve_value)) {
      job.steady = true;
      job.steady_state = state;
    } else {
      for (int i = 0; i < count; ++i) job.curve[frame_at<kDense>(frames, i)] = curve_value;
    }
  }
  queue_job(e);
}

// The frames of the part an envelope drives: all of the tick's (returns
// kFrames, frames untouched), or those of the part, whose note carries its
// channel if it has one.
int driven_frames(uint8_t channel, const float* channels, TickPart part, int16_t* frames) {
  if (channel == 0 && part.whole()) return kFrames;
  int count = 0;
  if (channel == 0) {
    for (int j = part.begin; j < part.end; ++j) frames[count++] = int16_t(j);
    return count;
  }
  for (int j = vector::channel_frames(channel, channels, part.begin, part.end, frames, count);
       j < part.end; ++j)
    if (channel == uint8_t(uint32_t(trunc_i32(channels[j])))) frames[count++] = int16_t(j);
  return count;
}

// kJobs chains side by side over whole arrays, each smoothed in place. The
// steps are those of the one-by-one chain; a step past an envelope's last
// driven frame only fills padding.
template <int kJobs>
void smooth_lanes(EnvelopeAhead* const* a, int most) {
  float st[kJobs];
  float* v[kJobs];
  for (int k = 0; k < kJobs; ++k) {
    st[k] = fx::bit_cast<float>(a[k]->start_state);
    v[k] = a[k]->smoothed;
  }
  for (int i = 0; i < most; ++i)
    for (int k = 0; k < kJobs; ++k) {
      st[k] = lerp(st[k], v[k][i], 0.01f);
      v[k][i] = st[k];
    }
  for (int k = 0; k < kJobs; ++k) a[k]->final_state = v[k][a[k]->count - 1];
}

// The entry evaluated ahead for record r, if any.
const EnvelopeAhead* entry_for(const EnvelopesAhead& ahead, const uint8_t* r) {
  for (int k = 0; k < ahead.count; ++k)
    if (ahead.entries[k].record == r) return &ahead.entries[k];
  return nullptr;
}

// The entry evaluated ahead for record r, if everything its result depends
// on is still as it was when it was evaluated.
const EnvelopeAhead* ahead_for(const Engine& e, const uint8_t* r, const Slot& s, float base,
                               uint8_t channel) {
  const EnvelopesAhead& ahead = e.envelope_jobs.ahead;
  const EnvelopeAhead* a = entry_for(ahead, r);
  if (!a) return nullptr;
  if (a->start_state != fx::bit_cast<uint32_t>(load<float>(r + envelope_rec::smoothing)) ||
      a->base != fx::bit_cast<uint32_t>(base) || a->channel != channel ||
      a->points != s.count || a->note_relative != s.note_relative || a->loop != s.loop ||
      a->loop_start != s.loop_start || a->loop_end != s.loop_end)
    return nullptr;
  for (int i = 0; i < a->points; ++i)
    if (fx::bit_cast<uint32_t>(a->time[i]) != fx::bit_cast<uint32_t>(s.points[i].time) ||
        fx::bit_cast<uint32_t>(a->value[i]) != fx::bit_cast<uint32_t>(s.points[i].value))
      return nullptr;
  if (channel != 0 && std::memcmp(ahead.tracks[a->track].channels, e.slots[kChannelSlot].values,
                                  sizeof(float) * kFrames) != 0)
    return nullptr;
  if (s.note_relative) {
    const AheadTrack& t = ahead.tracks[a->track];
    const Slot& notes = e.slots[kNoteSlot];
    if (a->version != t.version || t.length != fx::bit_cast<uint64_t>(e.current_length) || t.note_count != notes.count ||
        std::memcmp(t.notes, notes.points, sizeof(Breakpoint) * size_t(notes.count)) != 0)
      return nullptr;
  }
  return a;
}


// Chains waiting to run side by side.
struct Chains {
  EnvelopeAhead* list[EnvelopesAhead::kMax];
  int count = 0;
  int most = 0;
  int known = 0;  // channels whose frames are in EnvelopesAhead::known_frames
};

// Evaluates ahead the envelope at pos of track k, over the track's note
// data and channel array.
void evaluate_ahead(Engine& e, size_t pos, int k, Chains& chains) {
  EnvelopesAhead& ahead = e.envelope_jobs.ahead;
  const AheadTrack& t = ahead.tracks[k];
  const float* channels = t.channels;
  const uint8_t* r = e.stream.data + pos;
  if (ahead.count == EnvelopesAhead::kMax || r[envelope_rec::target] >= kParamSlots) return;
  const uint8_t channel = r[envelope_rec::channel];
  EnvelopeAhead& a = ahead.entries[ahead.count];
  Slot& s = *ahead.scratch;

  // The slot fields the handler will set, in the scratch slot.
  bool more;
  const int32_t n = load_curve(e, pos, s, EnvelopeAhead::kMaxPoints, &more);
  if (more) return;

  const float base = curve_base(e.tick, s.note_relative, t.pattern_start);
  int count = kFrames;
  if (channel != 0) {
    // Envelopes that share a channel share its frames.
    int c = 0;
    while (c < chains.known && ahead.known_channel[c] != channel) ++c;
    if (c == chains.known && c < EnvelopesAhead::kKnownChannels) {
      ahead.known_channel[c] = channel;
      ahead.known_count[c] = driven_frames(channel, channels, TickPart{}, ahead.known_frames[c]);
      ++chains.known;
    }
    if (c < chains.known) {
      count = ahead.known_count[c];
      std::copy(ahead.known_frames[c], ahead.known_frames[c] + count, a.frames);
    } else {
      count = driven_frames(channel, channels, TickPart{}, a.frames);
    }
  }
  if (count == 0) return;
  const bool dense = count == kFrames;
  const float state = load<float>(r + envelope_rec::smoothing);

  // A dense envelope's frames are its driven frames: its values go in place.
  const NoteData notes{t.notes, t.note_count, fx::bit_cast<double>(t.length)};
  float v[kFrames];
  float curve_value;
  const bool is_steady = dense ? curve_over<true>(notes, s, base, a.frames, count, a.smoothed, &curve_value)
                             : curve_over<false>(notes, s, base, a.frames, count, v, &curve_value);
  a.steady = is_steady && stays_at(state, curve_value);
  if (!a.steady) {
    if (is_steady)
      std::fill(a.smoothed, a.smoothed + count, curve_value);
    else if (!dense)
      for (int i = 0; i < count; ++i) a.smoothed[i] = v[a.frames[i]];
    chains.list[chains.count++] = &a;
    chains.most = std::max(chains.most, count);
  }
  a.record = r;
  a.track = int8_t(k);
  a.version = t.version;
  a.start_state = fx::bit_cast<uint32_t>(state);
  a.base = fx::bit_cast<uint32_t>(base);
  a.points = n;
  for (int i = 0; i < n; ++i) {
    a.time[i] = s.points[i].time;
    a.value[i] = s.points[i].value;
  }
  a.loop_start = s.loop_start;
  a.loop_end = s.loop_end;
  a.note_relative = s.note_relative;
  a.loop = s.loop;
  a.channel = channel;
  a.dense = dense;
  a.count = count;
  ++ahead.count;
}

// The envelope records of a track's devices from pos on (to the end of the
// track), as far as the list holds them.
void find_envelopes(const Engine& e, size_t pos, AheadTrack& t) {
  t.envelope_count = 0;
  t.channel_filters = false;
  // The devices with their children, and the rows of later patterns
  // (stepped over at a row's length each).
  const uint32_t row_length = e.registry[kRow].length;
  for (;; pos = next_record(e, pos)) {
    uint8_t op = opcode_at(e, pos);
    while (op == kRow) op = opcode_at(e, pos += row_length);
    const RegistryEntry& kind = e.registry[op];
    if (kind.level <= 2 || !kind.handler || t.envelope_count == AheadTrack::kMaxEnvelopes) break;
    if (op == kEnvelope) {
      t.envelopes[t.envelope_count++] = pos;
      t.channel_filters |= e.stream.data[pos + envelope_rec::channel] != 0;
    }
  }
}

// Evaluates ahead the envelopes of track k that have no entry yet.
void evaluate_track(Engine& e, int k, Chains& chains) {
  EnvelopesAhead& ahead = e.envelope_jobs.ahead;
  const AheadTrack& t = ahead.tracks[k];
  chains.known = 0;  // channel frames are the track's own
  for (int i = 0; i < t.envelope_count; ++i)
    if (!entry_for(ahead, e.stream.data + t.envelopes[i]))
      evaluate_ahead(e, t.envelopes[i], k, chains);
}

// Runs the chains side by side: many of them in vectors, eight to one
// (vector.h), else up to eight at a time in scalars, more than the four the
// unit's latency needs, so each group keeps it busy.
void smooth_chains(EnvelopesAhead& ahead, Chains& c) {
  EnvelopeAhead** list = c.list;
  int m = c.count;
  for (int k = 0; k < m; ++k) std::fill(list[k]->smoothed + list[k]->count, list[k]->smoothed + EnvelopeAhead::kRoom, 0.0f);
  m -= vector::smooth_many(ahead, list, m, c.most);
  for (int k = 0; k < m;) {
    switch (std::min(m - k, 8)) {
      case 1: smooth_lanes<1>(list + k, c.most); k += 1; break;
      case 2: smooth_lanes<2>(list + k, c.most); k += 2; break;
      case 3: smooth_lanes<3>(list + k, c.most); k += 3; break;
      case 4: smooth_lanes<4>(list + k, c.most); k += 4; break;
      case 5: smooth_lanes<5>(list + k, c.most); k += 5; break;
      case 6: smooth_lanes<6>(list + k, c.most); k += 6; break;
      case 7: smooth_lanes<7>(list + k, c.most); k += 7; break;
      default: smooth_lanes<8>(list + k, c.most); k += 8; break;
    }
  }
  // A NaN or an infinity, in the state or among the values, ends the chain
  // on a NaN or an infinity; a finite end means every step was finite, so no
  // NaN's payload could depend on how the steps were scheduled. Others take
  // the evaluation in place.
  for (int k = 0; k < c.count; ++k)
    if (!std::isfinite(list[k]->final_state)) list[k]->record = nullptr;
}

// One envelope's smoothing chain. Once a step leaves the state as it was,
// the same curve value leaves it there again, so a steady value costs a
// compare per frame.
struct Smoother {
  Smoother() = default;
  explicit Smoother(const EnvelopeJob& j) : state(load<float>(j.record + envelope_rec::smoothing)) {}
  float step(float v) {
    const uint32_t key = fx::bit_cast<uint32_t>(v);
    if (!(fixed && key == last)) {
      const float next = lerp(state, v, 0.01f);
      fixed = fx::bit_cast<uint32_t>(next) == fx::bit_cast<uint32_t>(state);
      last = key;
      state = next;
    }
    return state;
  }
  float state = 0.0f;
  uint32_t last = 0;
  bool fixed = false;
};

inline int job_frame(const EnvelopeJob& j, int i) { return j.dense ? i : j.frames[i]; }

// kJobs chains side by side, each over its own frames.
template <int kJobs>
void smooth_together(EnvelopeJob* const* jobs) {
  Smoother sm[kJobs];
  int most = 0;
  for (int k = 0; k < kJobs; ++k) {
    sm[k] = Smoother(*jobs[k]);
    most = std::max(most, jobs[k]->count);
  }
  bool all_dense = true;
  for (int k = 0; k < kJobs; ++k) all_dense = all_dense && jobs[k]->dense;
  if (all_dense) {
    for (int i = 0; i < kFrames; ++i)
      for (int k = 0; k < kJobs; ++k) jobs[k]->curve[i] = sm[k].step(jobs[k]->curve[i]);
  } else {
    for (int i = 0; i < most; ++i)
      for (int k = 0; k < kJobs; ++k) {
        if (i >= jobs[k]->count) continue;
        float& v = jobs[k]->curve[job_frame(*jobs[k], i)];
        v = sm[k].step(v);
      }
  }
  for (int k = 0; k < kJobs; ++k)
    store<float>(jobs[k]->record + envelope_rec::smoothing, sm[k].state);
}

template <class Op>
void merge_job(const EnvelopeJob& job, Op op) {
  float* values = job.values;
  if (job.steady) {
    const float state = job.steady_state;
    if (job.dense) {
      for (int j = 0; j < kFrames; ++j) values[j] = op(values[j], state);
    } else {
      for (int i = 0; i < job.count; ++i) values[job.frames[i]] = op(values[job.frames[i]], state);
    }
    return;
  }
  if (job.smoothed && !job.dense) {
    for (int i = 0; i < job.count; ++i) {
      const int j = job.frames[i];
      values[j] = op(values[j], job.smoothed[i]);
    }
    return;
  }
  // Dense jobs have one driven frame per frame.
  const float* smoothed = job.smoothed ? job.smoothed : job.curve;
  if (job.dense) {
    for (int j = 0; j < kFrames; ++j) values[j] = op(values[j], smoothed[j]);
  } else {
    for (int i = 0; i < job.count; ++i) {
      const int j = job.frames[i];
      values[j] = op(values[j], smoothed[j]);
    }
  }
}

void merge(const EnvelopeJob& job) {
  switch (job.merge_op) {
    case 1: merge_job(job, combine_add); break;
    case 2: merge_job(job, combine_sub); break;
    case 3: merge_job(job, combine_mul); break;
    case 4: merge_job(job, combine_div); break;
    default: merge_job(job, combine_pass); break;
  }
}

}  // namespace

void flush_envelopes(Engine& e) {
  EnvelopeJobs& jobs = e.envelope_jobs;
  const int n = jobs.pending;
  // The smoothing chains do not read the slots, so all of them may run
  // before the merges, which go in stream order.
  // Steady envelopes need no chain.
  EnvelopeJob* chains[EnvelopeJobs::kMax];
  int m = 0;
  for (int k = 0; k < n; ++k)
    if (!jobs.jobs[k].steady && !jobs.jobs[k].smoothed) chains[m++] = &jobs.jobs[k];
  for (int k = 0; k < m;) {
    switch (std::min(m - k, 4)) {
      case 1: smooth_together<1>(chains + k); k += 1; break;
      case 2: smooth_together<2>(chains + k); k += 2; break;
      case 3: smooth_together<3>(chains + k); k += 3; break;
      default: smooth_together<4>(chains + k); k += 4; break;
    }
  }
  for (int k = 0; k < n; ++k) {
    const EnvelopeJob& job = jobs.jobs[k];
    if (job.smoothed) store<float>(job.record + envelope_rec::smoothing, job.final_state);
    merge(job);
  }
  jobs.pending = 0;
}

void envelopes_ahead(Engine& e, size_t pos) {
  EnvelopesAhead& ahead = e.envelope_jobs.ahead;
  if (!ahead.enabled) return;
  if (!track_in_table(e) || !e.live[e.current_track] || e.current_pattern == kNoPattern) return;
  const int k = e.current_track;
  const Slot& notes = e.slots[kNoteSlot];
  const int32_t start = load<int32_t>(e.stream.data + e.current_pattern + pattern_rec::start_frame);
  // The first track to play in a walk: earlier results are spent.
  const bool first = e.tick != ahead.walk_tick || k <= ahead.walk_track;
  const int32_t previous_tick = ahead.walk_tick;
  ahead.walk_tick = e.tick;
  ahead.walk_track = k;
  if (first) ahead.count = 0;

  AheadTrack& t = ahead.tracks[k];
  const bool fits = notes.count >= 0 && notes.count <= EnvelopesAhead::kMaxNotes;
  const bool same = fits && t.valid && t.devices == pos && t.pattern_start == start &&
                    t.length == fx::bit_cast<uint64_t>(e.current_length) &&
                    t.note_count == notes.count &&
                    std::memcmp(t.notes, notes.points, sizeof(Breakpoint) * size_t(notes.count)) == 0;
  if (!same) {
    // This track's entries came from other note data: evaluate it again.
    for (int i = 0; i < ahead.count; ++i)
      if (ahead.entries[i].track == k) ahead.entries[i].record = nullptr;
    t.valid = fits;
    ++t.version;
    if (!fits) return;
    t.devices = pos;
    t.pattern_start = start;
    t.length = fx::bit_cast<uint64_t>(e.current_length);
    t.note_count = notes.count;
    std::memcpy(t.notes, notes.points, sizeof(Breakpoint) * size_t(notes.count));
    find_envelopes(e, pos, t);
  }
  t.tick = e.tick;
  const float* channels = e.slots[kChannelSlot].values;
  if (std::memcmp(t.channels, channels, sizeof t.channels) != 0) {
    // The channel array is not the one foreseen: the channel-filtered
    // envelopes are evaluated again.
    for (int i = 0; i < ahead.count; ++i)
      if (ahead.entries[i].track == k && ahead.entries[i].channel != 0) ahead.entries[i].record = nullptr;
    std::memcpy(t.channels, channels, sizeof t.channels);
  }

  Chains chains;
  evaluate_track(e, k, chains);
  if (first && ahead.later_tracks) {
    // The later tracks that played in the walk before: their patterns most
    // likely build the same note data again, and with it the channel array
    // foreseen here, so their envelopes can run now, beside this track's.
    for (int j = k + 1; j < EnvelopesAhead::kTracks; ++j) {
      AheadTrack& o = ahead.tracks[j];
      if (!o.valid || o.note_count <= 0 || (o.tick != previous_tick && o.tick != e.tick)) continue;
      if (o.channel_filters)
        note_channels({o.notes, o.note_count, fx::bit_cast<double>(o.length)},
                      wrap_sub(wrap_mul(e.tick, kFrames), o.pattern_start), o.channels);
      evaluate_track(e, j, chains);
    }
  }
  smooth_chains(ahead, chains);
}

void handle_envelope(Engine& e) {
  uint8_t* r = e.stream.data + e.cursor;
  Slot* target = open_envelope(e);
  if (!target || e.current_pattern == kNoPattern) return;
  Slot& s = *target;

  const float base = curve_base(e, s.note_relative);
  const uint8_t channel = r[envelope_rec::channel];
  const TickPart part = current_part(e);

  // What was evaluated ahead covers whole ticks.
  if (const EnvelopeAhead* a = part.whole() ? ahead_for(e, r, s, base, channel) : nullptr) {
    EnvelopeJob& job = new_job(e, r, s, a->dense, a->frames, a->count);
    if (a->steady) {
      job.steady = true;
      job.steady_state = fx::bit_cast<float>(a->start_state);
    } else {
      job.smoothed = a->smoothed;
      job.final_state = a->final_state;
    }
    queue_job(e);
    return;
  }

  // The frames this envelope drives: all of them, or those of its channel.
  int16_t frames[kFrames];
  const int count = driven_frames(channel, e.slots[kChannelSlot].values, part, frames);
  if (count == 0) return;
  if (count == kFrames)
    drive<true>(e, s, r, base, frames, count);
  else
    drive<false>(e, s, r, base, frames, count);
}

FX_ISA_END
}  // namespace fx
