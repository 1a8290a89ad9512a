// Whether this machine synthesises the song as fast as it plays. Synthesis
// runs five ticks ahead of playback; a walk slower than the tick it renders
// eats that lead within a few ticks, and from then on the audio device plays
// slices no walk has written yet. The player measures its start-up walks and
// says so at once rather than falling behind without a word.
#pragma once

#include <cstdio>
#include <string>

namespace fx {

// "" when a walk of mean_walk_ms keeps up with a tick of tick_ms; otherwise
// what to tell the user.
inline std::string pace_warning(double mean_walk_ms, double tick_ms) {
  if (!(mean_walk_ms > tick_ms)) return "";
  char text[320];
  std::snprintf(text, sizeof text,
                "this machine cannot play the song in real time: a tick of %.1f ms of sound "
                "takes %.1f ms to synthesise (%.1f times too slow), so playback will fall "
                "behind and play silence where synthesis has not arrived; fx-render renders "
                "the song to a file at its own pace",
                tick_ms, mean_walk_ms, mean_walk_ms / tick_ms);
  return text;
}

}  // namespace fx
