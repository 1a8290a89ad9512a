// Whether the player reached a window system it can be seen on. Without a
// reachable display (no DISPLAY, or no server behind it) SDL falls back to
// its offscreen or dummy video driver, and the player would play for its
// whole length in a window nobody sees, then report success.
#pragma once

#include <string>
#include <string_view>

namespace fx {

// The message for a video driver that shows nothing, or "" when the driver
// is a real window system or is the one asked for in SDL_VIDEODRIVER
// (requested, may be null): a run without a visible window is then wanted.
inline std::string invisible_video_message(std::string_view driver, const char* requested) {
  const bool invisible = driver == "offscreen" || driver == "dummy";
  if (!invisible || (requested && driver == requested)) return "";
  return "no window system: no display could be reached (DISPLAY or WAYLAND_DISPLAY unset, "
         "or no server behind it), so SDL fell back to its '" + std::string(driver) +
         "' video driver, where nothing can be seen";
}

}  // namespace fx
