#include <algorithm>

#include "display/display_backend.h"
#include "sequencer/shared.h"
#include "sequencer/tracks.h"
#include "stream/engine.h"

namespace fx {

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

  bool ok = true;
  e.cursor = e.resume_point;
  if (opcode_at(e, e.cursor) != kTerminator) {
    for (;;) {
      const uint8_t op = opcode_at(e, e.cursor);
      if (op == kEndMarker) break;
      const RegistryEntry& r = e.registry[op];
      if (!r.handler) {
        e.error = WalkError{true, e.cursor, op};
        ok = false;
        break;
      }
      e.current_opcode = op;
      r.handler(e);
      e.cursor = next_record(e, e.cursor);
      if (opcode_at(e, e.cursor) == kTerminator) break;
    }
  }
  if (e.display) e.display->bind_frame_targets();
  return ok;
}

}  // namespace fx
