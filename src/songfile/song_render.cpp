#include "songfile/song_render.h"

#include <algorithm>

#include "playback/render.h"
#include "songfile/song_file.h"

namespace fx {

RenderedSpan render_to_end(Renderer& r, int64_t end, int64_t pattern_end,
                           const std::function<void(int32_t)>& tick_done) {
  const bool by_tail = end < 0;
  const int64_t cap = by_tail ? kMaxSongFrames : std::min(end, kMaxSongFrames);
  const int32_t max_ticks = int32_t((cap + kFrames - 1) / kFrames);
  TailDetector tail(pattern_end);
  const int16_t* song = r.engine->song.data;
  RenderedSpan span;
  // The start renders ticks 0..4 at once; each is final from then on.
  for (int32_t t = 0; t < max_ticks && !(by_tail && tail.done()); ++t) {
    span.walked = t == 0 ? render_start(r) : render_tick(r, t);
    if (!span.walked) return span;
    const int64_t first = int64_t(t) * kFrames;
    if (by_tail) tail.feed(first, {song + 2 * first, 2 * size_t(kFrames)});
    if (tick_done) tick_done(t);
    span.ticks = t + 1;
  }
  span.end = std::min(by_tail ? tail.end() : end, int64_t(span.ticks) * kFrames);
  return span;
}

bool render_mix(const SongFile& song, std::vector<int16_t>* mix, std::string* error,
                LengthChoice* length_out, const std::function<void(int64_t)>& progress) {
  const SongTiming timing = song_timing(song.stream);
  const LengthChoice length = choose_length(song, timing, 0);
  if (length_out) *length_out = length;
  auto r = make_renderer(song.stream, error);
  if (!r) return false;
  const RenderedSpan span =
      render_to_end(*r, length.source == LengthSource::tail ? -1 : length.frames,
                    timing.pattern_end, [&](int32_t t) {
                      if (progress && t % 60 == 59) progress(int64_t(t + 1) * kFrames);
                    });
  if (!span.walked) {
    *error = "walk stopped at a record kind without a handler (" +
             describe_walk_error(*r->engine) + ")";
    return false;
  }
  const int16_t* song_buffer = r->engine->song.data;
  mix->assign(song_buffer, song_buffer + 2 * span.end);
  if (progress) progress(span.end);
  return true;
}

}  // namespace fx
