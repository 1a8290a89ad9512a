// A whole song rendered as fx-render renders it without options.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "songfile/song_length.h"

namespace fx {

struct SongFile;

// Renders a song to its own length (choose_length without an option), the
// mix as the player plays it. progress (may be empty) gets the frames done.
// False with *error when the song cannot load or a walk stops.
bool render_mix(const SongFile& song, std::vector<int16_t>* mix, std::string* error,
                LengthChoice* length = nullptr,
                const std::function<void(int64_t)>& progress = {});

}  // namespace fx
