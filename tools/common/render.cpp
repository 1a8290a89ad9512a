#include "common/render.h"

#include <algorithm>

#include "audio/steady_walk.h"
#include "common/song_file.h"
#include "common/song_length.h"

namespace fx {

std::unique_ptr<Renderer> make_renderer(std::span<const uint8_t> song, std::string* error) {
  auto r = std::make_unique<Renderer>();
  r->engine = make_engine();
  Engine& e = *r->engine;
  if (!load_stream(e, song, error)) return nullptr;
  // The engine now points into the Renderer's own members, so the Renderer must not move in
  // memory; passing the unique_ptr on is fine.
  e.clock = &r->clock;
  e.audio = &r->audio;
  e.display = &r->display;
  r->display.engine = &e;
  audio_startup(e);
  return r;
}

bool render_start(Renderer& r) {
  Engine& e = *r.engine;
  const bool ok = start_steady_walks(e) && walk_steady_tick(e, kFirstSteadyTick);
  r.started = true;
  r.next_tick = kFirstSteadyTick + 1;
  r.first_tick.assign(e.song.data, e.song.data + 2 * kFrames);
  return ok;
}

bool render_tick(Renderer& r, int32_t t) {
  if (t < r.next_tick) return true;
  Engine& e = *r.engine;
  const bool ok = walk_steady_tick(e, t);
  std::copy(r.first_tick.begin(), r.first_tick.end(), e.song.data);
  r.next_tick = t + 1;
  return ok;
}

bool render_song(Renderer& r, int32_t ticks, const std::function<void(int32_t)>& progress) {
  if (!r.started && !render_start(r)) return false;
  for (int32_t t = r.next_tick; t < ticks; ++t) {
    if (!render_tick(r, t)) return false;
    // With 150 ticks, progress gets 60, 120 and 150.
    if (progress && (t % 60 == 59 || t + 1 == ticks)) progress(t + 1);
  }
  return true;
}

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

std::string describe_walk_error(const Engine& e) {
  return "offset " + std::to_string(e.error.offset) + ", opcode " +
         std::to_string(e.error.opcode);
}

}  // namespace fx
