// The read head of an audio device that plays a buffer of stereo 16-bit
// frames in place: copies the next frames into the device's block and fills
// what lies past the end (or before anything was queued) with silence.
#pragma once

#include <cstdint>
#include <cstring>

namespace fx {

struct SongReader {
  const int16_t* frames = nullptr;  // interleaved left/right
  uint32_t frame_count = 0;
  uint32_t position = 0;  // next frame to play
  bool queued = false;

  // out receives out_frames stereo frames.
  void read(int16_t* out, uint32_t out_frames) {
    uint32_t n = 0;
    if (queued && frames && position < frame_count) {
      n = frame_count - position < out_frames ? frame_count - position : out_frames;
      std::memcpy(out, frames + size_t(position) * 2, size_t(n) * 4);
      position += n;
    }
    if (n < out_frames) std::memset(out + size_t(n) * 2, 0, size_t(out_frames - n) * 4);
  }
};

}  // namespace fx
