// The level-meter block: smoothing and scrolling of the sum history, the
// level rows, and the display's buffer not being ready.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/display_backend.h"
#include "engine/meter.h"
#include "engine/engine.h"

namespace {

using namespace fx;

// A display whose meter buffer can be made to fail.
class MeterDisplay final : public DisplayBackend {
 public:
  int create_display() override { return 0; }
  void clear_depth() override {}
  void bind_frame_targets() override {}
  void present_frame() override {}
  bool meter_buffer_ready() override { return ready; }
  // Keeps the newest left value as it stands during the upload, so a test can tell whether the
  // block was updated first.
  void upload_meter(const MeterBlock& b) override {
    ++uploads;
    last = b.reg[kSumNewest][0];
  }
  bool ready = true;
  int uploads = 0;
  float last = 0.0f;
};

// Each test gets a new engine with empty histories. The levels persist between calls, so a test
// that wants a single pulse must zero them itself.
struct Meter : ::testing::Test {
  std::unique_ptr<Engine> e = make_engine();
  MeterDisplay display;
  float levels[kMeterTracks] = {};
  void SetUp() override { e->display = &display; }
  float x(int r) { return e->meter.reg[r][0]; }
  void call(float left, float right) { update_meter_buffer(*e, levels, left, right); }
};

TEST_F(Meter, SumHistoryAfterOneTwoAndThreeHandOffs) {
  // Sums are scaled by 1 / 32767, so these inputs are stored as 2 and -1, unsmoothed in the newest
  // register.
  call(32767 * 2, -32767);
  EXPECT_FLOAT_EQ(x(734), 2.0f);
  EXPECT_FLOAT_EQ(e->meter.reg[734][1], -1.0f);
  EXPECT_EQ(e->meter.reg[734][2], 734.0f);
  EXPECT_EQ(x(733), 0.0f);

  call(32767 * 2, -32767);
  // A register becomes 0.15 of its old value plus 0.85 of its newer neighbour's old value: 0.15 *
  // 0 + 0.85 * 2 = 1.7.
  EXPECT_FLOAT_EQ(x(733), 1.7f);
  EXPECT_FLOAT_EQ(e->meter.reg[733][1], -0.85f);
  EXPECT_EQ(x(732), 0.0f);

  call(32767 * 2, -32767);
  EXPECT_FLOAT_EQ(x(733), 1.955f);
  // Here 0.85 * 1.7 = 1.445 uses the neighbour's value from before this call; updating 733 first
  // would give about 1.66. Register 733 itself is 0.15 * 1.7 + 0.85 * 2 = 1.955.
  EXPECT_FLOAT_EQ(x(732), 1.445f);
  EXPECT_EQ(x(731), 0.0f);
  EXPECT_EQ(display.uploads, 3);
  EXPECT_FLOAT_EQ(display.last, 2.0f);  // the upload sees the updated block
}

TEST_F(Meter, LevelRowsScrollAndDropAfterAHundredCalls) {
  levels[0] = 0.5f;
  levels[7] = 0.25f;
  call(0, 0);
  levels[0] = levels[7] = 0.0f;
  EXPECT_EQ(x(kLevelBase), 0.5f);
  EXPECT_EQ(x(kLevelBase + 7 * kLevelRow), 0.25f);
  // The first call puts the pulse at offset 0, and 99 more move it unsmoothed to offset 99, the
  // last place it is kept.
  for (int i = 0; i < 99; ++i) call(0, 0);
  EXPECT_EQ(x(kLevelBase + 99), 0.5f);
  EXPECT_EQ(x(kLevelBase + 7 * kLevelRow + 99), 0.25f);
  EXPECT_EQ(x(kLevelBase + kLevelRow), 0.0f);  // row 1 never sees row 0's value
  call(0, 0);
  // Scanning all level registers also catches a pulse that runs over the end of its row into the
  // next one.
  for (int r = kLevelBase; r < kMeterRegisters; ++r) EXPECT_EQ(x(r), 0.0f) << r;
}

TEST_F(Meter, UntouchedComponentsStayZero) {
  for (int t = 0; t < kMeterTracks; ++t) levels[t] = float(t + 1);
  for (int i = 0; i < 5; ++i) call(1000.0f * i, -500.0f * i);
  for (int r = 0; r < kMeterRegisters; ++r) {
    // The newest sum register is exempt because its third component holds its own index, 734.
    if (r != kSumNewest) {
      EXPECT_EQ(e->meter.reg[r][2], 0.0f) << r;
    }
    EXPECT_EQ(e->meter.reg[r][3], 0.0f) << r;
    if (r >= kLevelBase) {
      EXPECT_EQ(e->meter.reg[r][1], 0.0f) << r;
    }
  }
  for (float v : e->meter.reg[kMeterRegisters - 1]) EXPECT_EQ(v, 0.0f);
}

TEST_F(Meter, NothingHappensWhileTheBufferIsNotReady) {
  display.ready = false;
  levels[0] = 1.0f;
  call(32767, 32767);
  const MeterBlock zero{};
  // The whole block is compared, so even the index in register 734 must not be written yet.
  EXPECT_EQ(std::memcmp(&e->meter, &zero, sizeof zero), 0);
  EXPECT_EQ(display.uploads, 0);
  // The histories start with the first call that finds the buffer.
  display.ready = true;
  call(32767, 32767);
  EXPECT_FLOAT_EQ(x(734), 1.0f);
  // Had the refused call been stored, this would be 0.85, and the level row would hold 1 at offset
  // 1.
  EXPECT_EQ(x(733), 0.0f);
  EXPECT_EQ(x(kLevelBase + 1), 0.0f);
  EXPECT_EQ(display.uploads, 1);
}

}  // namespace
