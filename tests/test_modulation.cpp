// Modulation records: the three source types with their rounding, and
// records that name slots or sources outside the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "kinds/definitions.h"
#include "seq_fixture.h"

namespace {

using namespace fx;
using fx::test::Song;

TEST(Modulation, NoteParameterScaledByAmount) {
  Song s;
  const size_t r = s.w.modulation(1, 0, 2, 0, 242, 0);
  Engine& e = s.load();
  for (int j = 0; j < kFrames; ++j) e.slots[33].values[j] = float(j % 256);
  s.run(r);
  ASSERT_EQ(e.slots[2].active, 1);
  for (int j : {0, 1, 100, 255, 734})
    EXPECT_FLOAT_EQ(read_param(e, 2, j, 77.0f, 255.0f), float(j % 256) * 242.0f / 255.0f / 255.0f)
        << j;
}

TEST(Modulation, ChannelIsTheFifthNoteSource) {
  Song s;
  const size_t r = s.w.modulation(1, 4, 0, 0, 255, 3);
  Engine& e = s.load();
  for (float& v : e.slots[kChannelSlot].values) v = 2.0f;
  s.run(r);
  EXPECT_FLOAT_EQ(e.slots[0].values[10], 5.0f);
}

TEST(Modulation, NotePeriodForNote57) {
  struct Case { uint8_t type; int16_t amount, offset; float expect; } cases[] = {
      {3, 0, 0, 100.227264f},  // 44100 / 440 Hz
      {2, 0, 0, 100.227264f},
      {2, 255, 0, 2 * 100.227264f},
      {3, 255, 10, 2 * 100.227264f + 10},
      {3, -255, 7, 7.0f},
  };
  for (auto c : cases) {
    Song s;
    const size_t r = s.w.modulation(c.type, 99, 5, 1, c.amount, c.offset);  // index unused
    Engine& e = s.load();
    for (float& v : e.slots[kNoteSlot].values) v = 57.0f;
    s.run(r);
    EXPECT_NEAR(e.slots[5].values[0], c.expect, 1e-4f) << int(c.type) << " " << c.amount;
    // Read operator 1 adds the scaled base.
    EXPECT_NEAR(read_param(e, 5, 0, 3.0f, 1.0f), 3.0f + c.expect, 1e-4f);
  }
  // The period of the base note and an octave up.
  Song s;
  const size_t r = s.w.modulation(3, 0, 5, 0, 0, 0);
  Engine& e = s.load();
  e.slots[kNoteSlot].values[0] = 0.0f;
  e.slots[kNoteSlot].values[1] = 12.0f;
  s.run(r);
  EXPECT_FLOAT_EQ(e.slots[5].values[0], 2696.9839f);
  EXPECT_FLOAT_EQ(e.slots[5].values[1], 2696.9839f / 2);
}

TEST(Modulation, PeriodFormsDifferOnlyInRounding) {
  // Both give e * (1 + 1/255) + 3 for the base note, rounded differently.
  const float expect[2] = {2710.5603f, 2710.56055f};
  for (uint8_t type : {2, 3}) {
    Song s;
    const size_t r = s.w.modulation(type, 0, 5, 0, 1, 3);
    Engine& e = s.load();
    for (float& v : e.slots[kNoteSlot].values) v = 0.0f;
    s.run(r);
    EXPECT_EQ(e.slots[5].values[0], expect[type - 2]) << int(type);
  }
}

// The period is taken once per run of one note value; every frame must still
// be the definition's frame-by-frame value: held notes, a glide (a new value
// every frame), both zeros, NaN and infinities, runs that end inside and at
// the end of a group of eight frames.
TEST(Modulation, PeriodRunsMatchTheFrameByFramePeriod) {
  std::vector<float> note(kFrames);
  for (int j = 0; j < kFrames; ++j) {
    if (j < 100) note[j] = 57.0f;
    else if (j < 300) note[j] = 57.0f + float(j - 100) * 0.03f;  // glide
    else if (j < 307) note[j] = (j % 2) ? 0.0f : -0.0f;
    else if (j < 309) note[j] = std::nanf("");
    else if (j < 311) note[j] = j == 309 ? INFINITY : -INFINITY;
    else if (j < 320) note[j] = 64.0f;
    else note[j] = j < 734 ? 52.0f : 40.0f;
  }
  for (uint8_t type : {2, 3}) {
    Song fast, plain;
    const size_t r = fast.w.modulation(type, 0, 5, 0, 77, -4);
    plain.w.modulation(type, 0, 5, 0, 77, -4);
    for (Song* s : {&fast, &plain}) {
      Engine& e = s->load();
      if (s == &plain) e.registry[kModulation].handler = define_modulation;
      std::copy(note.begin(), note.end(), e.slots[kNoteSlot].values);
      s->run(r);
    }
    for (int j = 0; j < kFrames; ++j)
      ASSERT_EQ(std::bit_cast<uint32_t>(fast.e->slots[5].values[j]),
                std::bit_cast<uint32_t>(plain.e->slots[5].values[j]))
          << int(type) << " frame " << j;
  }
}

TEST(Modulation, TrackOutputReadsTheLeftChannelAtTheBufferStart) {
  Song s;
  const size_t a = s.w.modulation(0, 3, 1, 0, 16384, 100);
  const size_t b = s.w.modulation(0, 31, 2, 0, -32767, 0);
  Engine& e = s.load();
  for (int j = 0; j < kFrames; ++j) {
    e.tick_buffers[3][2 * j] = int16_t(j * 40);
    e.tick_buffers[3][2 * j + 1] = 9999;
    e.song.data[2 * j] = int16_t(-j);
  }
  e.master = 1;  // even on the master chain the buffers are read at offset 0
  e.tick = 50;
  s.run(a);
  s.run(b);
  for (int j : {0, 1, 300, 734}) {
    EXPECT_NEAR(e.slots[1].values[j], j * 40 * (16384.0f / 32767.0f) + 100.0f, 1e-2f) << j;
    EXPECT_NEAR(e.slots[2].values[j], float(j), 1e-3f) << j;
  }
}

TEST(Modulation, OutOfRangeRecordsDoNothing) {
  struct Case { uint8_t type, index, target; } cases[] = {
      {1, 0, 32}, {1, 0, 40}, {1, 0, 255},  // target past the parameter slots
      {0, 32, 3}, {0, 255, 3},              // no such tick buffer
      {1, 5, 3},  {1, 200, 3},              // no such note source
  };
  for (auto c : cases) {
    Song s;
    const size_t r = s.w.modulation(c.type, c.index, c.target, 1, 100, 100);
    Engine& e = s.load();
    for (int k = 0; k < kSlotCount; ++k)
      for (float& v : e.slots[k].values) v = -1.0f;
    s.run(r);
    for (int k = 0; k < kSlotCount; ++k) {
      EXPECT_EQ(e.slots[k].active, 0) << int(c.type) << " " << int(c.index) << " " << int(c.target);
      EXPECT_EQ(e.slots[k].values[0], -1.0f) << k;
    }
  }
}

TEST(Modulation, OtherTypesOnlyArmTheSlot) {
  Song s;
  const size_t r = s.w.modulation(4, 0, 6, 9, 100, 100);  // operator 9: pass-through
  Engine& e = s.load();
  for (float& v : e.slots[6].values) v = 42.0f;
  e.slots[6].read_op = 3;
  s.run(r);
  EXPECT_EQ(e.slots[6].active, 1);
  EXPECT_EQ(e.slots[6].read_op, 0);
  EXPECT_EQ(e.slots[6].values[0], 42.0f);
  EXPECT_EQ(read_param(e, 6, 0, 1.0f, 2.0f), 21.0f);
}

}  // namespace
