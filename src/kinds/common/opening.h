// How a device opens its tick: which tests may leave it idle, and whether the
// live test comes before or after its children run. Each device's
// description gives its opening; its fast path and its definition both pass
// it to open_device.
#pragma once

#include <cstdint>

namespace fx {

enum class LiveTest : uint8_t { after_children, before_children };
enum class Frames : uint8_t {
  current,       // the current track's frames, or the master's slice of the song
  track_buffer,  // the track's own buffer, whatever the master flag
};

struct Opening {
  static constexpr uint32_t kNoBypass = 0;
  uint32_t bypass = kNoBypass;        // offset of the bypass byte, if the kind has one
  bool idle_without_pattern = false;  // idle in a tick without a playing pattern
  LiveTest live_test = LiveTest::after_children;
  Frames frames = Frames::current;
};

// The effects: bypass, children, live test, the current frames.
constexpr Opening effect_opening(uint32_t bypass) { return Opening{.bypass = bypass}; }

}  // namespace fx
