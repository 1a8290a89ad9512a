// fx-render's render in WebAssembly, for node: SONG (text or stream) to
// raw 16-bit stereo, the song's own length as fx-render chooses it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/render.h"
#include "common/song_file.h"
#include "common/song_length.h"

int main(int argc, char** argv) {
  using namespace fx;
  if (argc != 3) {
    std::fprintf(stderr, "usage: fx-render-wasm SONG OUT.raw\n");
    return 2;
  }
  SongFile song;
  std::string error;
  if (!open_song(argv[1], &song, &error)) {
    print_song_error("fx-render-wasm", song, error);
    return 1;
  }
  std::vector<int16_t> mix;
  if (!render_mix(song, &mix, &error)) {
    std::fprintf(stderr, "fx-render-wasm: %s\n", error.c_str());
    return 1;
  }
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(mix.data(), 2, mix.size(), f) != mix.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "fx-render-wasm: %s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
