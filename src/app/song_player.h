// fx SONG: plays a song file in a window, takes up every save of the file
// while it plays, and moves around in it with the keys.
#pragma once

namespace fx {

// Whether the arguments ask for the song-file player (any argument: it also
// answers --help and --version); plain `fx` keeps playing the built-in song.
bool wants_song_player(int argc, char** argv);
// Runs it; returns the exit code.
int run_song_player(int argc, char** argv);

}  // namespace fx
