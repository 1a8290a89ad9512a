// The default song, compiled from songs/ at build time. The assembler pulls
// the stream in as raw bytes (.incbin): a C array initializer of several
// megabytes would take the compiler minutes.
#include "songfile/default_song.h"

#ifdef FX_DEFAULT_SONG_FILE

asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl fx_default_song_begin\n"
    ".hidden fx_default_song_begin\n"
    "fx_default_song_begin:\n"
    ".incbin \"" FX_DEFAULT_SONG_FILE "\"\n"
    ".globl fx_default_song_end\n"
    ".hidden fx_default_song_end\n"
    "fx_default_song_end:\n"
    ".popsection\n");

extern "C" const uint8_t fx_default_song_begin[];
extern "C" const uint8_t fx_default_song_end[];

namespace fx {

std::span<const uint8_t> default_song() {
  return {fx_default_song_begin, size_t(fx_default_song_end - fx_default_song_begin)};
}

}  // namespace fx

#else

namespace fx {

// Built without a song: an empty stream, which plays as silence.
std::span<const uint8_t> default_song() { return {}; }

}  // namespace fx

#endif

namespace fx {

SongFile built_in_song_file() {
  SongFile f;
  const auto song = default_song();
  f.stream.assign(song.begin(), song.end());
  f.name = "the built-in song";
  f.built_in = true;
  return f;
}

}  // namespace fx
