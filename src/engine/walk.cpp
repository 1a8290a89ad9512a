#include <algorithm>

#include "engine/display_backend.h"
#include "arith/shared.h"
#include "engine/tracks.h"
#include "engine/engine.h"

namespace fx {

void handle_empty(Engine&) {}

void handle_start_marker(Engine& e) { e.resume_point = e.cursor; }

bool walk_records(Engine& e, size_t end) {
  while (e.cursor < end) {
    const uint8_t op = opcode_at(e, e.cursor);
    if (op == kEndMarker || op == kTerminator) break;
    const RegistryEntry& r = e.registry[op];
    if (!r.handler) {
      e.error = WalkError{true, e.cursor, op};
      return false;
    }
    e.current_opcode = op;
    r.handler(e);
    e.cursor = next_record(e, e.cursor);
  }
  return true;
}

void place_walk(SongClock& c, TransportState& t) {
  c.song_position = c.start_offset + (c.frame_time - c.play_start_time) * double(c.playing) * 0.06;
  c.tick = trunc_i32(double(c.lookahead) + c.song_position);
  t.song_walked = std::max(t.song_walked, tick_in_song(c.tick) ? c.tick + 1 : 0);
}

bool frame_walk(Engine& e) {
  if (e.rebase) {
    e.play_start_time = e.clock ? e.clock->now_ms() : 0.0;
    e.rebase = 0;
  }
  place_walk(e, e);
  e.current_track = -1;
  e.master = 0;

  e.cursor = e.resume_point;
  const bool ok = e.track_threads ? e.track_threads->walk(e) : walk_records(e, SIZE_MAX);
  if (e.display) e.display->bind_frame_targets();
  return ok;
}

}  // namespace fx
