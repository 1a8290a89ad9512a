// Tempo and track records: the per-walk track numbering, mix settings after
// mute and solo, and the clearing of each track's tick buffer.
#include <cstring>

#include "arith/shared.h"
#include "engine/tracks.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

void handle_tempo(Engine& e) { e.tempo = load<int16_t>(rec(e) + tempo_rec::tempo); }

void handle_track(Engine& e) {
  const uint8_t* r = rec(e);
  e.pattern_seen = 0;
  const int32_t k = ++e.current_track;

  bool any_solo = false;
  for (int32_t i = 0; i < e.track_count && i < kTrackSlots; ++i)
    if (e.solo[i] == 1) any_solo = true;

  // The first walk knows no track count yet and stores no settings, but it
  // keeps every solo flag: otherwise the second walk, the first to mix,
  // would let the tracks before a soloed one through for a tick.
  if (e.track_count == 0 && keeps_solo(k, 0)) e.solo[k] = r[track_rec::solo] != 0;

  // Tracks past the table (the 32nd and later) keep no settings and have no
  // tick buffer; the mixer never mixes them.
  if (k >= 0 && k < e.track_count && k < kTrackBuffers) {
    e.track_pan[k] = load<int8_t>(r + track_rec::pan);
    const uint8_t solo = r[track_rec::solo];
    e.solo[k] = solo != 0 ? 1 : 0;
    const uint8_t m = any_solo ? solo : uint8_t(1 - r[track_rec::mute]);
    e.track_volume[k] = uint8_t(uint32_t(r[track_rec::volume]) * m);
    if (e.silenced >> k & 1u) e.track_volume[k] = 0;
    if (e.tick_buffers[k]) std::memset(e.tick_buffers[k], 0, kTickBytes);
  }
  clear_all_active(e);
}

void resume_track(Engine& e) { clear_all_active(e); }

bool track_in_table(const Engine& e) {
  const int32_t k = e.current_track;
  if (k < 0 || k >= kTrackSlots) return false;
  return k < kTrackBuffers || e.master;
}

bool tick_in_song(int32_t t) { return t >= 0 && size_t(t) < kSongTicks; }

bool live_test(const Engine& e) {
  if (!track_in_table(e) || e.tick < 0 || !e.live[e.current_track]) return false;
  // The master chain works on the tick's slice of the song buffer, which
  // must exist.
  return !e.master || tick_in_song(e.tick);
}

// nullptr when the current track has no frames to work on; callers that
// passed the live test always get a buffer.
int16_t* current_frames(Engine& e) {
  if (!track_in_table(e)) return nullptr;
  int16_t* base = e.tick_buffers[e.current_track];
  if (!base || !e.master) return base;
  if (!tick_in_song(e.tick)) return nullptr;
  return base + size_t(e.tick) * (kTickBytes / 2);
}

FX_ISA_END
}  // namespace fx
