#include "common/render.h"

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
  bool ok = frame_walk(e);
  transport_start(e, 0);
  r.started = true;
  r.next_tick = 4;
  return ok && !e.error.set;
}

bool render_tick(Renderer& r, int32_t t) {
  Engine& e = *r.engine;
  // The rebase reads the clock as 0 ms, so a frame time of (t - 4.5) ticks
  // puts the song position half a tick before t - 4, and the walk renders
  // trunc(position + 5) = t.
  e.frame_time = (double(t) - 4.5) / 0.06;
  return frame_walk(e);
}

bool render_song(Renderer& r, int32_t ticks, const std::function<void(int32_t)>& progress) {
  if (!r.started && !render_start(r)) return false;
  for (int32_t t = r.next_tick; t < ticks; ++t) {
    if (!render_tick(r, t)) return false;
    r.next_tick = t + 1;
    if (progress && (t % 60 == 59 || t + 1 == ticks)) progress(t + 1);
  }
  return true;
}

std::string describe_walk_error(const Engine& e) {
  return "offset " + std::to_string(e.error.offset) + ", opcode " +
         std::to_string(e.error.opcode);
}

}  // namespace fx
