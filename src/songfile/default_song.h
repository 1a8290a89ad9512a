// The song built into the player and the renderer.
#pragma once

#include <cstdint>
#include <span>

#include "songfile/song_file.h"

namespace fx {

std::span<const uint8_t> default_song();

// The built-in song as an opened song ("the built-in song").
SongFile built_in_song_file();

}  // namespace fx
