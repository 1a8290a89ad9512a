// A song rendered from its start to its end, as fx-render renders it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "songfile/song_length.h"

namespace fx {

struct Renderer;
struct SongFile;

// How far a render from the song's start got.
struct RenderedSpan {
  bool walked = true;  // false: a walk stopped at a kind without a handler
  int32_t ticks = 0;   // ticks rendered, each as played in the song buffer
  int64_t end = 0;     // the song's end within them, in frames
};

// Renders r from tick 0 up to frame `end` (at most the longest song), or,
// with end < 0, by the tail rule from the patterns' end `pattern_end`: until
// the detector has heard enough quiet. tick_done(t) (may be empty) runs
// after each tick, once its frames are final.
RenderedSpan render_to_end(Renderer& r, int64_t end, int64_t pattern_end,
                           const std::function<void(int32_t)>& tick_done = {});

// Renders a song to its own length (choose_length without an option), the
// mix as the player plays it. progress (may be empty) gets the frames done.
// False with *error when the song cannot load or a walk stops.
bool render_mix(const SongFile& song, std::vector<int16_t>* mix, std::string* error,
                LengthChoice* length = nullptr,
                const std::function<void(int64_t)>& progress = {});

}  // namespace fx
