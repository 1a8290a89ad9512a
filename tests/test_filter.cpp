// The biquad filter: DC response per mode, dry blend, drive, the shaping
// curve in the loop (self-oscillation), the NaN guard, undefined modes,
// per-frame coefficients and where it finds its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "differential.h"
#include "arith/shared.h"
#include "engine/engine.h"
#include "kinds/table.h"
#include "format/writer.h"

namespace {

using namespace fx;

constexpr double kPi = 3.14159265358979323846;

struct Settings {
  uint8_t mode = 0;
  int16_t frequency = 1000;
  int16_t gain = 0;
  int16_t bandwidth = 0;
  int8_t drive = 0;
  uint8_t curve = 6;
  uint8_t dry = 0;
};

struct Fixture {
  std::unique_ptr<Engine> e;
  size_t filter = 0;

  explicit Fixture(const Settings& s, bool child = false) {
    StreamWriter w;
    filter = w.add(kFilter);
    w.set<uint8_t>(filter, filter_rec::mode, s.mode);
    w.set<int16_t>(filter, filter_rec::frequency, s.frequency);
    w.set<int16_t>(filter, filter_rec::gain, s.gain);
    w.set<int16_t>(filter, filter_rec::bandwidth, s.bandwidth);
    w.set<int8_t>(filter, filter_rec::drive, s.drive);
    w.set<uint8_t>(filter, filter_rec::curve, s.curve);
    w.set<uint8_t>(filter, filter_rec::dry, s.dry);
    if (child) w.add(kEnvelope);
    w.terminate();
    e = make_engine();
    std::string err;
    EXPECT_TRUE(load_stream(*e, w.bytes(), &err)) << err;
    audio_startup(*e);
    e->tick = 10;
    e->current_track = 0;
    e->live[0] = 1;
  }

  uint8_t* r() { return e->stream.data + filter; }
  int16_t* buf() { return e->tick_buffers[0]; }
  int16_t field16(uint32_t off) { return load<int16_t>(r() + off); }
  float field32(uint32_t off) { return load<float>(r() + off); }

  // The handler a tick runs: the fast path, or the definition.
  void (*handler)(Engine&) = handle_filter;

  // Fills the tick with in(n) on the left and right(n) on the right and runs
  // one tick.
  template <class F, class G>
  void tick(F in, G right) {
    for (int n = 0; n < kFrames; ++n) {
      buf()[2 * n] = int16_t(in(n));
      buf()[2 * n + 1] = int16_t(right(n));
    }
    e->cursor = filter;
    handler(*e);
    ++e->tick;
  }
  template <class F>
  void tick(F in) {
    tick(in, in);
  }
};

auto steady(int v) {
  return [v](int) { return v; };
}
auto sine(double hz, int tick0 = 0) {
  return [hz, tick0](int n) {
    return int(std::lround(10000.0 * std::sin(2 * kPi * hz * (tick0 * kFrames + n) / 44100.0)));
  };
}

TEST(Filter, SteadyInputPerMode) {
  // f = 1000, one octave, curve 6 (identity), dry 0, steady 1000.
  struct Case { const char* name; uint8_t mode; int want; } cases[] = {
      {"low-pass", 0, 1000}, {"high-pass", 1, 0}, {"band-pass", 2, 0},
      {"notch", 3, 1000},    {"peaking 0 dB", 4, 1000},
  };
  for (auto c : cases) {
    Settings s;
    s.mode = c.mode;
    Fixture f(s);
    f.tick(steady(1000));
    // Settled within the first tick.
    for (int n = 600; n < kFrames; ++n) ASSERT_NEAR(f.buf()[2 * n], c.want, 1) << c.name << " " << n;
    f.tick(steady(1000));
    for (int n = 0; n < kFrames; ++n) {
      ASSERT_EQ(f.buf()[2 * n], c.want) << c.name << " " << n;
      ASSERT_EQ(f.buf()[2 * n + 1], c.want) << c.name << " " << n;
    }
    EXPECT_EQ(f.field16(filter_rec::left_y1), c.want) << c.name;
    EXPECT_EQ(f.field16(filter_rec::left_y2), c.want) << c.name;
    EXPECT_EQ(f.field16(filter_rec::right_y1), c.want) << c.name;
    EXPECT_EQ(f.field32(filter_rec::left_x1), 1000.0f) << c.name;
  }
}

TEST(Filter, LowPassUnityAtDCStoresHistory) {
  Fixture f(Settings{});
  f.tick(steady(1000));
  EXPECT_EQ(f.buf()[2 * 734], 1000);
  EXPECT_EQ(f.field16(filter_rec::left_y2), 1000);
  EXPECT_EQ(f.field16(filter_rec::left_y1), 1000);
  EXPECT_EQ(f.field16(filter_rec::right_y2), 1000);
  EXPECT_EQ(f.field16(filter_rec::right_y1), 1000);
}

TEST(Filter, PeakingWithZeroGainPassesTheSignal) {
  for (int16_t freq : {200, 1000, 5000}) {
    Settings s;
    s.mode = 4;
    s.frequency = freq;
    s.bandwidth = 100;
    Fixture f(s);
    for (int t = 0; t < 3; ++t) {
      auto in = sine(441.0, t);
      f.tick(in);
      for (int n = 0; n < kFrames; ++n) ASSERT_NEAR(f.buf()[2 * n], in(n), 2) << freq << " " << t << " " << n;
    }
  }
}

TEST(Filter, FullDryKeepsTheInputWhileStateAdvances) {
  Settings wet;
  Settings dry = wet;
  dry.dry = 255;
  Fixture a(wet), b(dry);
  auto in = sine(300.0);
  a.tick(in);
  b.tick(in);
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_EQ(b.buf()[2 * n], in(n));
    ASSERT_EQ(b.buf()[2 * n + 1], in(n));
  }
  // The state moved exactly as in the fully wet filter.
  EXPECT_EQ(0, std::memcmp(a.r() + filter_rec::left_y2, b.r() + filter_rec::left_y2, 36));
  EXPECT_NE(b.field16(filter_rec::left_y1), 0);
}

TEST(Filter, DriveScalesTheInput) {
  struct Case { int8_t drive; double factor; } cases[] = {
      {0, 1.0}, {16, 2.0}, {127, 8.9375}, {-127, 0.0}, {-128, 1.0 - 128.0 / 127.0},
  };
  for (auto c : cases) {
    Settings s;
    s.drive = c.drive;
    Fixture f(s);
    f.tick(steady(1000));
    // The driven input is what the history keeps.
    EXPECT_NEAR(f.field32(filter_rec::left_x1), 1000.0 * c.factor, 1e-3) << int(c.drive);
    EXPECT_NEAR(f.field32(filter_rec::right_x2), 1000.0 * c.factor, 1e-3) << int(c.drive);
    // Low-pass at DC: the output is the driven input (-128: a faint inverted copy).
    EXPECT_NEAR(f.buf()[2 * 734], std::trunc(1000.0 * c.factor), 1) << int(c.drive);
  }
}

TEST(Filter, NegativeFrequencySelfOscillates) {
  Settings s;
  s.mode = 0;
  s.frequency = -588;
  s.bandwidth = 208;
  s.curve = 2;
  Fixture f(s);
  f.tick([](int n) { return n == 0 ? 1000 : 0; });
  int lo = 0, hi = 0;
  for (int n = 400; n < kFrames; ++n) {
    lo = std::min<int>(lo, f.buf()[2 * n]);
    hi = std::max<int>(hi, f.buf()[2 * n]);
  }
  EXPECT_NEAR(hi, 19426, 3);
  EXPECT_NEAR(lo, -19426, 3);
  for (int t = 0; t < 5; ++t) {
    f.tick(steady(0));
    lo = hi = 0;
    for (int n = 0; n < kFrames; ++n) {
      lo = std::min<int>(lo, f.buf()[2 * n + 1]);
      hi = std::max<int>(hi, f.buf()[2 * n + 1]);
    }
    EXPECT_NEAR(hi, 19426, 3) << t;
    EXPECT_NEAR(lo, -19426, 3) << t;
  }
}

TEST(Filter, IdentityCurveWrapsLoudOutput) {
  Settings s;
  s.drive = 127;  // x 8.9375
  s.mode = 7;     // pass-through
  Fixture f(s);
  f.tick(steady(10000));
  // 89375 wraps to 89375 - 65536.
  EXPECT_EQ(f.buf()[0], 89375 - 65536);
  s.curve = 0;
  Fixture g(s);
  g.tick(steady(10000));
  EXPECT_EQ(g.buf()[0], 32767);
}

TEST(Filter, NaNGuardClearsInputHistory) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float left_x1, right_x1;
    bool cleared;
    int want_left0, want_right0;  // first output frame, zero input, curve 0
  } cases[] = {
      {"left NaN clears both", nan, 10000.0f, true, 0, 0},
      // b1' x 10000 = 0.0096452 x 10000: the kept x[n-1] reaches the output.
      {"left infinity is kept", inf, 10000.0f, false, 32767, 96},
      {"right NaN is not tested", 0.0f, nan, false, 0, -32767},
  };
  for (auto c : cases) {
    Settings s;
    s.curve = 0;
    Fixture f(s);
    store<float>(f.r() + filter_rec::left_x1, c.left_x1);
    store<float>(f.r() + filter_rec::right_x1, c.right_x1);
    std::memset(f.r() + filter_rec::spare32, 0xab, 4);
    std::memset(f.r() + filter_rec::spare44, 0xab, 4);
    f.tick(steady(0));
    EXPECT_EQ(f.buf()[0], c.want_left0) << c.name;
    EXPECT_EQ(f.buf()[1], c.want_right0) << c.name;
    const uint8_t want_spare = c.cleared ? 0 : 0xab;
    EXPECT_EQ(f.r()[filter_rec::spare32], want_spare) << c.name;
    EXPECT_EQ(f.r()[filter_rec::spare44 + 3], want_spare) << c.name;
  }
}

TEST(Filter, ModesAboveFourPassTheInputThrough) {
  for (uint8_t mode : {5, 100, 255}) {
    Settings s;
    s.mode = mode;
    Fixture f(s);
    for (int t = 0; t < 2; ++t) {
      auto in = sine(1234.0, t);
      f.tick(in);
      for (int n = 0; n < kFrames; ++n) {
        ASSERT_EQ(f.buf()[2 * n], in(n)) << int(mode);
        ASSERT_EQ(f.buf()[2 * n + 1], in(n)) << int(mode);
      }
      EXPECT_EQ(f.field16(filter_rec::left_y1), in(734));
      EXPECT_EQ(f.field16(filter_rec::left_y2), in(733));
    }
  }
}

// Stand-in children: slot 1 (frequency) switched to 0 Hz halfway through the
// tick, and a count of calls.
int g_child_calls = 0;
void frequency_step(Engine& e) {
  ++g_child_calls;
  Slot& s = e.slots[1];
  s.active = 1;
  s.read_op = 0;
  for (int n = 0; n < kFrames; ++n) s.values[n] = n < 367 ? 1000.0f : 0.0f;
}
void count_child(Engine&) { ++g_child_calls; }

TEST(Filter, ModulatedFrequencyRecomputesEveryFrame) {
  Settings s;
  s.curve = 0;
  Fixture f(s, true);
  f.e->registry[kEnvelope].handler = frequency_step;
  f.tick(steady(1000));
  EXPECT_EQ(f.buf()[2 * 366], 1000);
  // 0 Hz makes alpha 0/0: NaN through curve 0 gives -32767.
  for (int n = 367; n < kFrames; ++n) ASSERT_EQ(f.buf()[2 * n], -32767) << n;
}

// Stand-in children: slots 1, 2 and 3 with a tick of frequencies, gains
// and bandwidths that glide every frame, hold, step every third frame, flip
// the gain between 0 and -0 (same value, other bits) and give NaN
// bandwidths.
float modulated_f(int n) {
  if (n < 200) return 300.0f + 3.5f * n;
  if (n < 400) return 1000.0f;
  if (n < 600) return -200.0f - 40.0f * float(n / 3 % 7);
  return 2500.0f - 2.0f * n;
}
float modulated_g(int n) {
  if (n < 200) return -6.0f + 0.07f * n;
  if (n >= 400 && n < 600) return n % 2 ? 0.0f : -0.0f;
  return 3.0f;
}
float modulated_b(int n) {
  if (n >= 600 && n % 5 == 0) return std::numeric_limits<float>::quiet_NaN();
  if (n < 200) return 100.0f + n;
  return n < 400 ? 40.0f : -300.0f + float(n % 4);
}
void modulate_fgb(Engine& e) {
  for (int s = 1; s <= 3; ++s) {
    e.slots[s].active = 1;
    e.slots[s].read_op = 0;
  }
  for (int n = 0; n < kFrames; ++n) {
    e.slots[1].values[n] = modulated_f(n);
    e.slots[2].values[n] = modulated_g(n);
    e.slots[3].values[n] = modulated_b(n);
  }
}

// Per-frame coefficients and the clip in the loop binding in some frames
// only: the fast path against the definition, on mono and stereo ticks, among
// them ticks whose channels differ in one frame only. Both must give the same
// frames and leave the same history.
TEST(Filter, ModulatedTicksMatchTheDefinition) {
  struct Case {
    const char* name;
    int8_t drive;
    int differ_from, differ_to;  // frames whose right input is not the left's
  } cases[] = {{"mono", 0, 0, 0},
               {"driven mono", 48, 0, 0},  // x 4: the clip binds in some frames
               {"driven stereo", 48, 0, kFrames},
               {"driven, one early frame", 48, 100, 101},
               {"driven, one late frame", 48, kFrames - 2, kFrames - 1}};
  for (const Case& c : cases)
    for (uint8_t mode = 0; mode <= 4; ++mode)
      for (uint8_t curve : {0, 2, 3, 4}) {
        Settings s;
        s.mode = mode;
        s.curve = curve;
        s.drive = c.drive;
        Fixture fast(s, true), plain(s, true);
        plain.handler = define_filter;
        for (Fixture* f : {&fast, &plain}) f->e->registry[kEnvelope].handler = modulate_fgb;
        for (int t = 0; t < 2; ++t) {
          auto in = sine(700.0, t);
          auto right = [&](int n) {
            return n >= c.differ_from && n < c.differ_to ? -in(n) / 2 : in(n);
          };
          fast.tick(in, right);
          plain.tick(in, right);
          ASSERT_TRUE(same_tick(*fast.e, *plain.e, fast.filter, fast.buf(), plain.buf()))
              << c.name << ", mode " << int(mode) << ", curve " << int(curve) << ", tick " << t;
          if (t == 0 && c.drive && mode == 0 && curve == 0) {
            int clipped = 0;  // the case reaches the clip, in some frames only
            for (int n = 0; n < kFrames; ++n) clipped += std::abs(fast.buf()[2 * n]) == 32767;
            EXPECT_GT(clipped, 0) << c.name;
            EXPECT_LT(clipped, kFrames / 2) << c.name;
          }
        }
      }
}

TEST(Filter, ZeroFrequencyWithoutModulation) {
  struct Case { uint8_t curve; int want; } cases[] = {{0, -32767}, {6, 0}, {2, 0}};
  for (auto c : cases) {
    Settings s;
    s.frequency = 0;
    s.curve = c.curve;
    Fixture f(s);
    f.tick(steady(1000));
    for (int n = 0; n < kFrames; ++n) ASSERT_EQ(f.buf()[2 * n], c.want) << int(c.curve);
    EXPECT_EQ(f.field16(filter_rec::left_y1), c.want);
  }
}

TEST(Filter, BypassAndLiveTest) {
  struct Case { const char* name; uint8_t bypass; uint8_t live; int children; } cases[] = {
      {"bypassed", 1, 1, 0}, {"not live", 0, 0, 1}, {"live", 0, 1, 1},
  };
  for (auto c : cases) {
    Fixture f(Settings{}, true);
    f.e->registry[kEnvelope].handler = count_child;
    g_child_calls = 0;
    f.r()[filter_rec::bypass] = c.bypass;
    f.e->live[0] = c.live;
    std::vector<uint8_t> before(f.r(), f.r() + 56);
    f.tick(steady(1000));
    EXPECT_EQ(g_child_calls, c.children) << c.name;
    const bool worked = c.bypass == 0 && c.live != 0;
    EXPECT_EQ(std::memcmp(before.data(), f.r(), 56) != 0, worked) << c.name;
    EXPECT_EQ(f.buf()[0], worked ? 4 : 1000) << c.name;  // b0' x 1000 = 4.82
  }
}

TEST(Filter, MasterChainWorksOnTheTicksSliceOfTheSongBuffer) {
  Settings s;
  s.mode = 1;  // high-pass: DC becomes 0
  Fixture f(s);
  f.e->current_track = kMasterTrack;
  f.e->live[kMasterTrack] = 1;
  f.e->master = 1;
  f.e->tick = 100;
  int16_t* slice = f.e->song.data + size_t(100) * 2 * kFrames;
  for (int i = 0; i < 2 * kFrames; ++i) slice[i] = 1000;
  f.e->song.data[0] = 1000;
  f.e->cursor = f.filter;
  handle_filter(*f.e);
  EXPECT_EQ(slice[2 * 734], 0);
  EXPECT_EQ(slice[2 * kFrames], 0);        // the next tick is untouched
  EXPECT_EQ(f.e->song.data[0], 1000);      // the song's start is untouched
  // A tick past the song buffer has no slice: nothing is written.
  f.e->tick = int32_t(kSongTicks);
  std::vector<uint8_t> before(f.r(), f.r() + 56);
  handle_filter(*f.e);
  EXPECT_EQ(0, std::memcmp(before.data(), f.r(), 56));
}

}  // namespace
