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

bool frame_walk(Engine& e) {
  if (e.rebase) {
    e.play_start_time = e.clock ? e.clock->now_ms() : 0.0;
    e.rebase = 0;
  }
  e.song_position =
      e.start_offset + (e.frame_time - e.play_start_time) * double(e.playing) * 0.06;
  e.current_track = -1;
  e.master = 0;
  e.tick = trunc_i32(double(e.lookahead) + e.song_position);
  e.song_walked = std::max(e.song_walked, tick_in_song(e.tick) ? e.tick + 1 : 0);

  e.cursor = e.resume_point;
  const bool ok = e.track_threads ? e.track_threads->walk(e) : walk_records(e, SIZE_MAX);
  if (e.display) e.display->bind_frame_targets();
  return ok;
}

}  // namespace fx
