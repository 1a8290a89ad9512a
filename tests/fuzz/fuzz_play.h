// What the fuzz targets do with a stream: validate it and, when it is
// accepted, play a few walks of it through the renderer, once through the
// devices' fast paths and once through their definitions. A refusal must come
// with a message; an accepted stream must walk without meeting a kind it
// cannot run, must write nothing outside its own records, and must leave the
// same bits both ways.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "playback/render.h"
#include "kinds/definitions.h"
#include "../same_state.h"
#include "engine/validate.h"

namespace fx::fuzz {

[[noreturn]] inline void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz finding: %s: %s\n", what, detail.c_str());
  std::abort();
}

// The large buffers, allocated once per process: allocating and freeing
// 130 MB per input under the address sanitizer would cost more than the walks.
// Between inputs only the bytes an input can have written are cleared.
//
// The tick buffers are exactly one tick long each, so that the sanitizer sees
// any access past a tick's 735 frames (the real ones are 60 ticks long and
// would hide it).
struct Pool {
  ZeroBuffer<uint8_t> stream;
  ZeroBuffer<int16_t> song;
  decltype(Engine::slots) slots;  // the engine's own kind of block
  std::unique_ptr<int16_t[]> ticks[kTrackBuffers];
  size_t dirty_stream = 0;
  int32_t dirty_late = -1;

  Pool() {
    stream.allocate(kStreamSize + kLargestRecord);
    song.allocate(kSongBytes / 2);
    slots.reset(static_cast<Slot*>(std::calloc(kSlotCount, sizeof(Slot))));
    for (auto& t : ticks) t = std::make_unique<int16_t[]>(kTickBytes / 2);
  }

  static void swap(ZeroBuffer<uint8_t>& a, ZeroBuffer<uint8_t>& b) {
    std::swap(a.data, b.data);
    std::swap(a.size, b.size);
  }
  static void swap(ZeroBuffer<int16_t>& a, ZeroBuffer<int16_t>& b) {
    std::swap(a.data, b.data);
    std::swap(a.size, b.size);
  }

  // What make_renderer does (load the stream, audio start-up), on the pooled
  // buffers of a fresh engine.
  std::unique_ptr<Renderer> lend(std::span<const uint8_t> bytes) {
    auto r = std::make_unique<Renderer>();
    r->engine = std::make_unique<Engine>();  // make_engine without its slot table
    Engine& e = *r->engine;
    build_registry(e);
    std::swap(e.slots, slots);
    swap(e.stream, stream);
    swap(e.song, song);
    if (!bytes.empty()) std::memcpy(e.stream.data, bytes.data(), bytes.size());
    e.stream_length = bytes.size();
    e.clock = &r->clock;
    e.audio = &r->audio;
    e.display = &r->display;
    for (int k = 0; k < kTrackBuffers; ++k) e.tick_buffers[k] = ticks[k].get();
    e.tick_buffers[kMasterTrack] = e.song.data;
    return r;
  }

  // Takes the buffers back and clears what the walks can have written.
  void give_back(Renderer& r, size_t stream_bytes, int32_t late) {
    Engine& e = *r.engine;
    std::swap(e.slots, slots);
    swap(e.stream, stream);
    swap(e.song, song);
    std::memset(stream.data, 0, std::min(stream_bytes + 65536, stream.size));
    std::memset(slots.get(), 0, sizeof(Slot) * kSlotCount);
    for (auto& t : ticks) std::memset(t.get(), 0, kTickBytes);
    std::memset(song.data, 0, 8 * kTickBytes);
    std::memset(song.data + size_t(late) * kTickBytes / 2, 0, kTickBytes);
  }
};

// What a play leaves behind: the song buffer's ticks it wrote, every tick
// buffer, and the stream's records with their run-time state.
struct Outcome {
  std::vector<int16_t> song, ticks;
  std::vector<uint8_t> stream;
};

// Where two outcomes first differ, or empty.
inline std::string first_difference(const Outcome& a, const Outcome& b) {
  auto at = [](const auto& x, const auto& y) {
    return size_t(std::mismatch(x.begin(), x.end(), y.begin()).first - x.begin());
  };
  if (a.song != b.song) return "song buffer sample " + std::to_string(at(a.song, b.song));
  if (a.ticks != b.ticks) return "tick buffer sample " + std::to_string(at(a.ticks, b.ticks));
  if (a.stream.size() != b.stream.size()) return "stream length";
  const long d = stream_difference(a.stream.data(), b.stream.data(), a.stream.size());
  if (d >= 0) return "stream byte " + std::to_string(d);
  return {};
}

// Plays the start-up walks, four steady ticks and one late tick, placed by
// the input, up to the last of the song buffer; every device through its
// fast path, or through its definition.
inline Outcome play_once(std::span<const uint8_t> bytes, bool reference) {
  static Pool pool;
  auto r = pool.lend(bytes);
  Engine& e = *r->engine;
  if (reference) use_definitions(e);
  if (!render_start(*r)) finding("a validated stream stopped the walk", describe_walk_error(e));
  for (int32_t t = 4; t < 8; ++t)
    if (!render_tick(*r, t)) finding("a validated stream stopped the walk", describe_walk_error(e));
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  const int32_t late = 8 + int32_t(h % (kSongTicks - 8));
  if (!render_tick(*r, late))
    finding("a validated stream stopped the walk", describe_walk_error(e));

  // Handlers keep their state in their own records: the zero fill after the
  // stream must still be zero.
  static const uint8_t zeros[65536] = {};
  if (std::memcmp(e.stream.data + bytes.size(), zeros, sizeof zeros) != 0)
    finding("a handler wrote past the stream", "within 64 KB after its end");

  Outcome out;
  constexpr size_t tick = kTickBytes / 2;
  out.song.assign(e.song.data, e.song.data + 8 * tick);
  out.song.insert(out.song.end(), e.song.data + size_t(late) * tick,
                  e.song.data + size_t(late + 1) * tick);
  for (int k = 0; k < kTrackBuffers; ++k)
    out.ticks.insert(out.ticks.end(), pool.ticks[k].get(), pool.ticks[k].get() + tick);
  out.stream.assign(e.stream.data, e.stream.data + bytes.size());
  pool.give_back(*r, bytes.size(), late);
  return out;
}

// Plays the stream both ways: the definitions and the fast paths must leave
// the same bits.
inline void play(std::span<const uint8_t> bytes) {
  const Outcome fast = play_once(bytes, false);
  const Outcome plain = play_once(bytes, true);
  const std::string where = first_difference(fast, plain);
  if (!where.empty()) finding("the fast paths and the definitions differ", where);
}

// Validates, then plays what is accepted.
inline void check(std::span<const uint8_t> bytes) {
  ValidationError err;
  if (!validate_stream(bytes, &err)) {
    if (err.message.empty()) finding("a refusal without a message", "");
    return;
  }
  play(bytes);
}

}  // namespace fx::fuzz
