// What the transport needs from an audio device: play a buffer of 44,100 Hz
// 16-bit stereo frames in place, from a start frame, when told to.
#pragma once

#include <cstdint>

namespace fx {

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Queue the whole song buffer; playback reads it in place from
  // play_begin (a frame index) once started.
  virtual void submit(const int16_t* frames, uint32_t frame_count, uint32_t play_begin) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  // Drop whatever was queued.
  virtual void flush() = 0;
};

// Plays nothing: used by the renderer and the tests.
class NullAudio final : public AudioBackend {
 public:
  void submit(const int16_t*, uint32_t, uint32_t) override {}
  void start() override {}
  void stop() override {}
  void flush() override {}
};

}  // namespace fx
