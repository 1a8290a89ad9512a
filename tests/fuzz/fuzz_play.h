// What the fuzz targets do with a stream: validate it and, when it is
// accepted, play a few walks of it through the renderer. A refusal must come
// with a message; an accepted stream must walk without meeting a kind it
// cannot run and must write nothing outside its own records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "common/render.h"
#include "stream/validate.h"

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
  std::unique_ptr<Slot[]> slots;
  std::unique_ptr<int16_t[]> ticks[kTrackBuffers];
  size_t dirty_stream = 0;
  int32_t dirty_late = -1;

  Pool() {
    stream.allocate(kStreamSize + kLargestRecord);
    song.allocate(kSongBytes / 2);
    slots = std::make_unique<Slot[]>(kSlotCount);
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

inline void play(std::span<const uint8_t> bytes) {
  static Pool pool;
  auto r = pool.lend(bytes);
  Engine& e = *r->engine;
  if (!render_start(*r)) finding("a validated stream stopped the walk", describe_walk_error(e));
  for (int32_t t = 4; t < 8; ++t)
    if (!render_tick(*r, t)) finding("a validated stream stopped the walk", describe_walk_error(e));
  // One late tick, placed by the input, up to the last of the song buffer.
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
  pool.give_back(*r, bytes.size(), late);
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
