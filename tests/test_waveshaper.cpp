// The waveshaper on single samples: pre-gain, curve, output gain, and the
// device's bypass and live test.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "kinds/shape/shape.h"
#include "arith/shared.h"

#include "engine/engine.h"
#include "kinds/table.h"
#include "format/writer.h"
#include "slot_drive.h"

namespace {

using namespace fx;

struct Params {
  uint8_t mode = 0;
  uint16_t pregain = 0;
  uint8_t gain = 255, bypass = 0;
};

struct Rig {
  std::unique_ptr<Engine> e = make_engine();
  size_t device = 0;

  explicit Rig(const Params& p, bool with_child = false) {
    g_drives.clear();
    g_child_runs = 0;
    StreamWriter w;
    device = w.add(kWaveshaper);
    w.set<uint8_t>(device, waveshaper_rec::mode, p.mode);
    w.set<uint16_t>(device, waveshaper_rec::pregain, p.pregain);
    w.set<uint8_t>(device, waveshaper_rec::gain, p.gain);
    w.set<uint8_t>(device, waveshaper_rec::bypass, p.bypass);
    if (with_child) w.add(kModulation);
    w.terminate();
    load_device_fixture(*e, w.bytes());
  }
  int16_t* buf() { return e->tick_buffers[0]; }
  void run() {
    e->cursor = device;
    handle_waveshaper(*e);
  }
  // Left and right of frame 0 after a run on a buffer with `left` in every
  // left sample and `right` in every right one.
  std::pair<int16_t, int16_t> shape(int16_t left, int16_t right) {
    for (int n = 0; n < kFrames; ++n) {
      buf()[2 * n] = left;
      buf()[2 * n + 1] = right;
    }
    run();
    EXPECT_EQ(buf()[2 * kFrames - 2], buf()[0]);
    EXPECT_EQ(buf()[2 * kFrames - 1], buf()[1]);
    return {buf()[0], buf()[1]};
  }
};

struct Case {
  Params p;
  int16_t in, out;
};

TEST(Waveshaper, SampleTable) {
  const Case cases[] = {
      // Hard clip at unity: everything passes but -32768.
      {{.mode = 0}, 12345, 12345},
      {{.mode = 0}, 32767, 32767},
      {{.mode = 0}, -32767, -32767},
      {{.mode = 0}, -32768, -32767},
      // Soft saturation, G = 1.625.
      {{.mode = 2, .pregain = 20}, 1000, 1623},
      {{.mode = 2, .pregain = 20}, 32767, 30320},
      // Fold-back, G = 2.96875: 32767 is reflected almost down to -32767.
      {{.mode = 1, .pregain = 63}, 20000, 6159},
      {{.mode = 1, .pregain = 63}, 32767, -31743},
      // Quadratic-phase sine, G = 5.59375.
      {{.mode = 3, .pregain = 147}, 10000, 4325},
      {{.mode = 3, .pregain = 147}, 32767, -735},
      {{.mode = 3, .pregain = 147}, 0, 0},
      // Asymmetric saturation, G = 3.0625.
      {{.mode = 4, .pregain = 66}, 32767, 21084},
      {{.mode = 4, .pregain = 66}, -32767, -11539},
      // Identity, G = 2: 60000 keeps its low 16 bits; output gain 128 scales
      // before the store.
      {{.mode = 6, .pregain = 32}, 30000, -5536},
      {{.mode = 6, .pregain = 32, .gain = 128}, 30000, 30117},
      {{.mode = 255, .pregain = 32}, -1000, -2000},
  };
  for (const Case& c : cases) {
    Rig rig(c.p);
    // The same sample on both channels, then mirrored channels to show they
    // are shaped independently.
    const auto [l, r] = rig.shape(c.in, c.in);
    EXPECT_EQ(l, c.out) << "mode " << int(c.p.mode) << " pre-gain " << c.p.pregain << " in " << c.in;
    EXPECT_EQ(r, c.out) << "mode " << int(c.p.mode) << " pre-gain " << c.p.pregain << " in " << c.in;
  }
  Rig rig({.mode = 4, .pregain = 66});
  const auto [l, r] = rig.shape(32767, -32767);
  EXPECT_EQ(l, 21084);
  EXPECT_EQ(r, -11539);
}

TEST(Waveshaper, ModulatedGainsAndNonFiniteProducts) {
  {
    // Pre-gain slot, pass-through: 32 / 32 + 1 = G 2 in mode 6.
    Rig rig({.mode = 6}, true);
    g_drives = {{1, 0, 32.0f}};
    EXPECT_EQ(rig.shape(1000, -1000), std::make_pair(int16_t(2000), int16_t(-2000)));
  }
  {
    // Output gain 2.0 on a clipped curve: 2 * 32767 wraps to -2.
    Rig rig({.mode = 0}, true);
    g_drives = {{2, 0, 510.0f}};
    EXPECT_EQ(rig.shape(32767, 100), std::make_pair(int16_t(-2), int16_t(200)));
  }
  {
    // Output gain divided by 0: infinite H. A nonzero sample gives an
    // infinity, a zero one 0 * inf = NaN; both store 0.
    Rig rig({.mode = 0}, true);
    g_drives = {{2, 4, 0.0f}};
    EXPECT_EQ(rig.shape(1000, 0), std::make_pair(int16_t(0), int16_t(0)));
  }
  {
    // Slot 0 is not read by the waveshaper.
    Rig rig({.mode = 6}, true);
    g_drives = {{0, 0, 1e6f}};
    EXPECT_EQ(rig.shape(1000, -7), std::make_pair(int16_t(1000), int16_t(-7)));
  }
}

// Per-frame values for slots 1 and 2, written by the stand-in child below.
float g_pregain_values[kFrames], g_gain_values[kFrames];
uint8_t g_gain_op = 0;
void drive_moving(Engine& e) {
  for (int slot : {1, 2}) {
    Slot& s = e.slots[slot];
    s.active = 1;
    s.read_op = slot == 1 ? 1 : g_gain_op;
    for (int n = 0; n < kFrames; ++n)
      s.values[n] = slot == 1 ? g_pregain_values[n] : g_gain_values[n];
  }
}

// Curve 0 with gains that move from frame to frame runs its frames side by
// side while no output gain exceeds 1; larger, negative and NaN gains must
// still give the store rule's wrapped results.
TEST(Waveshaper, ClipWithMovingGainsMatchesEveryFrame) {
  struct Case { const char* what; uint8_t op; float gain_from, gain_to; } cases[] = {
      {"within 1", 0, 0.0f, 255.0f},
      {"negative", 0, -255.0f, 100.0f},
      {"above 1: wraps", 0, 0.0f, 600.0f},
      {"NaN gain", 4, 0.0f, 0.0f},  // divide by 0 at the frame with value 0
  };
  for (const Case& c : cases) {
    Rig rig({.mode = 0, .pregain = 40, .gain = 200}, true);
    rig.e->registry[kModulation].handler = drive_moving;
    g_gain_op = c.op;
    uint32_t x = 7;
    for (int n = 0; n < kFrames; ++n) {
      g_pregain_values[n] = float(n % 97) * 3.0f;
      g_gain_values[n] = c.gain_from + (c.gain_to - c.gain_from) * float(n) / float(kFrames - 1);
      for (int ch = 0; ch < 2; ++ch) {
        x = x * 1103515245u + 12345u;
        rig.buf()[2 * n + ch] = int16_t(x >> 16);
      }
    }
    if (c.op == 4) g_gain_values[100] = 0.0f;
    std::vector<int16_t> expect(2 * kFrames);
    for (int n = 0; n < kFrames; ++n) {
      const float g = combine(1, 40.0f / 32.0f, g_pregain_values[n] / 32.0f) + 1.0f;
      const float h = combine(c.op, (1.0f / 255.0f) * 200.0f, (1.0f / 255.0f) * g_gain_values[n]);
      for (int ch = 0; ch < 2; ++ch)
        expect[2 * n + ch] = store_sample(
            clamp_float(float(rig.buf()[2 * n + ch]) * g, -32767.0f, 32767.0f) * h);
    }
    rig.run();
    for (int i = 0; i < 2 * kFrames; ++i) ASSERT_EQ(rig.buf()[i], expect[i]) << c.what << " " << i;
  }
}

// The soft curve with a pre-gain that moves takes every sample's tanh at
// once, of the left samples only on a tick of mono frames; a tick with one
// frame that is not mono takes both channels.
TEST(Waveshaper, SoftCurveWithMovingPregainOnMonoAndStereoTicks) {
  for (int stereo_frame : {-1, 0, 734}) {
    Rig rig({.mode = 2, .pregain = 20, .gain = 230}, true);
    rig.e->registry[kModulation].handler = drive_moving;
    g_gain_op = 0;
    uint32_t x = 11;
    for (int n = 0; n < kFrames; ++n) {
      g_pregain_values[n] = float(n % 61) * 2.0f;
      g_gain_values[n] = 230.0f;
      x = x * 1103515245u + 12345u;
      rig.buf()[2 * n] = rig.buf()[2 * n + 1] = int16_t(x >> 16);
    }
    if (stereo_frame >= 0) rig.buf()[2 * stereo_frame + 1] = int16_t(~rig.buf()[2 * stereo_frame]);
    std::vector<int16_t> expect(2 * kFrames);
    for (int n = 0; n < kFrames; ++n) {
      const float g = combine(1, 20.0f / 32.0f, g_pregain_values[n] / 32.0f) + 1.0f;
      const float h = (1.0f / 255.0f) * 230.0f;
      for (int ch = 0; ch < 2; ++ch)
        expect[2 * n + ch] = store_sample(shape_sample(2, float(rig.buf()[2 * n + ch]) * g) * h);
    }
    rig.run();
    for (int i = 0; i < 2 * kFrames; ++i) ASSERT_EQ(rig.buf()[i], expect[i]) << stereo_frame << " " << i;
  }
}

// The fold is computed eight samples at a time within +-2^30 and sample by
// sample beyond; both must give the curve's own values for every input, at
// pre-gains that fold once, many times, straddle the bound or are not
// finite, with output gains held or moving.
TEST(Waveshaper, FoldMatchesTheCurveForEveryInput) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case { const char* what; float pregain, gain_from, gain_to; } cases[] = {
      {"unity", 0.0f, 255.0f, 255.0f},
      {"shipped", 63.0f, 255.0f, 255.0f},
      {"many folds", 65535.0f, 200.0f, 200.0f},
      {"straddles 2^30", 40000.0f * 32.0f, 255.0f, 255.0f},
      {"beyond 2^30", 1e8f, 255.0f, 255.0f},
      {"infinite", kInf, 255.0f, 255.0f},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 255.0f, 255.0f},
      {"moving gain", 190.0f, -255.0f, 600.0f},
  };
  for (const Case& c : cases) {
    Rig rig({.mode = 1, .pregain = 0, .gain = 255}, true);
    // Both slots pass their values through.
    rig.e->registry[kModulation].handler = [](Engine& e) {
      drive_moving(e);
      e.slots[1].read_op = 0;
      e.slots[2].read_op = 0;
    };
    for (int n = 0; n < kFrames; ++n) {
      g_pregain_values[n] = c.pregain;
      g_gain_values[n] = c.gain_from + (c.gain_to - c.gain_from) * float(n) / float(kFrames - 1);
    }
    const float g = (1.0f / 32.0f) * c.pregain + 1.0f;
    // Stereo ticks, then mono ones.
    for (int start = 0; start < 2 * 65536; start += 2 * kFrames) {
      std::vector<int16_t> expect(2 * kFrames);
      for (int i = 0; i < 2 * kFrames; ++i)
        rig.buf()[i] = int16_t(uint16_t(start < 65536 ? start + i : start / 2 + i / 2));
      for (int n = 0; n < kFrames; ++n) {
        const float h = (1.0f / 255.0f) * g_gain_values[n];
        for (int ch = 0; ch < 2; ++ch)
          expect[2 * n + ch] = store_sample(shape_sample(1, float(rig.buf()[2 * n + ch]) * g) * h);
      }
      rig.run();
      for (int i = 0; i < 2 * kFrames; ++i)
        ASSERT_EQ(rig.buf()[i], expect[i]) << c.what << " tick from " << start << " sample " << i;
    }
  }
}

TEST(Waveshaper, BypassTouchesNothingAndRunsNoChildren) {
  Rig rig({.mode = 6, .pregain = 64, .bypass = 3}, true);
  for (int i = 0; i < 2 * kFrames; ++i) rig.buf()[i] = int16_t(i * 41);
  rig.run();
  EXPECT_EQ(g_child_runs, 0);
  for (int i = 0; i < 2 * kFrames; ++i) ASSERT_EQ(rig.buf()[i], int16_t(i * 41)) << i;
  EXPECT_EQ(rig.e->cursor, rig.device);
}

TEST(Waveshaper, FailedLiveTestRunsChildrenButLeavesTheBuffer) {
  Rig rig({.mode = 6, .pregain = 64}, true);
  rig.e->live[0] = 0;
  for (int i = 0; i < 2 * kFrames; ++i) rig.buf()[i] = 1000;
  rig.run();
  EXPECT_EQ(g_child_runs, 1);
  EXPECT_EQ(rig.buf()[0], 1000);
  EXPECT_EQ(rig.e->cursor, rig.device + kind_record_length(kWaveshaper));
}

}  // namespace
