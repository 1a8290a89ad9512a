// The one clock text of the player, the warnings and the tools' reports:
// rounding to the last digit shown carries into the seconds and minutes.
#include <gtest/gtest.h>

#include "format/timing.h"

namespace fx {
namespace {

TEST(ClockText, BoundariesCarryIntoSecondsAndMinutes) {
  constexpr auto down = ClockRound::down;
  constexpr auto nearest = ClockRound::nearest;
  const struct {
    double frames;
    int decimals;
    ClockRound round;
    const char* text;
  } cases[] = {
      {0, 1, nearest, "0:00.0"},
      {0, 3, nearest, "0:00.000"},
      // 59.94 s and 59.95 s: the second rounds up into the minute.
      {2643354, 1, nearest, "0:59.9"},
      {2643795, 1, nearest, "1:00.0"},
      {2643795, 1, down, "0:59.9"},
      // One frame short of a minute, and the minute.
      {2645999, 1, nearest, "1:00.0"},
      {2645999, 1, down, "0:59.9"},
      {2645999, 3, nearest, "1:00.000"},
      {2646000, 1, down, "1:00.0"},
      // About 119.999 s and 119.9996 s, to the millisecond and the tenth.
      {5291956, 3, nearest, "1:59.999"},
      {5291956, 1, nearest, "2:00.0"},
      {5291956, 1, down, "1:59.9"},
      {5291982, 3, nearest, "2:00.000"},
      // A fraction of a frame, as the warnings' pattern starts have.
      {44099.6, 3, nearest, "0:01.000"},
      {44099.6, 3, down, "0:00.999"},
      // The largest song (600 s), whole seconds, a time before the start.
      {26460000, 1, nearest, "10:00.0"},
      {1323000, 0, nearest, "0:30"},
      {-44100, 1, nearest, "-0:01.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clock_text(c.frames, c.decimals, c.round), c.text)
        << c.frames << " frames, " << c.decimals << " decimals";
}

}  // namespace
}  // namespace fx
