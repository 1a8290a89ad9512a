#include "playback/song_length.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "arith/fused.h"
#include "format/records.h"
#include "format/timing.h"
#include "playback/render.h"

namespace fx {

namespace {

// True when one of the pattern's row records holds a note (1..254): a
// pattern without one never plays.
bool has_note(std::span<const uint8_t> s, const std::vector<ChainRecord>& chain, size_t i,
              int32_t rows) {
  for (size_t j = i + 1; j < chain.size() && chain[j].op == kRow && int32_t(j - i) <= rows; ++j) {
    const uint8_t note = s[chain[j].pos + row_rec::note];
    if (note != 0 && note != 255) return true;
  }
  return false;
}

}  // namespace

std::vector<PatternSpan> pattern_spans(std::span<const uint8_t> s) {
  std::vector<PatternSpan> out;
  const std::vector<ChainRecord> chain = record_chain(s);
  // Patterns play from the second walk on, which starts at the start marker:
  // before a tempo record there, the tempo is the one the walk before left,
  // its last tempo record (the first walk's, when none follows the marker).
  const size_t resume = steady_resume_point(s);
  int16_t tempo = 0;
  for (const ChainRecord& r : chain)
    if (r.op == kTempo) tempo = load<int16_t>(&s[r.pos + tempo_rec::tempo]);
  int32_t track = -1;
  for (size_t i = 0; i < chain.size(); ++i) {
    const ChainRecord& r = chain[i];
    if (r.pos < resume) continue;
    const uint8_t* p = &s[r.pos];
    if (r.op == kTempo) tempo = load<int16_t>(p + tempo_rec::tempo);
    if (r.op == kTrack) ++track;
    if (r.op == kMixer) track = 31;
    if (r.op != kPattern || track < 0 || track >= 31) continue;
    // The pattern's own timing, in the same steps as its handler.
    PatternSpan span{r.pos, track, load<int32_t>(p + pattern_rec::start_frame), 0.0, false};
    const int32_t rpm = int32_t(load<int8_t>(p + pattern_rec::rows_per_beat)) * int32_t(tempo);
    const int32_t rows = load<int16_t>(p + pattern_rec::rows);
    const double length = rpm ? double(rows * kSampleRate) * 60.0 / double(rpm) : 0.0;
    const int32_t repeats = load<int16_t>(p + pattern_rec::repeats);
    span.end = fma_exact(double(repeats), length, double(span.start));
    span.plays = length != 0.0 && span.end >= double(span.start) && span.end >= 0.0 &&
                 has_note(s, chain, i, rows);
    out.push_back(span);
  }
  return out;
}

SongTiming song_timing(std::span<const uint8_t> s) {
  SongTiming t;
  for (const ChainRecord& r : record_chain(s)) {
    if (r.op == kTempo && t.tempo == 0) t.tempo = load<int16_t>(&s[r.pos + tempo_rec::tempo]);
    if (r.op == kHeader && r.pos == 0) {
      t.stated_raw = load<int32_t>(&s[r.pos + header_rec::length]);
      if (t.stated_raw > 0 && t.stated_raw <= kMaxSongFrames) t.stated = t.stated_raw;
    }
  }
  double end = 0.0;
  for (const PatternSpan& p : pattern_spans(s)) {
    if (!p.plays) continue;
    t.has_pattern = true;
    end = std::max(end, p.end);
  }
  t.pattern_end = int64_t(std::min(std::ceil(end), double(kMaxSongFrames)));
  return t;
}

TailDetector::TailDetector(int64_t pattern_end)
    : pattern_end_(std::clamp<int64_t>(pattern_end, 0, kMaxSongFrames)) {}

bool TailDetector::feed(int64_t first, std::span<const int16_t> x) {
  // Frame by frame, so the end does not depend on how the frames are cut
  // into ticks: the first quiet run of 3 s from N decides, and what comes
  // after it is not heard.
  const int64_t n = int64_t(x.size() / 2);
  for (int64_t i = 0; i < n && !done_; ++i) {
    const int64_t f = first + i;
    if (f >= std::max(pattern_end_, last_loud_end_) + kQuietFrames || f >= kMaxSongFrames) {
      done_ = true;
      break;
    }
    const int l = x[2 * i], r = x[2 * i + 1];
    if (l < -kQuietLevel || l > kQuietLevel || r < -kQuietLevel || r > kQuietLevel)
      last_loud_end_ = f + 1;
  }
  const int64_t fed_end = first + n;
  if (fed_end >= std::max(pattern_end_, last_loud_end_) + kQuietFrames || fed_end >= kMaxSongFrames)
    done_ = true;
  return done_;
}

int64_t TailDetector::end() const {
  return std::min(std::max(pattern_end_, last_loud_end_), kMaxSongFrames);
}

LengthChoice choose_length(bool built_in, const SongTiming& timing, int64_t option_frames) {
  if (option_frames > 0) return {LengthSource::option, std::min(option_frames, kMaxSongFrames)};
  if (built_in) return {LengthSource::built_in, kBuiltInSongFrames};
  if (timing.stated > 0) return {LengthSource::stated, timing.stated};
  if (!timing.has_pattern) return {LengthSource::no_pattern, 0};
  return {LengthSource::tail, kMaxSongFrames};
}

bool render_to_end(Renderer& r, const SongTiming& timing, int64_t end_frames,
                   const std::function<void(int32_t)>& each, int64_t* song_end,
                   int32_t* ticks) {
  const bool by_tail = end_frames < 0;
  const int64_t cap = by_tail ? kMaxSongFrames : std::min(end_frames, kMaxSongFrames);
  const int32_t max_ticks = int32_t((cap + kFrames - 1) / kFrames);
  TailDetector tail(timing.pattern_end);
  const Engine& e = *r.engine;
  *ticks = 0;
  bool walked = true;
  for (int32_t t = 0; walked && t < max_ticks && !(by_tail && tail.done()); ++t) {
    // The start-up walks render ticks 0..4 at once.
    walked = t == 0 ? render_start(r) : render_tick(r, t);
    if (!walked) break;
    // The ticks after the start come one after the other: threads may walk
    // the tracks ahead (an early end leaves what they walked beyond it).
    if (t == 0 && r.engine->track_threads && r.next_tick < max_ticks)
      r.engine->track_threads->expect_steady(r.next_tick, max_ticks - 1);
    if (by_tail) tail.feed(int64_t(t) * kFrames, {e.song.data + size_t(t) * 2 * kFrames, 2 * size_t(kFrames)});
    if (each) each(t);
    *ticks = t + 1;
  }
  *song_end = by_tail ? tail.end() : end_frames;
  return walked;
}

std::string length_source_text(LengthSource s) {
  switch (s) {
    case LengthSource::option: return "set by --seconds";
    case LengthSource::built_in: return "the built-in song's own length";
    case LengthSource::stated: return "stated by the song";
    case LengthSource::no_pattern: return "the song has no pattern";
    case LengthSource::tail: return "last pattern and its tail";
  }
  return "";
}

}  // namespace fx
