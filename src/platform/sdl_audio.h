// The audio device of the player: one SDL output at 44,100 Hz, signed 16-bit
// stereo, whose callback reads the song buffer in place.
#pragma once

#include <SDL.h>

#include "engine/audio_backend.h"
#include "playback/song_reader.h"
#include "playback/tick_queue.h"

namespace fx {

// Frames per device block. The callback reads at most one block ahead of
// what is being heard, and SDL keeps at most one more queued: about 46 ms
// of read-ahead against the synthesis lead of five ticks (83 ms), which
// leaves some 37 ms for a late frame before playback could reach a tick
// that is not rendered yet.
constexpr int kDeviceBlockFrames = 1024;

class SdlAudio final : public AudioBackend {
 public:
  // Opens the device, paused. Without a device it says so on stderr and the
  // player goes on silently (every call below is then a no-op).
  // With quiet_library, what the audio libraries print while the device
  // opens goes nowhere (ALSA prints a screenful when there is no card): the
  // one line said here is enough.
  bool open(bool quiet_library = false);
  // Stops the device thread before the song buffer goes away.
  void close();
  bool is_open() const { return device_ != 0; }
  // Plays from a queue of ticks instead of the song buffer (before open).
  void play_from(TickQueue* queue) { queue_ = queue; }
  // Guards the queue against the device thread.
  void lock() { if (device_ != 0) SDL_LockAudioDevice(device_); }
  void unlock() { if (device_ != 0) SDL_UnlockAudioDevice(device_); }

  void submit(const int16_t* frames, uint32_t frame_count, uint32_t play_begin) override;
  void start() override;
  void stop() override;
  void flush() override;

 private:
  static void callback(void* self, Uint8* stream, int bytes);
  SDL_AudioDeviceID open_device();
  SDL_AudioDeviceID device_ = 0;
  SongReader reader_;  // touched by the device thread under the device lock
  TickQueue* queue_ = nullptr;
};

}  // namespace fx
