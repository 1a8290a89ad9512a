// The engine's whole playback state at a tick boundary, taken out of one
// engine and put back into it (or into another engine playing the same
// stream layout). A playback that seeks restores the nearest earlier
// snapshot and walks forward from there: the result is the state a
// continuous walk has at that tick, bit for bit.
//
// What is state: every byte of the stream (records keep their run-time state
// in place), the modulation slots, the sequencing and mixing tables, the
// meter block, the random generator, the first tick of every tick buffer
// (a modulation record reads a later track's previous tick) and the song
// buffer's tick 0 (read by a modulation record on the song buffer). What is
// not: the caches of the shaping devices, which are keyed by what they
// depend on, and the envelopes evaluated ahead, which are dropped on restore
// and evaluated again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/meter.h"
#include "engine/engine.h"

namespace fx {

// A block of memory with its all-zero pages left out: most of a fresh song's
// delay lines and of the slots' breakpoint tables stay zero.
class PagedImage {
 public:
  static constexpr size_t kPage = 4096;
  void capture(const void* data, size_t size);
  void restore(void* data) const;
  size_t size() const { return size_; }
  size_t stored_bytes() const { return pages_.size(); }

 private:
  size_t size_ = 0;
  std::vector<uint32_t> stored_;  // indexes of the stored pages, ascending
  std::vector<uint8_t> pages_;
};


struct EngineSnapshot {
  int32_t next_tick = 0;  // the first tick a walk after the restore renders
  size_t stream_length = 0;
  PlayState state{};
  PagedImage stream, slots;
  std::vector<int16_t> tick_heads;  // first tick of each tick buffer
  std::vector<int16_t> song_head;   // tick 0 of the song buffer

  size_t bytes() const;
};

// Takes the state of e, whose next walk would render next_tick. Audio memory
// must be allocated.
std::shared_ptr<EngineSnapshot> capture_snapshot(const Engine& e, int32_t next_tick);
// Puts the state back. The engine must hold a stream of the same length
// (the same song, or an edit of it whose records lie where they lay).
void restore_snapshot(Engine& e, const EngineSnapshot& s);

}  // namespace fx
