#include "format/timing.h"
#include "platform/sdl_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace fx {

namespace {

// Standard error sent to /dev/null for its lifetime.
class MutedStderr {
 public:
  explicit MutedStderr(bool on) {
    if (!on) return;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ < 0 || null < 0 || dup2(null, STDERR_FILENO) < 0) {
      if (saved_ >= 0) ::close(saved_);
      saved_ = -1;
    }
    if (null >= 0) ::close(null);
  }
  ~MutedStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  MutedStderr(const MutedStderr&) = delete;
  MutedStderr& operator=(const MutedStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

bool SdlAudio::open(bool quiet_library) {
  std::string failed;
  {
    MutedStderr muted(quiet_library);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      failed = std::string("no audio (") + SDL_GetError() + ")";
    } else {
      device_ = open_device();
      if (device_ == 0) failed = std::string("no audio device could be opened (") + SDL_GetError() + ")";
    }
  }
  if (!failed.empty()) {
    std::fprintf(stderr, "fx: %s; playing silently\n", failed.c_str());
    return false;
  }
  return true;
}

SDL_AudioDeviceID SdlAudio::open_device() {
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = kDeviceBlockFrames;
  want.callback = &SdlAudio::callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts if the hardware wants another format.
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

void SdlAudio::close() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  device_ = 0;
}

void SdlAudio::callback(void* self, Uint8* stream, int bytes) {
  auto* a = static_cast<SdlAudio*>(self);
  auto* out = reinterpret_cast<int16_t*>(stream);
  if (a->queue_)
    a->queue_->read(out, uint32_t(bytes) / 4);
  else
    a->reader_.read(out, uint32_t(bytes) / 4);
}

void SdlAudio::submit(const int16_t* frames, uint32_t frame_count, uint32_t play_begin) {
  if (device_ == 0) return;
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
