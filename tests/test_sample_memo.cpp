// The per-device sample tables: the pool's keys, owners, stamps and fallback,
// and the distortion and the waveshaper giving the same samples through their
// tables as through the frame-by-frame path, across changes of parameters.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "kinds/table.h"
#include "slot_drive.h"
#include "engine/engine.h"
#include "format/writer.h"

namespace {

using namespace fx;

SampleKey key_of(float a, float b = 0.0f) {
  return SampleKey{{1, std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b)}};
}

// Looks x up in t with f = x + offset, counting the calls of f.
int16_t look(SampleTable t, int16_t x, int offset, int* calls) {
  return t(x, [&](int16_t v) {
    ++*calls;
    return int16_t(v + offset);
  });
}

TEST(SampleMemoPool, KeysOwnersAndNonFiniteBits) {
  SampleMemoPool pool;
  pool.allocate(kSampleMemoTables);
  int calls = 0;
  const float nan_a = std::bit_cast<float>(0x7fc00000u);
  const float nan_b = std::bit_cast<float>(0x7fc00001u);
  const float inf = std::numeric_limits<float>::infinity();
  // Each row rebinds the device at offset 100; `fresh` says the key differs
  // from the previous row's, so a cached sample must be computed again.
  struct Row {
    SampleKey key;
    bool fresh;
  };
  const Row rows[] = {
      {key_of(0.5f), true},     {key_of(0.5f), false},   {key_of(0.25f), true},
      {key_of(0.0f), true},     {key_of(-0.0f), true},   {key_of(nan_a), true},
      {key_of(nan_a), false},   {key_of(nan_b), true},   {key_of(inf), true},
      {key_of(-inf), true},     {key_of(-inf, 1), true}, {key_of(0.5f), true},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const int offset = int(i) + 1;
    SampleTable t = pool.bind(100, rows[i].key);
    ASSERT_TRUE(t);
    calls = 0;
    const int16_t y = look(t, 7, offset, &calls);
    EXPECT_EQ(calls, rows[i].fresh ? 1 : 0) << "row " << i;
    if (rows[i].fresh) {
      EXPECT_EQ(y, 7 + offset) << "row " << i;
    }
    // A second use of the same input in the same tick comes from the table.
    EXPECT_EQ(look(t, 7, 1000, &calls), y);
    EXPECT_EQ(calls, rows[i].fresh ? 1 : 0) << "row " << i;
  }
  // Another device with the same key has a table of its own; the extreme
  // inputs index the table's two ends.
  SampleTable other = pool.bind(200, key_of(0.5f));
  calls = 0;
  EXPECT_EQ(look(other, 7, 50, &calls), 57);
  EXPECT_EQ(look(other, -32768, 1, &calls), -32767);
  EXPECT_EQ(look(other, 32767, -1, &calls), 32766);
  EXPECT_EQ(calls, 3);
}

TEST(SampleMemoPool, FullOrMissingPoolComputesDirectly) {
  SampleMemoPool pool;
  pool.allocate(2);
  EXPECT_TRUE(pool.bind(10, key_of(1.0f)));
  EXPECT_TRUE(pool.bind(20, key_of(1.0f)));
  EXPECT_FALSE(pool.bind(30, key_of(1.0f)));
  EXPECT_TRUE(pool.bind(10, key_of(2.0f)));  // an owner keeps its table

  std::vector<int16_t> samples = {1, 2, 2, -5};
  int calls = 0;
  map_samples(pool.bind(30, key_of(1.0f)), samples.data(), int(samples.size()) / 2, [&](int16_t x) {
    ++calls;
    return int16_t(x * 3);
  });
  EXPECT_EQ(samples, (std::vector<int16_t>{3, 6, 6, -15}));
  EXPECT_EQ(calls, 4);

  SampleMemoPool never_allocated;
  EXPECT_FALSE(never_allocated.bind(10, key_of(1.0f)));
}

TEST(SampleMemoPool, StampWrapForgetsOldEntries) {
  // An entry made under stamp 1 must not be served when the stamp comes
  // round to 1 again after 65535 key changes.
  SampleMemoPool pool;
  pool.allocate(1);
  int calls = 0;
  look(pool.bind(0, key_of(0.0f)), 7, 1, &calls);
  for (int i = 1; i <= 65534; ++i) pool.bind(0, key_of(float(i)));
  calls = 0;
  EXPECT_EQ(look(pool.bind(0, key_of(-1.0f)), 7, 2, &calls), 9);
  EXPECT_EQ(calls, 1);
}

// ---- The devices: through their tables and computed directly --------------

// Every 16-bit value once in a scrambled order, then again in another: the
// second sweep reads back what the first one stored.
std::vector<int16_t> sweep_inputs() {
  std::vector<int16_t> in;
  for (uint32_t pass = 0; pass < 2; ++pass)
    for (uint32_t i = 0; i < 65536; ++i) in.push_back(int16_t(uint16_t(i * (pass ? 40503u : 7919u))));
  return in;
}

// The same values as mono frames (both channels equal, which looks up one
// channel), every other tick with one frame that is not mono (the last of
// the tick, or the first), which looks up both.
std::vector<int16_t> mono_inputs() {
  std::vector<int16_t> in;
  for (int16_t v : sweep_inputs()) in.insert(in.end(), {v, v});
  const size_t tick = 2 * kFrames;
  for (size_t start = 0; start + tick <= in.size(); start += 2 * tick) {
    const size_t frame = (start / (2 * tick)) % 2 ? 0 : kFrames - 1;
    in[start + 2 * frame + 1] = int16_t(~in[start + 2 * frame]);
  }
  return in;
}

// Two copies of one device with the stand-in child, both driven by the same
// g_drives: `memo` with the engine's tables, `direct` with none, so that it
// computes every sample. Field writes go to both.
struct Pair {
  std::unique_ptr<Engine> memo = make_engine(), direct = make_engine();
  size_t device = 0;
  Handler handler;

  Pair(uint8_t op, Handler h) : handler(h) {
    g_drives.clear();
    StreamWriter w;
    device = w.add(op);
    w.add(kModulation);
    w.terminate();
    load_device_fixture(*memo, w.bytes());
    load_device_fixture(*direct, w.bytes());
    direct->sample_memo = SampleMemoPool();
  }
  template <class T>
  void set(uint32_t field, T v) {
    store<T>(memo->stream.data + device + field, v);
    store<T>(direct->stream.data + device + field, v);
  }
  // Runs both on the same inputs, tick by tick; returns the index of the
  // first sample that differs, or -1.
  long compare(const std::vector<int16_t>& in) {
    for (size_t start = 0; start < in.size(); start += 2 * kFrames) {
      for (Engine* e : {memo.get(), direct.get()}) {
        for (int i = 0; i < 2 * kFrames; ++i)
          e->tick_buffers[0][i] = in[(start + size_t(i)) % in.size()];
        e->cursor = device;
        handler(*e);
      }
      for (int i = 0; i < 2 * kFrames; ++i)
        if (memo->tick_buffers[0][i] != direct->tick_buffers[0][i]) return long(start) + i;
    }
    return -1;
  }
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// A slot held at one value for the whole tick; slot -1 drives nothing.
struct Held {
  int slot = -1;
  uint8_t op = 0;
  float value = 0.0f;
};
void hold(const Held& h) {
  g_drives.clear();
  if (h.slot >= 0) g_drives.push_back({h.slot, h.op, h.value});
}

struct DistortionSet {
  uint8_t drive, bias;
  int16_t exponent;
  uint8_t level, blend;
  Held held = {};
};

TEST(SampleMemoDevices, DistortionTableMatchesDirect) {
  const DistortionSet sets[] = {
      {0, 0, 0, 255, 0},       {22, 0, 52, 255, 0},  {14, 0, -30, 255, 0}, {12, 0, 100, 255, 0},
      // One field at a time, from tick to tick.
      {12, 1, 100, 255, 0},    {12, 1, 101, 255, 0}, {12, 1, 101, 254, 0}, {12, 1, 101, 254, 1},
      {13, 1, 101, 254, 1},
      {0, 0, -255, 255, 0},    {0, 51, 79, 200, 128}, {255, 255, 127, 255, 255},
      // p far below zero: |v|^p is infinite at v = 0 and the sine a NaN.
      {0, 0, -300, 255, 0},    {9, 0, -32768, 255, 7}, {255, 0, 32767, 1, 0},
      // Held slots, non-finite ones among them: drive, bias, exponent, level
      // and blend divided by zero (infinite, or NaN for a zero field).
      {12, 0, 50, 255, 0, {0, 1, 60.0f}},  {14, 0, -30, 255, 0, {3, 0, 150.0f}},
      {14, 0, -30, 255, 0, {3, 0, 600.0f}},  // level above 1: the store wraps
      {12, 0, 50, 255, 0, {0, 4, 0.0f}},   {0, 0, 50, 255, 0, {0, 4, 0.0f}},
      {0, 3, 50, 255, 0, {1, 4, 0.0f}},    {0, 0, 50, 255, 0, {2, 4, 0.0f}},
      {0, 0, 50, 255, 0, {3, 4, 0.0f}},    {0, 0, 50, 255, 9, {4, 4, 0.0f}},
      {0, 0, 50, 255, 0, {2, 0, kNaN}},    {0, 0, 50, 255, 0, {0, 0, -kInf}},
      {22, 0, 52, 255, 0},  // back to an earlier key
  };
  Pair pair(kDistortion, handle_distortion);
  for (const std::vector<int16_t>& in : {sweep_inputs(), mono_inputs()}) {
    for (size_t i = 0; i < std::size(sets); ++i) {
      const DistortionSet& s = sets[i];
      pair.set<uint8_t>(distortion_rec::drive, s.drive);
      pair.set<uint8_t>(distortion_rec::bias, s.bias);
      pair.set<int16_t>(distortion_rec::exponent, s.exponent);
      pair.set<uint8_t>(distortion_rec::level, s.level);
      pair.set<uint8_t>(distortion_rec::blend, s.blend);
      hold(s.held);
      EXPECT_EQ(pair.compare(in), -1) << "set " << i << (in.size() > 131072 ? " mono" : "");
    }
  }
}

struct WaveshaperSet {
  uint8_t mode;
  uint16_t pregain;
  uint8_t gain;
  Held held = {};
};

TEST(SampleMemoDevices, WaveshaperTableMatchesDirect) {
  const WaveshaperSet sets[] = {
      {1, 63, 255},   {2, 20, 255}, {3, 147, 255}, {4, 66, 255},  {5, 66, 255},  {5, 67, 255},
      {5, 67, 254},   {5, 190, 128}, {3, 0, 255},  {1, 65535, 255}, {2, 65535, 3}, {4, 190, 0},
      {0, 32, 255},   {6, 32, 255},  // clip and identity: no table
      // Held slots: an added pre-gain, a gain above 1, non-finite gains.
      {2, 20, 255, {1, 1, 16.0f}},  {4, 66, 255, {2, 0, 400.0f}}, {3, 147, 255, {1, 4, 0.0f}},
      {5, 0, 255, {1, 4, 0.0f}},    {2, 20, 255, {2, 4, 0.0f}},   {2, 20, 0, {2, 4, 0.0f}},
      {1, 63, 255, {1, 0, kNaN}},   {4, 66, 255, {2, 0, -kInf}},
      {1, 63, 255},   // back to the first key
  };
  Pair pair(kWaveshaper, handle_waveshaper);
  for (const std::vector<int16_t>& in : {sweep_inputs(), mono_inputs()}) {
    for (size_t i = 0; i < std::size(sets); ++i) {
      const WaveshaperSet& s = sets[i];
      pair.set<uint8_t>(waveshaper_rec::mode, s.mode);
      pair.set<uint16_t>(waveshaper_rec::pregain, s.pregain);
      pair.set<uint8_t>(waveshaper_rec::gain, s.gain);
      hold(s.held);
      EXPECT_EQ(pair.compare(in), -1) << "set " << i << (in.size() > 131072 ? " mono" : "");
    }
  }
}

// An output level (gain) that moves within the tick with a curve that holds
// still: the curve's values come from a float table and are scaled frame by
// frame, on stereo and on mono ticks.
int g_moving_slot = 0;
void drive_ramp(Engine& e) {
  Slot& s = e.slots[g_moving_slot];
  s.active = 1;
  s.read_op = 0;
  for (int n = 0; n < kFrames; ++n) s.values[n] = 100.0f + float(n % 200);
}
TEST(SampleMemoDevices, ScaledTablesMatchDirect) {
  struct Device { uint8_t op; Handler handler; int slot; uint8_t mode; } devices[] = {
      {kDistortion, handle_distortion, 3, 0},
      {kWaveshaper, handle_waveshaper, 2, 2},
      {kWaveshaper, handle_waveshaper, 2, 4},
  };
  for (const Device& d : devices) {
    Pair pair(d.op, d.handler);
    for (Engine* e : {pair.memo.get(), pair.direct.get()}) e->registry[kModulation].handler = drive_ramp;
    g_moving_slot = d.slot;
    if (d.op == kDistortion) {
      pair.set<uint8_t>(distortion_rec::drive, 14);
      pair.set<int16_t>(distortion_rec::exponent, -30);
    } else {
      pair.set<uint8_t>(waveshaper_rec::mode, d.mode);
      pair.set<uint16_t>(waveshaper_rec::pregain, 66);
    }
    for (const std::vector<int16_t>& in : {sweep_inputs(), mono_inputs()})
      EXPECT_EQ(pair.compare(in), -1) << int(d.op) << " mode " << int(d.mode);
  }
}

TEST(SampleMemoDevices, ParameterMovingWithinTheTickIsComputedFrameByFrame) {
  // A pre-gain ramp over the tick: the same inputs at different frames get
  // different gains, which a table of the input alone could not give.
  Pair pair(kWaveshaper, handle_waveshaper);
  pair.set<uint8_t>(waveshaper_rec::mode, 2);
  pair.set<uint16_t>(waveshaper_rec::pregain, 0);
  pair.set<uint8_t>(waveshaper_rec::gain, 255);
  for (int tick = 0; tick < 2; ++tick) {
    for (Engine* e : {pair.memo.get(), pair.direct.get()}) {
      g_drives.clear();
      e->registry[kModulation].handler = [](Engine& en) {
        Slot& s = en.slots[1];
        s.active = 1;
        s.read_op = 0;
        for (int n = 0; n < kFrames; ++n) s.values[n] = float(n);
      };
      for (int i = 0; i < 2 * kFrames; ++i) e->tick_buffers[0][i] = 1000;
      e->cursor = pair.device;
      pair.handler(*e);
    }
    for (int i = 0; i < 2 * kFrames; ++i)
      ASSERT_EQ(pair.memo->tick_buffers[0][i], pair.direct->tick_buffers[0][i]) << i;
    EXPECT_NE(pair.memo->tick_buffers[0][0], pair.memo->tick_buffers[0][2 * kFrames - 2]);
  }
}

}  // namespace
