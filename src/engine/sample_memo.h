// Per-device tables of a function of a 16-bit sample: to a 16-bit sample, or
// to a float for a device that scales the function's value by a parameter
// that moves during the tick. While a stateless device's parameters are
// steady over a tick, its output sample depends only on its input sample; a
// table indexed by the input remembers each result the first time it is
// computed and serves it from then on, for as long as the parameters stay
// the same.
//
// A table is valid for one key (the bit patterns of the parameters that
// define the function, and what kind of device it is). A new key forgets
// every entry at once (a bit per entry marks those computed). The tables are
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

#include "arith/bit_cast.h"
#include "arith/shared.h"
#include "arith/simd.h"
#include "engine/slots.h"

namespace fx {

constexpr int kSampleMemoTables = 48;
constexpr size_t kSampleMemoEntries = 65536;
constexpr int kSampleMemoKeyWords = 6;
constexpr int kFloatMemoTables = 16;

// What a table's function depends on. Unused words stay 0.
struct SampleKey {
  uint32_t w[kSampleMemoKeyWords] = {};
  bool operator==(const SampleKey&) const = default;
};

// One device's table for the current tick; an empty one (no table free)
// computes every sample directly.
template <class T>
class MemoTable {
 public:
  MemoTable() = default;
  MemoTable(T* values, uint64_t* known) : values_(values), known_(known) {}
  explicit operator bool() const { return values_ != nullptr; }

  // f(x), computed on the first use of x under the current key.
  template <class F>
  T operator()(int16_t x, F&& f) {
    const uint16_t i = uint16_t(x);
    uint64_t& word = known_[i >> 6];
    const uint64_t bit = uint64_t(1) << (i & 63);
    if (word & bit) return values_[i];
    const T y = f(x);
    values_[i] = y;
    word |= bit;
    return y;
  }

  // Asks for x's entry ahead of its use: the tables are far larger than the
  // caches keep between two ticks of a device.
  void prefetch(int16_t x) const { __builtin_prefetch(values_ + uint16_t(x)); }

 private:
  T* values_ = nullptr;
  uint64_t* known_ = nullptr;  // one bit per entry: computed under this key
};

template <class T, int kTables>
class MemoPool {
 public:
  void allocate(int tables) {
    if (tables > kTables) tables = kTables;
    values_.reset(static_cast<T*>(std::calloc(size_t(tables) * kSampleMemoEntries, sizeof(T))));
    known_.reset(
        static_cast<uint64_t*>(std::calloc(size_t(tables) * kKnownWords, sizeof(uint64_t))));
    if (!values_ || !known_) throw std::bad_alloc();
    count_ = tables;
    for (Head& h : heads_) h = Head{};
  }

  // The table of the device at `owner`, set to `key`; an empty one when the
  // pool is full (or was never allocated).
  MemoTable<T> bind(size_t owner, const SampleKey& key) {
    for (int i = 0; i < count_; ++i) {
      Head& h = heads_[i];
      if (h.used && h.owner != owner) continue;
      if (!h.used) {
        h.used = true;
        h.owner = owner;
        h.key = key;  // the zero-filled bits know no entry yet
      } else if (!(h.key == key)) {
        h.key = key;
        std::memset(known(i), 0, kKnownWords * sizeof(uint64_t));
      }
      return MemoTable<T>(values_.get() + size_t(i) * kSampleMemoEntries, known(i));
    }
    return MemoTable<T>();
  }

 private:
  // The marks of the entries computed under the current key take a bit
  // each, so that a new key forgets every entry with one small clear.
  static constexpr size_t kKnownWords = kSampleMemoEntries / 64;
  struct Head {
    bool used = false;
    size_t owner = 0;
    SampleKey key;
  };
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };

  uint64_t* known(int i) { return known_.get() + size_t(i) * kKnownWords; }

  Head heads_[kTables];
  int count_ = 0;
  std::unique_ptr<T, Free> values_;
  std::unique_ptr<uint64_t, Free> known_;
};

using SampleTable = MemoTable<int16_t>;
using SampleMemoPool = MemoPool<int16_t, kSampleMemoTables>;
using FloatTable = MemoTable<float>;
using FloatMemoPool = MemoPool<float, kFloatMemoTables>;

FX_ISA_BEGIN
// Whether p has the same value at every frame of its part: its slot is
// inactive, or drives the same bits at every frame (an envelope past its last
// breakpoint, a note parameter held through the tick). p[0] is then the value.
inline bool steady_bits(const TickParam& p) {
  return p.steady() ||
         first_other_bits(p.values, 1, p.count, fx::bit_cast<uint32_t>(p.values[0])) == p.count;
}

// Whether each of `frames` stereo frames has the same sample on both
// channels. A stateless device whose parameters do not depend on the channel
// then gives both channels the same output, computed once.
inline bool mono_tick(const int16_t* samples, int frames) {
  bool mono = true;
  for (int n = 0; n < frames; ++n) mono &= samples[2 * n] == samples[2 * n + 1];
  return mono;
}

// Rewrites the samples of `frames` stereo frames in place through f: through
// the table when there is one, else by calling f on each. Mono frames look up
// their left samples only.
template <class F>
void map_samples(SampleTable table, int16_t* samples, int frames, F&& f) {
  const int count = 2 * frames;
  if (!table) {
    for (int i = 0; i < count; ++i) samples[i] = f(samples[i]);
    return;
  }
  constexpr int kAhead = 32;
  int i = 0;
  if (mono_tick(samples, frames)) {
    for (; i + kAhead < count; i += 2) {
      table.prefetch(samples[i + kAhead]);
      samples[i] = samples[i + 1] = table(samples[i], f);
    }
    for (; i < count; i += 2) samples[i] = samples[i + 1] = table(samples[i], f);
    return;
  }
  for (; i + kAhead < count; ++i) {
    table.prefetch(samples[i + kAhead]);
    samples[i] = table(samples[i], f);
  }
  for (; i < count; ++i) samples[i] = table(samples[i], f);
}

// The stereo samples of `frames` frames as store_sample(w[i] * scale[n]) for
// frame n, eight at a time where the build has the vector unit.
inline void store_scaled(int16_t* samples, const float* w, const float* scale, int frames) {
  int n = 0;
#if FX_SIMD
  for (; n + 4 <= frames; n += 4)
    simd::store_samples(samples + 2 * n,
                        _mm256_mul_ps(_mm256_loadu_ps(w + 2 * n), simd::per_frame(scale + n)));
#endif
  for (; n < frames; ++n)
    for (int c = 0; c < 2; ++c) samples[2 * n + c] = store_sample(w[2 * n + c] * scale[n]);
}

// Rewrites the stereo samples of `frames` frames in place as
// store_sample(f(x) * scale[n]) for frame n: f through the table (or
// directly without one), then the scaled stores.
template <class F>
void map_scaled(FloatTable table, int16_t* samples, const float* scale, int frames, F&& f) {
  float w[2 * kFrames];
  const int count = 2 * frames;
  if (table && mono_tick(samples, frames)) {
    constexpr int kAhead = 32;
    int i = 0;
    for (; i + kAhead < count; i += 2) {
      table.prefetch(samples[i + kAhead]);
      w[i] = w[i + 1] = table(samples[i], f);
    }
    for (; i < count; i += 2) w[i] = w[i + 1] = table(samples[i], f);
  } else if (table) {
    constexpr int kAhead = 32;
    int i = 0;
    for (; i + kAhead < count; ++i) {
      table.prefetch(samples[i + kAhead]);
      w[i] = table(samples[i], f);
    }
    for (; i < count; ++i) w[i] = table(samples[i], f);
  } else {
    for (int i = 0; i < count; ++i) w[i] = f(samples[i]);
  }
  store_scaled(samples, w, scale, frames);
}

FX_ISA_END
}  // namespace fx
