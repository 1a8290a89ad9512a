// Per-device tables of a function from a 16-bit sample to a float, for a
// device whose output is f(input) scaled by a parameter that moves during
// the tick while the parameters that define f hold still. Same scheme as the
// sample tables: one key per table, a stamp that invalidates every entry at
// once, entries filled on first use.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "sequencer/sample_memo.h"

namespace fx {

constexpr int kFloatMemoTables = 16;

class FloatTable {
 public:
  FloatTable() = default;
  FloatTable(uint64_t* entries, uint32_t stamp) : entries_(entries), stamp_(stamp) {}
  explicit operator bool() const { return entries_ != nullptr; }

  template <class F>
  float operator()(int16_t x, F&& f) {
    uint64_t& slot = entries_[uint16_t(x)];
    if (uint32_t(slot >> 32) == stamp_) return std::bit_cast<float>(uint32_t(slot));
    const float y = f(x);
    slot = (uint64_t(stamp_) << 32) | std::bit_cast<uint32_t>(y);
    return y;
  }

 private:
  uint64_t* entries_ = nullptr;
  uint32_t stamp_ = 0;
};

class FloatMemoPool {
 public:
  void allocate(int tables) {
    if (tables > kFloatMemoTables) tables = kFloatMemoTables;
    entries_.reset(static_cast<uint64_t*>(
        std::calloc(size_t(tables) * kSampleMemoEntries, sizeof(uint64_t))));
    if (!entries_) throw std::bad_alloc();
    count_ = tables;
    for (Head& h : heads_) h = Head{};
  }

  FloatTable bind(size_t owner, const SampleKey& key) {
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
        if (++h.stamp == 0) {
          std::memset(table(i), 0, kSampleMemoEntries * sizeof(uint64_t));
          h.stamp = 1;
        }
      }
      return FloatTable(table(i), h.stamp);
    }
    return FloatTable();
  }

 private:
  struct Head {
    bool used = false;
    size_t owner = 0;
    SampleKey key;
    uint32_t stamp = 0;
  };
  struct Free {
    void operator()(uint64_t* p) const { std::free(p); }
  };

  uint64_t* table(int i) { return entries_.get() + size_t(i) * kSampleMemoEntries; }

  Head heads_[kFloatMemoTables];
  int count_ = 0;
  std::unique_ptr<uint64_t, Free> entries_;
};

}  // namespace fx
