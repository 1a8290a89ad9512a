// Per-device tables of a function from a 16-bit sample to a 16-bit sample.
// While a stateless device's parameters hold still over a tick, its output
// sample depends only on its input sample; a table indexed by the input
// remembers each result the first time it is computed and serves it from
// then on, for as long as the parameters stay the same.
//
// A table is valid for one key (the bit patterns of the parameters that
// define the function, and what kind of device it is). A new key bumps the
// table's stamp, which invalidates every entry at once; an entry holds its
// stamp in the upper 16 bits and the result in the lower 16. The tables are
// allocated once with the engine (zero-filled: untouched pages cost nothing)
// and handed out to devices by record offset, so the walk never allocates.
// A device that finds no free table computes every sample directly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "sequencer/slots.h"

namespace fx {

constexpr int kSampleMemoTables = 48;
constexpr size_t kSampleMemoEntries = 65536;
constexpr int kSampleMemoKeyWords = 6;

// What a table's function depends on. Unused words stay 0.
struct SampleKey {
  uint32_t w[kSampleMemoKeyWords] = {};
  bool operator==(const SampleKey&) const = default;
};

// One device's table for the current tick; an empty one (no table free)
// computes every sample directly.
class SampleTable {
 public:
  SampleTable() = default;
  SampleTable(uint32_t* entries, uint32_t stamp) : entries_(entries), stamp_(stamp << 16) {}
  explicit operator bool() const { return entries_ != nullptr; }

  // f(x), computed on the first use of x under the current key.
  template <class F>
  int16_t operator()(int16_t x, F&& f) {
    uint32_t& slot = entries_[uint16_t(x)];
    if ((slot & 0xffff0000u) == stamp_) return int16_t(uint16_t(slot));
    const int16_t y = f(x);
    slot = stamp_ | uint16_t(y);
    return y;
  }

 private:
  uint32_t* entries_ = nullptr;
  uint32_t stamp_ = 0;  // shifted to the upper half
};

class SampleMemoPool {
 public:
  void allocate(int tables) {
    if (tables > kSampleMemoTables) tables = kSampleMemoTables;
    entries_.reset(static_cast<uint32_t*>(std::calloc(size_t(tables) * kSampleMemoEntries,
                                                      sizeof(uint32_t))));
    if (!entries_) throw std::bad_alloc();
    count_ = tables;
    for (Head& h : heads_) h = Head{};
  }

  // The table of the device at `owner`, set to `key`; an empty one when the
  // pool is full (or was never allocated).
  SampleTable bind(size_t owner, const SampleKey& key) {
    for (int i = 0; i < count_; ++i) {
      Head& h = heads_[i];
      if (h.used && h.owner != owner) continue;
      if (!h.used) {
        h.used = true;
        h.owner = owner;
        h.key = key;
        h.stamp = 1;  // the zero-filled entries carry stamp 0
      } else if (!(h.key == key)) {
        h.key = key;
        if (++h.stamp > 0xffff) {
          // The stamp wrapped: entries of a stamp long past would match again.
          std::memset(table(i), 0, kSampleMemoEntries * sizeof(uint32_t));
          h.stamp = 1;
        }
      }
      return SampleTable(table(i), h.stamp);
    }
    return SampleTable();
  }

 private:
  struct Head {
    bool used = false;
    size_t owner = 0;
    SampleKey key;
    uint32_t stamp = 0;
  };
  struct Free {
    void operator()(uint32_t* p) const { std::free(p); }
  };

  uint32_t* table(int i) { return entries_.get() + size_t(i) * kSampleMemoEntries; }

  Head heads_[kSampleMemoTables];
  int count_ = 0;
  std::unique_ptr<uint32_t, Free> entries_;
};

// Whether p has the same value at every frame of the tick: its slot is
// inactive, or drives the same bits at every frame (an envelope past its last
// breakpoint, a note parameter held through the tick). p[0] is then the value.
inline bool holds_still(const TickParam& p) {
  if (p.constant()) return true;
  const uint32_t first = std::bit_cast<uint32_t>(p.values[0]);
  for (int n = 1; n < kFrames; ++n)
    if (std::bit_cast<uint32_t>(p.values[n]) != first) return false;
  return true;
}

// Rewrites `count` samples in place through f: through the table when there
// is one, else by calling f on each.
template <class F>
void map_samples(SampleTable table, int16_t* samples, int count, F&& f) {
  if (!table) {
    for (int i = 0; i < count; ++i) samples[i] = f(samples[i]);
    return;
  }
  for (int i = 0; i < count; ++i) samples[i] = table(samples[i], f);
}

}  // namespace fx
