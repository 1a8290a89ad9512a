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
  const bool by_tail = length.source == LengthSource::tail;
  const int64_t cap = std::min(length.frames, kMaxSongFrames);
  const int32_t max_ticks = int32_t((cap + kFrames - 1) / kFrames);
  TailDetector tail(timing.pattern_end);
  const int16_t* song_buffer = r->engine->song.data;
  int32_t ticks = 0;
  for (int32_t t = 0; t < max_ticks && !(by_tail && tail.done()); ++t) {
    const bool walked = t == 0 ? render_start(*r) : render_tick(*r, t);
    if (!walked) {
      *error = "walk stopped at a record kind without a handler (" +
               describe_walk_error(*r->engine) + ")";
      return false;
    }
    const int64_t first = int64_t(t) * kFrames;
    if (by_tail) tail.feed(first, {song_buffer + 2 * first, 2 * size_t(kFrames)});
    ticks = t + 1;
    if (progress && (t % 60 == 59)) progress(first + kFrames);
  }
  const int64_t end = std::min(by_tail ? tail.end() : cap, int64_t(ticks) * kFrames);
  mix->assign(song_buffer, song_buffer + 2 * end);
  if (progress) progress(end);
  return true;
}

}  // namespace fx
