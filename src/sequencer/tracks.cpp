// Tempo and track records: the per-walk track numbering, mix settings after
// mute and solo, and the clearing of each track's tick buffer.
#include <cstring>

#include "sequencer/shared.h"
#include "stream/engine.h"

namespace fx {

void handle_tempo(Engine& e) { e.tempo = load<int16_t>(rec(e) + tempo_rec::tempo); }

void handle_track(Engine& e) {
  const uint8_t* r = rec(e);
  e.pattern_seen = 0;
  const int32_t k = ++e.current_track;

  bool any_solo = false;
  for (int32_t i = 0; i < e.track_count && i < kTrackSlots; ++i)
    if (e.solo[i] == 1) any_solo = true;

  // Tracks past the table (the 32nd and later) keep no settings and have no
  // tick buffer; the mixer never mixes them.
  if (k >= 0 && k < e.track_count && k < kTrackBuffers) {
    e.track_pan[k] = load<int8_t>(r + track_rec::pan);
    const uint8_t solo = r[track_rec::solo];
    e.solo[k] = solo != 0 ? 1 : 0;
    const uint8_t m = any_solo ? solo : uint8_t(1 - r[track_rec::mute]);
    e.track_volume[k] = uint8_t(uint32_t(r[track_rec::volume]) * m);
    std::memset(e.tick_buffers[k], 0, kTickBytes);
  }
  clear_all_active(e);
}

bool live_test(const Engine& e) {
  return e.current_track >= 0 && e.current_track < kTrackSlots && e.tick >= 0 &&
         e.live[e.current_track] != 0;
}

int16_t* current_frames(Engine& e) {
  int16_t* base = e.tick_buffers[e.current_track];
  return e.master ? base + size_t(e.tick) * (kTickBytes / 2) : base;
}

}  // namespace fx
