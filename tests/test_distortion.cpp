// The distortion on single samples: drive, power curve, sine fold, blend,
// limit and output level, plus the device's bypass, live test and targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "arith/shared.h"
#include "engine/engine.h"
#include "kinds/table.h"
#include "format/writer.h"
#include "slot_drive.h"

namespace {

using namespace fx;

struct Params {
  uint8_t drive = 0, bias = 0;
  int16_t exponent = 0;
  uint8_t level = 255, blend = 0, bypass = 0;
};

struct Rig {
  std::unique_ptr<Engine> e = make_engine();
  size_t device = 0;

  explicit Rig(const Params& p, bool with_child = false) {
    g_drives.clear();
    g_child_runs = 0;
    StreamWriter w;
    device = w.add(kDistortion);
    w.set<uint8_t>(device, distortion_rec::drive, p.drive);
    w.set<uint8_t>(device, distortion_rec::bias, p.bias);
    w.set<int16_t>(device, distortion_rec::exponent, p.exponent);
    w.set<uint8_t>(device, distortion_rec::level, p.level);
    w.set<uint8_t>(device, distortion_rec::blend, p.blend);
    w.set<uint8_t>(device, distortion_rec::bypass, p.bypass);
    if (with_child) w.add(kModulation);
    w.terminate();
    load_device_fixture(*e, w.bytes());
  }
  int16_t* buf() { return e->tick_buffers[0]; }
  void run() {
    e->cursor = device;
    handle_distortion(*e);
  }
  // Runs the device on a tick buffer that holds `in` at every sample and
  // returns the left and right outputs of frame 0.
  int16_t shape(int16_t in) {
    for (int i = 0; i < 2 * kFrames; ++i) buf()[i] = in;
    run();
    EXPECT_EQ(buf()[0], buf()[1]);
    EXPECT_EQ(buf()[0], buf()[2 * kFrames - 2]);
    return buf()[0];
  }
};

struct Sample {
  int16_t in, out;
};

void expect_table(const Params& p, std::initializer_list<Sample> table, const char* what) {
  Rig rig(p);
  for (const Sample& s : table) EXPECT_EQ(rig.shape(s.in), s.out) << what << ": input " << s.in;
}

TEST(Distortion, SampleTables) {
  // Pure sine fold: 32767 sin(1.57 x / 32767).
  expect_table({}, {{1, 1}, {100, 156}, {1000, 1569}, {32767, 32766}, {-32768, -32766}, {0, 0}},
               "drive 0 exponent 0");
  // Past the sine's peak large inputs fold back down.
  expect_table({.drive = 22, .exponent = 52}, {{1000, 1449}, {16384, 31410}, {32767, 6131}},
               "drive 22 exponent 52");
  expect_table({.drive = 14, .exponent = -30}, {{1, 7}, {100, 427}, {32767, 27153}},
               "drive 14 exponent -30");
  // p = 0 exactly: every magnitude becomes 1, the sign follows the input.
  expect_table({.exponent = -255},
               {{0, 32766}, {1, 32766}, {30000, 32766}, {-1, -32766}, {-32768, -32766}},
               "exponent -255");
}

TEST(Distortion, FullBlendKeepsThePowerCurve) {
  Rig rig({.blend = 255});
  for (int x : {1, 2, 100, 1000, 12345, 32766, 32767, -1, -100, -1000, -32767}) {
    const int y = rig.shape(int16_t(x));
    const int closer = x > 0 ? x - 1 : x + 1;
    EXPECT_TRUE(y == x || y == closer) << x << " -> " << y;
  }
  EXPECT_EQ(rig.shape(-32768), -32767);
}

TEST(Distortion, SignFollowsTheInputNotTheBiasedValue) {
  // Bias 255 (B = 1) moves v = -100/32767 + 1 above zero, yet the output of a
  // negative sample stays negative; a zero sample counts as positive.
  Rig rig({.bias = 255});
  const int16_t neg = rig.shape(-100);
  const int16_t zero = rig.shape(0);
  EXPECT_LT(neg, -32000);
  EXPECT_EQ(zero, 32766);  // 32767 sin(1.57)
  // Bias 51 (B = 0.2): a silent input gives 32767 sin(1.57 * 0.2) ~ 10120.
  Rig small({.bias = 51});
  EXPECT_NEAR(small.shape(0), 10120, 2);
}

TEST(Distortion, ModulatedLevelAboveOneWrapsAndNonFiniteStoresZero) {
  {
    // Level 2.0 through a pass-through slot: 65534 sin(1.57) = 65533.98
    // truncates to 65533 and keeps its low 16 bits.
    Rig rig({}, true);
    g_drives = {{3, 0, 510.0f}};
    EXPECT_EQ(rig.shape(32767), int16_t(65533 - 65536));
  }
  {
    // Level base / 0: infinite; a zero sample then gives 0 * inf = NaN, a
    // nonzero one an infinity. Both store 0.
    Rig rig({}, true);
    g_drives = {{3, 4, 0.0f}};
    EXPECT_EQ(rig.shape(0), 0);
    EXPECT_EQ(rig.shape(1000), 0);
  }
  {
    // Exponent below -255 with a zero v: infinite s, a NaN sine, limited to -1.
    Rig rig({.exponent = -300});
    EXPECT_EQ(rig.shape(0), -32767);
  }
}

// Per-frame drive values for slot 0, written by the stand-in child below.
float g_drive_values[kFrames];
void drive_moving(Engine& e) {
  Slot& s = e.slots[0];
  s.active = 1;
  s.read_op = 0;
  std::copy(std::begin(g_drive_values), std::end(g_drive_values), s.values);
}

// A drive that moves from frame to frame with the exponent held: a tick of
// mono frames computes one channel for both, any other tick both; each must
// give the curve's steps, here written with the library's pow and sin.
TEST(Distortion, MovingDriveOnMonoAndStereoTicks) {
  for (int16_t exponent : {int16_t(52), int16_t(-30)}) {
    for (int stereo_frame : {-1, 0, 734}) {
      Rig rig({.drive = 0, .exponent = exponent, .level = 200, .blend = 60}, true);
      rig.e->registry[kModulation].handler = drive_moving;
      uint32_t r = 5;
      for (int n = 0; n < kFrames; ++n) {
        g_drive_values[n] = float(n % 23) * 11.0f;
        r = r * 1103515245u + 12345u;
        rig.buf()[2 * n] = rig.buf()[2 * n + 1] = int16_t(r >> 16);
      }
      if (stereo_frame >= 0) rig.buf()[2 * stereo_frame + 1] = int16_t(-rig.buf()[2 * stereo_frame]);
      const float p = (1.0f / 255.0f) * float(exponent) + 1.0f;
      const float e = (1.0f / 255.0f) * 60.0f;
      const float out_scale = ((1.0f / 255.0f) * 200.0f) * 32767.0f;
      std::vector<int16_t> expect(2 * kFrames);
      for (int i = 0; i < 2 * kFrames; ++i) {
        const int16_t x = rig.buf()[i];
        const float g = 8.0f * ((1.0f / 255.0f) * g_drive_values[i / 2]) + 1.0f;
        const float v = (float(x) * g) * 3.0518509e-05f + 0.0f;
        float s = float(std::pow(double(std::fabs(v)), double(p)));
        if (x < 0) s = -s;
        float w = float(std::sin(double(1.57f * s)));
        w = std::fma(e, s, std::fma(-e, w, w));
        w = clamp_float(w, -1.0f, 1.0f);
        expect[i] = store_sample(w * out_scale);
      }
      rig.run();
      for (int i = 0; i < 2 * kFrames; ++i)
        ASSERT_EQ(rig.buf()[i], expect[i]) << exponent << " " << stereo_frame << " sample " << i;
    }
  }
}

TEST(Distortion, BypassTouchesNothingAndRunsNoChildren) {
  Rig rig({.drive = 22, .bypass = 1}, true);
  rig.e->slots[0].active = 1;
  for (int i = 0; i < 2 * kFrames; ++i) rig.buf()[i] = int16_t(i * 37);
  rig.run();
  EXPECT_EQ(g_child_runs, 0);
  EXPECT_EQ(rig.e->slots[0].active, 1);
  for (int i = 0; i < 2 * kFrames; ++i) ASSERT_EQ(rig.buf()[i], int16_t(i * 37)) << i;
  EXPECT_EQ(rig.e->cursor, rig.device);
}

TEST(Distortion, FailedLiveTestRunsChildrenButLeavesTheBuffer) {
  for (int variant = 0; variant < 3; ++variant) {
    Rig rig({}, true);
    if (variant == 0) rig.e->live[0] = 0;
    if (variant == 1) rig.e->tick = -1;
    if (variant == 2) rig.e->current_track = -1;
    for (int i = 0; i < 2 * kFrames; ++i) rig.buf()[i] = 1000;
    rig.run();
    EXPECT_EQ(g_child_runs, 1) << variant;
    EXPECT_EQ(rig.buf()[0], 1000) << variant;
    EXPECT_EQ(rig.e->cursor, rig.device + kind_record_length(kDistortion)) << variant;
  }
}

TEST(Distortion, MasterChainWorksOnTheTicksSliceOfTheSongBuffer) {
  Rig rig({});
  rig.e->master = 1;
  rig.e->current_track = kMasterTrack;
  rig.e->live[kMasterTrack] = 1;
  rig.e->tick = 7;
  int16_t* slice = rig.e->song.data + 7 * 2 * kFrames;
  for (int i = 0; i < 2 * kFrames; ++i) slice[i] = 1000;
  slice[2 * kFrames] = 1000;  // first sample of the next tick
  rig.run();
  EXPECT_EQ(slice[0], 1569);
  EXPECT_EQ(slice[2 * kFrames - 1], 1569);
  EXPECT_EQ(slice[2 * kFrames], 1000);
  EXPECT_EQ(slice[-1], 0);
}

}  // namespace
