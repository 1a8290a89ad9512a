#include <algorithm>
#include <cstring>

#include "engine/audio_backend.h"
#include "engine/engine.h"

namespace fx {

void audio_startup(Engine& e) {
  e.tick_storage.allocate(size_t(kTrackBuffers) * kTickBufferBytes / 2);
  e.song.allocate(kSongBytes / 2);
  for (int k = 0; k < kTrackBuffers; ++k)
    e.tick_buffers[k] = e.tick_storage.data + size_t(k) * (kTickBufferBytes / 2);
  e.tick_buffers[kMasterTrack] = e.song.data;
  e.song_walked = 0;
  if (e.audio) {
    e.audio->submit(e.song.data, uint32_t(kSongFrames), 0);
    e.audio->stop();
  }
}

void transport_start(Engine& e, int32_t start_tick) {
  if (e.audio) e.audio->stop();
  if (start_tick < 0) start_tick = 0;
  // What no walk has written is still zero from the allocation: the first
  // kTickBytes of each tick buffer, and the song buffer's slices of the ticks
  // walked (tick 0's always, where a master-chain oscillator writes).
  for (int k = 0; k < kTrackBuffers; ++k)
    if (e.tick_buffers[k]) std::memset(e.tick_buffers[k], 0, kTickBytes);
  if (e.song.data)
    std::memset(e.song.data, 0, size_t(std::max(e.song_walked, 1)) * kTickBytes);
  e.song_walked = 0;
  reset_slots(e);
  e.playing = 0;
  e.prerender = 1;
  for (int la = 0; la <= kLookahead; ++la) {
    e.lookahead = la;
    frame_walk(e);
  }
  e.prerender = 0;
  e.playing = 1;
  e.playback_start_tick = int16_t(start_tick);
  if (e.audio) {
    e.audio->flush();
    e.audio->submit(e.song.data, uint32_t(kSongFrames), uint32_t(start_tick) * kFrames);
    e.audio->start();
  }
  e.rebase = 1;
}

}  // namespace fx
