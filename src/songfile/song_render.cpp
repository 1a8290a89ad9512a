#include "songfile/song_render.h"

#include <algorithm>

#include "playback/render.h"
#include "songfile/song_file.h"

namespace fx {

bool render_mix(const SongFile& song, std::vector<int16_t>* mix, std::string* error,
                LengthChoice* length_out, const std::function<void(int64_t)>& progress) {
  const SongTiming timing = song_timing(song.stream);
  const LengthChoice length = choose_length(song, timing, 0);
  if (length_out) *length_out = length;
  auto r = make_renderer(song.stream, error);
  if (!r) return false;
  int64_t song_end = 0;
  int32_t ticks = 0;
  const bool walked = render_to_end(
      *r, timing, length.source == LengthSource::tail ? -1 : length.frames,
      [&](int32_t t) {
        if (progress && t % 60 == 59) progress(int64_t(t + 1) * kFrames);
      },
      &song_end, &ticks);
  if (!walked) {
    *error = "walk stopped at a record kind without a handler (" +
             describe_walk_error(*r->engine) + ")";
    return false;
  }
  const int64_t end = std::min(song_end, int64_t(ticks) * kFrames);
  const int16_t* song_buffer = r->engine->song.data;
  mix->assign(song_buffer, song_buffer + 2 * end);
  if (progress) progress(end);
  return true;
}

}  // namespace fx
