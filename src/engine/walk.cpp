#include <algorithm>

#include "engine/display_backend.h"
#include "arith/shared.h"
#include "engine/tracks.h"
#include "engine/engine.h"

namespace fx {

void handle_empty(Engine&) {}

void handle_start_marker(Engine& e) { e.resume_point = e.cursor; }

namespace {

bool walk_until(Engine& e, size_t end, bool one_track);

// Marks the frames of the part [begin, end) that lie after the end frame of
// the pattern the part played: the mixer leaves them out.
void cut_after_end(Engine& e, int k, int32_t begin, int32_t end) {
  e.parted[k] = 1;
  const double now = double(wrap_mul(e.tick, kFrames));
  for (int32_t i = begin; i < end; ++i)
    if (now + double(i) > e.track_end[k]) e.part_cut[k][i >> 6] |= uint64_t(1) << (i & 63);
}

// The track record under the cursor and the records of its track. A pattern
// that opens the track and starts to play inside the tick takes the track
// over from its frame on: the records run again from there, on the rest of
// the tick, as they ran from the track's start; the frames before keep what
// the track played.
bool walk_track(Engine& e, size_t end) {
  const size_t track = e.cursor;
  e.current_opcode = kTrack;
  e.registry[kTrack].handler(e);
  const int32_t k = e.current_track;
  const bool own = track_in_table(e);
  if (own) {
    e.parted[k] = 0;
    std::fill(std::begin(e.part_cut[k]), std::end(e.part_cut[k]), 0);
  }
  const size_t first = next_record(e, track);
  // What the track's records find at its start, which each later part
  // starts from again.
  const TrackHandover start = e;
  int32_t begin = 0;
  int32_t split = own ? track_takeover(e, first, e.tempo, e.tick, 0) : kFrames;
  for (;;) {
    e.part_begin = begin;
    e.part_end = split;
    e.cursor = first;
    const bool ok = walk_until(e, end, true);
    if (!ok || split == kFrames) {
      e.part_begin = 0;
      e.part_end = kFrames;
      return ok;
    }
    cut_after_end(e, k, begin, split);
    static_cast<TrackHandover&>(e) = start;
    resume_track(e);
    begin = split;
    split = track_takeover(e, first, e.tempo, e.tick, begin);
  }
}

// The records from the cursor up to `end`, the end of the walk or (with
// one_track) the end of the track they belong to.
bool walk_until(Engine& e, size_t end, bool one_track) {
  while (e.cursor < end) {
    const uint8_t op = opcode_at(e, e.cursor);
    if (op == kEndMarker || op == kTerminator) break;
    if (one_track && (op == kTrack || op == kMixer)) break;
    const RegistryEntry& r = e.registry[op];
    if (!r.handler) {
      e.error = WalkError{true, e.cursor, op};
      return false;
    }
    if (op == kTrack) {
      if (!walk_track(e, end)) return false;
      continue;
    }
    e.current_opcode = op;
    r.handler(e);
    e.cursor = next_record(e, e.cursor);
  }
  return true;
}

}  // namespace

int32_t track_takeover(const Engine& e, size_t first, int16_t tempo, int32_t tick, int32_t after) {
  const auto takeover = e.registry[kPattern].takeover;
  int32_t at = kFrames;
  if (!takeover) return at;
  const uint32_t row_length = e.registry[kRow].length;
  for (size_t pos = first;;) {
    const uint8_t op = opcode_at(e, pos);
    if (op == kPattern) {
      at = std::min(at, takeover(e, pos, tempo, tick, after));
      // Its rows, envelopes and points, rows first: the next position does
      // not wait for this one's length.
      pos = next_record(e, pos);
      for (uint8_t c = opcode_at(e, pos); c == kRow || c == kEnvelope || c == kPoint;
           c = opcode_at(e, pos))
        pos += c == kRow ? row_length : e.registry[c].length;
      continue;
    }
    const RegistryEntry& r = e.registry[op];
    if (op == kTempo) {
      tempo = load<int16_t>(e.stream.data + pos + tempo_rec::tempo);
    } else if (r.handler != handle_empty || r.length == 0 || op == kTerminator ||
               op == kEndMarker) {
      return at;
    }
    pos += r.length;
  }
}

bool walk_records(Engine& e, size_t end) { return walk_until(e, end, false); }

void place_walk(SongClock& c, TransportState& t) {
  c.song_position = c.start_offset + (c.frame_time - c.play_start_time) * double(c.playing) * 0.06;
  c.tick = trunc_i32(double(c.lookahead) + c.song_position);
  t.song_walked = std::max(t.song_walked, tick_in_song(c.tick) ? c.tick + 1 : 0);
}

void start_walk_clock(Engine& e) {
  if (e.rebase) {
    e.play_start_time = e.clock ? e.clock->now_ms() : 0.0;
    e.rebase = 0;
  }
  place_walk(e, e);
}

bool frame_walk(Engine& e) {
  start_walk_clock(e);
  e.current_track = -1;
  e.master = 0;

  e.cursor = e.resume_point;
  const bool ok = e.track_threads ? e.track_threads->walk(e) : walk_records(e, SIZE_MAX);
  if (e.display) e.display->bind_frame_targets();
  return ok;
}

}  // namespace fx
