// The chorus: taps into the previous and current tick at fixed fractions of
// the depth, their average scaled by the output gain, and the one-tick
// history kept in the record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "arith/shared.h"
#include "engine/engine.h"
#include "kinds/table.h"
#include "format/writer.h"
#include "slot_drive.h"

namespace {

using namespace fx;

struct Params {
  uint8_t voices = 1;
  uint16_t depth = 0;
  int8_t gain = 0;
  uint8_t bypass = 0;
};

struct Rig {
  std::unique_ptr<Engine> e = make_engine();
  size_t device = 0;

  explicit Rig(const Params& p, std::vector<SlotDrive> drives = {}) {
    g_drives = std::move(drives);
    g_child_runs = 0;
    StreamWriter w;
    device = w.add(kChorus);
    w.set<uint8_t>(device, chorus_rec::voices, p.voices);
    w.set<uint16_t>(device, chorus_rec::depth, p.depth);
    w.set<int8_t>(device, chorus_rec::gain, p.gain);
    w.set<uint8_t>(device, chorus_rec::bypass, p.bypass);
    w.add(kModulation);
    w.terminate();
    load_device_fixture(*e, w.bytes());
  }
  int16_t* buf() { return e->tick_buffers[0]; }
  int16_t history(uint32_t channel_offset, int n) {
    return load<int16_t>(e->stream.data + device + channel_offset + 2 * n);
  }
  // Fills the tick buffer from f(frame) (left) and -f(frame) (right), runs
  // one tick and returns the left outputs.
  template <class F>
  std::vector<int16_t> tick(F f, bool mirrored = true) {
    for (int n = 0; n < kFrames; ++n) {
      buf()[2 * n] = int16_t(f(n));
      buf()[2 * n + 1] = int16_t(-f(n));
    }
    e->cursor = device;
    handle_chorus(*e);
    std::vector<int16_t> out(kFrames);
    for (int n = 0; n < kFrames; ++n) {
      out[n] = buf()[2 * n];
      if (mirrored) {
        EXPECT_EQ(buf()[2 * n + 1], int16_t(-out[n])) << "frame " << n;
      }
    }
    return out;
  }
};

int ramp_a(int n) { return 10 * n + 3; }       // previous tick
int ramp_b(int n) { return -20 * n + 9000; }   // current tick
// Input at position p of the working array: previous tick, then current.
int held(int p) { return p < kFrames ? ramp_a(p) : ramp_b(p - kFrames); }

TEST(Chorus, DepthZeroPassesTheInput) {
  for (uint8_t voices : {1, 2, 7}) {
    Rig rig({.voices = voices, .depth = 0});
    const auto out = rig.tick(ramp_b);
    for (int n = 0; n < kFrames; ++n) {
      // Every tap reads frame n; V taps times 1/V can lose one unit.
      const int x = ramp_b(n);
      if (voices == 1)
        ASSERT_EQ(out[n], x) << n;
      else
        ASSERT_LE(std::abs(out[n] - x), 1) << int(voices) << " voices, frame " << n;
    }
  }
}

TEST(Chorus, OneVoiceAtFullDepthDelaysBy367Frames) {
  // Depths above one tick behave exactly like 735.
  for (uint16_t depth : {735, 736, 5229, 65535}) {
    Rig rig({.voices = 1, .depth = depth});
    rig.tick(ramp_a);
    const auto out = rig.tick(ramp_b);
    for (int n = 0; n < kFrames; ++n) ASSERT_EQ(out[n], held(kFrames + n - 367)) << depth << " " << n;
    // The record now holds this tick's input for the next one.
    for (int n = 0; n < kFrames; n += 61) {
      EXPECT_EQ(rig.history(chorus_rec::history_left, n), ramp_b(n));
      EXPECT_EQ(rig.history(chorus_rec::history_right, n), -ramp_b(n));
    }
  }
}

TEST(Chorus, OutputGain) {
  struct Case {
    int8_t gain;
    int in, out;
  } cases[] = {
      {-64, 12345, 0},     // multiplier 0: silent
      {-128, 1000, -1000}, // multiplier -1
      {32, 1000, 1500},
      {64, 1000, 2000},
      {64, 20000, 32767},  // clipped
      {64, -20000, -32767},
  };
  for (const Case& c : cases) {
    Rig rig({.voices = 1, .depth = 0, .gain = c.gain});
    const auto out = rig.tick([&](int) { return c.in; });
    EXPECT_EQ(out[0], c.out) << int(c.gain) << " " << c.in;
    EXPECT_EQ(out[kFrames - 1], c.out) << int(c.gain) << " " << c.in;
  }
}

// A chorus whose voice count, depth and gain are steady runs tap by tap over
// the whole tick; the same values driven through the slots (pass-through)
// take the frame-by-frame path. Both must give the same samples, clipped
// ones included, over two ticks so that the history is read too.
TEST(Chorus, SteadyTapsMatchTheFrameByFramePath) {
  struct Case { uint8_t voices; uint16_t depth; int8_t gain; } cases[] = {
      {5, 36, 84}, {9, 5229, 106}, {7, 420, 127}, {1, 735, -100}, {3, 0, 0},
  };
  for (const Case& c : cases) {
    // The stand-in children drive the slots listed last; set per run below.
    const std::vector<SlotDrive> drives = {
        {0, 0, float(c.voices)}, {1, 0, float(c.depth)}, {2, 0, float(c.gain)}};
    // Stereo ticks; mono ticks (one channel's taps serve both), among them
    // one with a single stereo frame, which is then held for the next tick.
    for (int shape : {0, 1}) {
      Rig steady({.voices = c.voices, .depth = c.depth, .gain = c.gain});
      Rig driven({.voices = c.voices, .depth = c.depth, .gain = c.gain});
      uint32_t x = c.depth;
      for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 2 * kFrames; ++i) {
          x = x * 1103515245u + 12345u;
          steady.buf()[i] = driven.buf()[i] = int16_t(x >> 16);
        }
        if (shape == 1) {
          for (int n = 0; n < kFrames; ++n)
            steady.buf()[2 * n + 1] = driven.buf()[2 * n + 1] = steady.buf()[2 * n];
          if (t == 2)
            steady.buf()[2 * 700 + 1] = driven.buf()[2 * 700 + 1] = int16_t(~steady.buf()[2 * 700]);
        }
        for (Rig* rig : {&steady, &driven}) {
          g_drives = rig == &driven ? drives : std::vector<SlotDrive>{};
          rig->e->cursor = rig->device;
          handle_chorus(*rig->e);
        }
        ASSERT_EQ(driven.e->slots[2].active, 1);
        ASSERT_EQ(steady.e->slots[2].active, 0);
        for (int i = 0; i < 2 * kFrames; ++i)
          ASSERT_EQ(steady.buf()[i], driven.buf()[i])
              << int(c.voices) << " shape " << shape << " tick " << t << " sample " << i;
      }
    }
  }
}

TEST(Chorus, FractionalVoiceCountSumsTheCeilingAndDividesByTheCount) {
  // 2.5 voices through a pass-through slot: three taps read frame n itself,
  // 3x / 2.5 = 1.2x.
  {
    Rig rig({.voices = 9, .depth = 0}, {{0, 0, 2.5f}});
    const auto out = rig.tick([](int) { return 1000; });
    EXPECT_EQ(out[0], 1200);
    EXPECT_EQ(out[kFrames - 1], 1200);
  }
  // At full depth the three taps sit at 0.5, 0.9207 and 0.9546 of 735.
  {
    Rig rig({.voices = 1, .depth = 735}, {{0, 0, 2.5f}});
    rig.tick(ramp_a);
    const auto out = rig.tick(ramp_b);
    for (int n = 0; n < kFrames; n += 7) {
      const int p = kFrames + n;
      const float sum = float(held(p - 367)) + float(held(p - 676)) + float(held(p - 701));
      EXPECT_NEAR(out[n], sum / 2.5f, 1.0f) << n;
    }
  }
}

TEST(Chorus, TapsStayInsideTheTwoTicksHeld) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  {
    // Depth -1000, one voice: d = -500 reads 500 frames ahead; taps past the
    // newest frame read the newest frame.
    Rig rig({.voices = 1, .depth = 735}, {{1, 0, -1000.0f}});
    rig.tick(ramp_a);
    const auto out = rig.tick(ramp_b);
    for (int n = 0; n < kFrames; ++n)
      ASSERT_EQ(out[n], ramp_b(n + 500 < kFrames ? n + 500 : kFrames - 1)) << n;
  }
  {
    // An infinitely negative depth: every tap reads the newest frame.
    Rig rig({.voices = 3, .depth = 735}, {{1, 0, -inf}});
    const auto out = rig.tick(ramp_b);
    EXPECT_EQ(out[0], ramp_b(kFrames - 1));
    EXPECT_EQ(out[400], ramp_b(kFrames - 1));
  }
  {
    // A NaN depth counts as 735.
    Rig rig({.voices = 1, .depth = 0}, {{1, 0, nan}});
    rig.tick(ramp_a);
    const auto out = rig.tick(ramp_b);
    EXPECT_EQ(out[0], held(kFrames - 367));
    EXPECT_EQ(out[700], held(kFrames + 700 - 367));
  }
}

TEST(Chorus, VoiceCountsWithoutTaps) {
  {
    // No taps at V = 0: 0/0, which the clip turns into -32767 on both
    // channels.
    Rig rig({.voices = 0, .depth = 100});
    const auto out = rig.tick([](int) { return 500; }, false);
    EXPECT_EQ(out[0], -32767);
    EXPECT_EQ(rig.buf()[1], -32767);
  }
  {
    // A negative count: no taps, 0.
    Rig rig({.voices = 1}, {{0, 0, -3.0f}});
    const auto out = rig.tick([](int) { return 500; });
    EXPECT_EQ(out[0], 0);
  }
  {
    // An infinite count ends after a bounded number of taps; the average
    // 1/inf x sum is 0.
    Rig rig({.voices = 1}, {{0, 0, std::numeric_limits<float>::infinity()}});
    const auto out = rig.tick([](int) { return 500; });
    EXPECT_EQ(out[0], 0);
  }
}

TEST(Chorus, BypassKeepsBufferAndHistoryAndRunsNoChildren) {
  Rig rig({.voices = 1, .depth = 735, .bypass = 1});
  store<int16_t>(rig.e->stream.data + rig.device + chorus_rec::history_left, 77);
  for (int i = 0; i < 2 * kFrames; ++i) rig.buf()[i] = int16_t(i);
  rig.e->cursor = rig.device;
  handle_chorus(*rig.e);
  EXPECT_EQ(g_child_runs, 0);
  EXPECT_EQ(rig.e->cursor, rig.device);
  for (int i = 0; i < 2 * kFrames; ++i) ASSERT_EQ(rig.buf()[i], i);
  EXPECT_EQ(rig.history(chorus_rec::history_left, 0), 77);
  EXPECT_EQ(rig.history(chorus_rec::history_left, 1), 0);
}

TEST(Chorus, FailedLiveTestRunsChildrenButKeepsBufferAndHistory) {
  Rig rig({.voices = 1, .depth = 735});
  rig.e->live[0] = 0;
  for (int i = 0; i < 2 * kFrames; ++i) rig.buf()[i] = 1000;
  rig.e->cursor = rig.device;
  handle_chorus(*rig.e);
  EXPECT_EQ(g_child_runs, 1);
  EXPECT_EQ(rig.e->cursor, rig.device + kind_record_length(kChorus));
  EXPECT_EQ(rig.buf()[0], 1000);
  EXPECT_EQ(rig.history(chorus_rec::history_left, 0), 0);
}

}  // namespace
