#include "audio/sdl_audio.h"

#include <cstdio>

namespace fx {

bool SdlAudio::open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "fx: no audio (%s); playing silently\n", SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = kDeviceBlockFrames;
  want.callback = &SdlAudio::callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts if the hardware wants another format.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    std::fprintf(stderr, "fx: no audio device could be opened (%s); playing silently\n",
                 SDL_GetError());
    return false;
  }
  return true;
}

void SdlAudio::close() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  device_ = 0;
}

void SdlAudio::callback(void* self, Uint8* stream, int bytes) {
  auto* a = static_cast<SdlAudio*>(self);
  auto* out = reinterpret_cast<int16_t*>(stream);
  // A stereo frame takes 4 bytes, so a block of 4096 bytes asks for 1024 frames.
  if (a->queue_)
    a->queue_->read(out, uint32_t(bytes) / 4);
  else
    a->reader_.read(out, uint32_t(bytes) / 4);
}

void SdlAudio::submit(const int16_t* frames, uint32_t frame_count, uint32_t play_begin) {
  if (device_ == 0) return;
  // The fields change together under the lock, or the callback could pair the new buffer with the
  // old position. The frames are not copied, so the buffer must outlive its playing.
  SDL_LockAudioDevice(device_);
  reader_.frames = frames;
  reader_.frame_count = frame_count;
  reader_.position = play_begin;
  reader_.queued = true;
  SDL_UnlockAudioDevice(device_);
}

void SdlAudio::start() {
  if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
}

void SdlAudio::stop() {
  if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
}

void SdlAudio::flush() {
  if (device_ == 0) return;
  SDL_LockAudioDevice(device_);
  reader_.queued = false;
  SDL_UnlockAudioDevice(device_);
}

}  // namespace fx
