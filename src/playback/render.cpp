#include "playback/render.h"

#include <algorithm>

#include "engine/steady_walk.h"

namespace fx {

std::unique_ptr<Renderer> make_renderer(std::span<const uint8_t> song, std::string* error) {
  auto r = std::make_unique<Renderer>();
  r->engine = make_engine();
  Engine& e = *r->engine;
  if (!load_stream(e, song, error)) return nullptr;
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
  if (r.engine->track_threads && r.next_tick < ticks)
    r.engine->track_threads->expect_steady(r.next_tick, ticks - 1);
  for (int32_t t = r.next_tick; t < ticks; ++t) {
    if (!render_tick(r, t)) return false;
    if (progress && (t % 60 == 59 || t + 1 == ticks)) progress(t + 1);
  }
  return true;
}

std::string describe_walk_error(const Engine& e) {
  return "offset " + std::to_string(e.error.offset) + ", opcode " +
         std::to_string(e.error.opcode);
}

}  // namespace fx
