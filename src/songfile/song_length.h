// A song file's length: the rule of playback/song_length.h, with the
// built-in song's own 105 s.
#pragma once

#include "playback/song_length.h"
#include "songfile/song_file.h"

namespace fx {

inline LengthChoice choose_length(const SongFile& song, const SongTiming& timing,
                                  int64_t option_frames) {
  return choose_length(song.built_in, timing, option_frames);
}

}  // namespace fx
