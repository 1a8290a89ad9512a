// The shortcuts the render takes must give exactly what the plain forms
// give: the per-tick parameter read, the remembered library calls and the
// breakpoint search that resumes from the previous frame.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kinds/common/curve.h"
#include "arith/memo.h"
#include "engine/engine.h"

namespace {

using namespace fx;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

TEST(TickParam, EqualsTheModulatedReadForEveryOperator) {
  auto e = make_engine();
  Slot& s = e->slots[5];
  const float values[] = {0.0f, -0.0f, 1.0f, -3.5f, 255.0f, 1e-30f, kInf, kNaN};
  for (int j = 0; j < kFrames; ++j) s.values[j] = values[j % std::size(values)] * float(j % 7);
  for (uint8_t active : {0, 1}) {
    for (uint8_t op = 0; op < kCombineCount; ++op) {
      s.active = active;
      s.read_op = op;
      for (float base : {0.0f, 37.0f, -128.0f}) {
        for (float scale : {1.0f, 16.0f, 255.0f}) {
          // The whole tick and a part of it, whose frames count from its first.
          for (const TickPart part : {TickPart{}, TickPart{317, 602}}) {
            const TickParam p(s, base, scale, part);
            EXPECT_EQ(p.steady(), !active);
            for (int j = part.begin; j < part.end; ++j)
              ASSERT_TRUE(same_bits(p[j - part.begin], read_param(*e, 5, j, base, scale)))
                  << int(active) << " op " << int(op) << " frame " << j;
          }
        }
      }
    }
  }
}

TEST(Memo, RemembersByBitsOnly) {
  int calls = 0;
  Memo m([&](double x) {
    ++calls;
    return 1.0 / x;
  });
  EXPECT_EQ(m(2.0), 0.5);
  EXPECT_EQ(m(2.0), 0.5);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(m(0.0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(m(-0.0), -std::numeric_limits<double>::infinity());  // -0 is not +0
  EXPECT_EQ(calls, 3);
  m(std::nan(""));
  m(std::nan(""));
  EXPECT_EQ(calls, 4);  // the same bits, NaN or not, the same result
  EXPECT_EQ(m(-0.0), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(calls, 5);
}

TEST(SearchCursor, AgreesWithTheSearchFromTheStart) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> time(-100.0f, 5000.0f);
  for (int table = 0; table < 40; ++table) {
    std::vector<Breakpoint> points(64);
    const int count = int(rng() % 65);
    float t = -50.0f;
    for (Breakpoint& p : points) {
      // Mostly rising times, with some that fall back (gate cuts do that).
      t = rng() % 5 == 0 ? time(rng) : t + float(rng() % 300);
      p.time = t;
    }
    SearchCursor cursor;
    float x = time(rng);
    for (int frame = 0; frame < 2000; ++frame) {
      const int step = int(rng() % 20);
      if (step == 0) x = time(rng);            // a jump back or ahead
      else if (step == 1) x = kNaN;            // a NaN restarts the scan
      else x = (std::isnan(x) ? 0.0f : x) + float(step);
      ASSERT_EQ(cursor.find(points.data(), count, x), breakpoint_search(points.data(), count, x))
          << "table " << table << " frame " << frame << " x " << x;
    }
  }
}

}  // namespace
