// The delay: feedback echoes from the lines kept in the record, the parts of
// the delay time (frames, synced rows, jitter, sine modulation, stereo
// offset), and the indexes that must stay inside the lines whatever the
// delay value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "differential.h"
#include "arith/shared.h"
#include "engine/engine.h"
#include "kinds/table.h"
#include "format/writer.h"
#include "slot_drive.h"

namespace {

using namespace fx;

constexpr int kLine = 44100;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Params {
  uint16_t time = 0, sync_rows = 0;
  int8_t feedback = 0;
  uint16_t jitter = 0, depth = 0, rate = 0, stereo = 0;
  uint8_t bypass = 0;
  int8_t rows_per_beat = 4;
  int16_t tempo = 160;
  int32_t pattern_start = 0;
};

enum Channel { kLeft = 0, kRight = 1 };

struct Rig {
  std::unique_ptr<Engine> e = make_engine();
  size_t pattern = 0;
  size_t device = 0;

  explicit Rig(const Params& p, std::vector<SlotDrive> drives = {}, bool stand_in = true) {
    g_drives = std::move(drives);
    g_child_runs = 0;
    StreamWriter w;
    pattern = w.pattern(p.pattern_start, 16, 1, p.rows_per_beat);
    device = w.add(kDelay);
    w.set<uint16_t>(device, delay_rec::time, p.time);
    w.set<uint16_t>(device, delay_rec::sync_rows, p.sync_rows);
    w.set<int8_t>(device, delay_rec::feedback, p.feedback);
    w.set<uint16_t>(device, delay_rec::jitter, p.jitter);
    w.set<uint16_t>(device, delay_rec::mod_depth, p.depth);
    w.set<uint16_t>(device, delay_rec::mod_rate, p.rate);
    w.set<uint16_t>(device, delay_rec::stereo, p.stereo);
    w.set<uint8_t>(device, delay_rec::bypass, p.bypass);
    // Slot 0 <- 0 x note parameter 1 + 100 when the real handler runs.
    w.modulation(1, 0, 0, 0, 0, 100);
    w.terminate();
    load_device_fixture(*e, w.bytes(), stand_in);
    e->tempo = p.tempo;
    e->current_pattern = pattern;
  }
  uint8_t* r() { return e->stream.data + device; }
  int16_t* buf() { return e->tick_buffers[0]; }
  uint8_t* line(Channel c) { return r() + (c == kLeft ? delay_rec::line_left : delay_rec::line_right); }
  float line_at(Channel c, int i) { return load<float>(line(c) + 4 * i); }
  void set_line(Channel c, int i, float v) { store<float>(line(c) + 4 * i, v); }
  int32_t write_pos() { return load<int32_t>(r() + delay_rec::write_pos); }
  double counter() { return load<double>(r() + delay_rec::mod_counter); }

  // The handler a tick runs: the fast path, or the definition.
  Handler handler = handle_delay;
  void run(int32_t tick) {
    e->tick = tick;
    e->cursor = device;
    handler(*e);
  }
  // Runs one tick on input f(frame, channel) and returns the output samples
  // of one channel.
  template <class F>
  std::vector<int16_t> tick(int32_t t, F f, Channel c = kLeft) {
    for (int n = 0; n < kFrames; ++n) {
      buf()[2 * n] = int16_t(f(n, kLeft));
      buf()[2 * n + 1] = int16_t(f(n, kRight));
    }
    run(t);
    std::vector<int16_t> out(kFrames);
    for (int n = 0; n < kFrames; ++n) out[n] = buf()[2 * n + c];
    return out;
  }
  std::vector<int16_t> silent_tick(int32_t t, Channel c = kLeft) {
    return tick(t, [](int, Channel) { return 0; }, c);
  }

  // A probe for the delay of every frame: the lines hold i - 22050 at index
  // i, the feedback is 1 and the input silent, so frame n outputs the value
  // at its read index and the delay is (write position + n - index) mod
  // 44100. Valid for frames whose delay reaches back before this tick.
  std::vector<int> delays(int32_t t, Channel c) {
    for (int i = 0; i < kLine; ++i) {
      set_line(kLeft, i, float(i - 22050));
      set_line(kRight, i, float(i - 22050));
    }
    const int32_t w = write_pos();
    const auto out = silent_tick(t, c);
    std::vector<int> d(kFrames);
    for (int n = 0; n < kFrames; ++n) d[n] = ((w + n - (out[n] + 22050)) % kLine + kLine) % kLine;
    return d;
  }
};

TEST(Delay, ZeroDelayWithUnityFeedbackDoublesAndClips) {
  Rig rig({.feedback = 64});
  auto input = [](int n, Channel c) { return c == kLeft ? 60 * n - 20000 : 20000 - 60 * n; };
  const auto left = rig.tick(0, input, kLeft);
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_EQ(left[n], clamp_sample(2 * input(n, kLeft))) << n;
    ASSERT_EQ(rig.buf()[2 * n + 1], clamp_sample(2 * input(n, kRight))) << n;
  }
}

TEST(Delay, ImpulseTrainHalvesEveryHundredFrames) {
  Rig rig({.time = 100, .feedback = 32});
  const auto t0 = rig.tick(0, [](int n, Channel) { return n == 0 ? 1000 : 0; });
  const auto t1 = rig.silent_tick(1);
  std::vector<int16_t> out(t0);
  out.insert(out.end(), t1.begin(), t1.end());
  // 1000 / 2^k, the line keeping the fractions and the store truncating.
  const int want[] = {1000, 500, 250, 125, 62, 31, 15, 7, 3, 1, 0, 0, 0, 0, 0};
  for (int f = 0; f < 2 * kFrames; ++f) {
    const int expected = f % 100 == 0 ? want[f / 100] : 0;
    ASSERT_EQ(out[f], expected) << "frame " << f;
  }
  EXPECT_EQ(rig.line_at(kLeft, 300), 125.0f);
  EXPECT_EQ(rig.line_at(kLeft, 400), 62.5f);
  EXPECT_EQ(rig.write_pos(), 2 * kFrames);
  EXPECT_EQ(rig.counter(), 2.0);
}

TEST(Delay, SyncedRowsAddToTheDelayTime) {
  struct Case {
    int8_t rpb;
    int16_t tempo;
    uint16_t sync, time;
    int delay;
  } cases[] = {
      {4, 160, 3, 0, 12403},    // R = 4134.375, 3 R = 12403.125
      {4, 120, 3, 0, 16537},    // 3 x 5512.5
      {4, 160, 1, 100, 4234},   // 4134.375 + 100
      {3, 125, 2, 7, 14119},    // 2 x 7056 + 7
  };
  for (const Case& c : cases) {
    Rig rig({.time = c.time, .sync_rows = c.sync, .feedback = 64, .rows_per_beat = c.rpb,
             .tempo = c.tempo});
    const auto d = rig.delays(0, kLeft);
    for (int n = 0; n < kFrames; n += 50)
      EXPECT_EQ(d[n], c.delay) << int(c.rpb) << " rpb, " << c.tempo << " bpm, frame " << n;
  }
}

TEST(Delay, StereoOffsetLengthensLeftAndShortensRight) {
  {
    Rig rig({.time = 500, .feedback = 64, .stereo = 100});
    EXPECT_EQ(rig.delays(0, kLeft)[0], 600);
    Rig other({.time = 500, .feedback = 64, .stereo = 100});
    EXPECT_EQ(other.delays(0, kRight)[0], 400);
  }
  {
    // Offset larger than the delay: the right delay is 0, its own dry input
    // fed back (1.5 x); the left one is D + O.
    Rig rig({.time = 100, .feedback = 32, .stereo = 300});
    rig.tick(0, [](int n, Channel) { return n == 0 ? 1000 : 0; });
    for (int n = 0; n < kFrames; ++n) {
      ASSERT_EQ(rig.buf()[2 * n], n == 0 ? 1000 : n == 400 ? 500 : 0) << n;
      ASSERT_EQ(rig.buf()[2 * n + 1], n == 0 ? 1500 : 0) << n;
    }
  }
  {
    // A modulated negative offset makes the left delay negative: it reads
    // ahead, where this tick's input already sits.
    Rig rig({.time = 100, .feedback = 32}, {{6, 0, -300.0f}});
    const auto out = rig.tick(0, [](int n, Channel) { return n == 300 ? 1000 : 0; });
    EXPECT_EQ(out[100], 500);  // reads frame 300's input, 200 ahead
    EXPECT_EQ(out[300], 1000);
    EXPECT_EQ(rig.buf()[2 * 700 + 1], 500);  // right: 100 + 300
  }
}

TEST(Delay, WritePositionWrapsWithoutAGap) {
  Rig rig({.time = 100, .feedback = 32});
  store<int32_t>(rig.r() + delay_rec::write_pos, 44000);
  // Impulses at frame 0 (index 44000) and frame 99 (index 44099).
  const auto out = rig.tick(0, [](int n, Channel) { return n == 0 ? 1000 : n == 99 ? 2000 : 0; });
  EXPECT_EQ(out[100], 500);   // written at index 0, read from 44000
  EXPECT_EQ(out[199], 1000);  // written at index 99, read from 44099
  EXPECT_EQ(out[200], 250);
  EXPECT_EQ(rig.line_at(kLeft, 44099), 2000.0f);
  EXPECT_EQ(rig.line_at(kLeft, 0), 500.0f);
  EXPECT_EQ(rig.line_at(kLeft, 99), 1000.0f);
  EXPECT_EQ(rig.write_pos(), 44000 + kFrames - kLine);
}

TEST(Delay, JitterIsFixedByTheTickNumber) {
  auto run = [](int32_t t) {
    Rig rig({.time = 1000, .feedback = 64, .jitter = 1000});
    auto d = rig.delays(t, kLeft);
    // One rand() per frame from srand(tick): later devices continue here.
    Engine ref;
    fx_srand(ref, uint32_t(t));
    for (int n = 0; n < kFrames; ++n) fx_rand(ref);
    EXPECT_EQ(rig.e->rng_state, ref.rng_state);
    return d;
  };
  const auto a = run(5);
  const auto b = run(5);
  const auto c = run(6);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // The jitter lies in [0, J] and follows the draws: J k / 32767.
  Engine ref;
  fx_srand(ref, 5);
  for (int n = 0; n < kFrames; ++n) {
    const int k = fx_rand(ref) % 32767;
    EXPECT_NEAR(a[n], 1000.0 + 1000.0 * k / 32767.0, 1.0) << n;
  }
}

TEST(Delay, SineModulationOfTheDelay) {
  // Rate 0: sin 0 = 0, so L = 0.5 and the delay is half the depth.
  {
    Rig rig({.feedback = 64, .depth = 2000});
    const auto d = rig.delays(0, kLeft);
    EXPECT_EQ(d[0], 1000);
    EXPECT_EQ(d[700], 1000);
  }
  // Rate 1000: 0.1 rad per frame; L = 0.25 sin + 0.5 in [0.25, 0.75]. The
  // counter's 735 frames per tick continue the position.
  for (double counter : {0.0, 3.0}) {
    Rig rig({.feedback = 64, .depth = 2000, .rate = 1000, .pattern_start = -1});
    store<double>(rig.r() + delay_rec::mod_counter, counter);
    const auto d = rig.delays(0, kLeft);
    for (int n = 0; n < 500; n += 9) {
      const double p = 735.0 * counter + n;
      EXPECT_NEAR(d[n], 2000.0 * (0.25 * std::sin(p * 0.1) + 0.5), 1.0) << counter << " " << n;
    }
    EXPECT_EQ(rig.counter(), counter + 1.0);
  }
}

TEST(Delay, CounterRestartsAtThePatternStartFrame) {
  struct Case {
    int32_t tick, start;
    double want;
  } cases[] = {
      {10, 10 * 735 + 100, 1.0},  // restarted inside the tick
      {10, 10 * 735, 1.0},        // at its first frame
      {10, 11 * 735, 8.0},        // not in this tick: 7 + 1
      {10, 10 * 735 - 1, 8.0},
  };
  for (const Case& c : cases) {
    Rig rig({.pattern_start = c.start});
    store<double>(rig.r() + delay_rec::mod_counter, 7.0);
    rig.silent_tick(c.tick);
    EXPECT_EQ(rig.counter(), c.want) << c.start;
  }
  // After a restart at frame 100 the position continues from n: frame 100
  // sees P = 100, not 0 (rate 1000, depth 2000: delay 2000 L(10 rad)).
  Rig rig({.feedback = 64, .depth = 2000, .rate = 1000, .pattern_start = 100});
  store<double>(rig.r() + delay_rec::mod_counter, 7.0);
  const auto d = rig.delays(0, kLeft);
  EXPECT_NEAR(d[100], 2000.0 * (0.25 * std::sin(10.0) + 0.5), 1.0);
  EXPECT_NEAR(d[99], 2000.0 * (0.25 * std::sin((7 * 735.0 + 99) * 0.1) + 0.5), 1.0);
}

TEST(Delay, IdleWithoutPatternOrWhenBypassedOrNotLive) {
  for (int variant = 0; variant < 4; ++variant) {
    Rig rig({.time = 100, .feedback = 32, .bypass = uint8_t(variant == 1)});
    if (variant == 0) rig.e->current_pattern = kNoPattern;
    if (variant == 2) rig.e->live[0] = 0;
    if (variant == 3) rig.e->tick = -1;
    store<int32_t>(rig.r() + delay_rec::write_pos, 123);
    store<double>(rig.r() + delay_rec::mod_counter, 4.0);
    rig.e->rng_state = 99;
    for (int i = 0; i < 2 * kFrames; ++i) rig.buf()[i] = int16_t(i + 1);
    rig.e->cursor = rig.device;
    handle_delay(*rig.e);
    EXPECT_EQ(g_child_runs, 0) << variant;
    EXPECT_EQ(rig.e->cursor, rig.device) << variant;
    EXPECT_EQ(rig.write_pos(), 123) << variant;
    EXPECT_EQ(rig.counter(), 4.0) << variant;
    EXPECT_EQ(rig.e->rng_state, 99u) << variant;
    EXPECT_EQ(rig.line_at(kLeft, 123), 0.0f) << variant;
    for (int i = 0; i < 2 * kFrames; ++i) ASSERT_EQ(rig.buf()[i], i + 1) << variant;
  }
}

TEST(Delay, RunsItsChildrenAndLeavesTheCursorOnTheLast) {
  Rig rig({.time = 0, .feedback = 0}, {{2, 0, 64.0f}});  // feedback 1.0 by modulation
  const auto out = rig.tick(0, [](int, Channel) { return 1000; });
  EXPECT_EQ(g_child_runs, 1);
  EXPECT_EQ(rig.e->cursor, rig.device + kind_record_length(kDelay));
  EXPECT_EQ(out[0], 2000);
}

TEST(Delay, ARealModulationRecordDrivesTheDelayTime) {
  Rig rig({.time = 0, .feedback = 32}, {}, false);
  const auto out = rig.tick(0, [](int n, Channel) { return n == 0 ? 1000 : 0; });
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[100], 500);
  EXPECT_EQ(out[200], 250);
  EXPECT_EQ(rig.e->slots[0].active, 1);
}

TEST(Delay, EveryDelayValueGivesAnIndexInsideTheLines) {
  // Marker values at the indexes a delay must land on; silence in, feedback
  // 1, write position 0, so frame 0 outputs the marker it read.
  struct Case {
    const char* what;
    std::vector<SlotDrive> drives;
    int left_index, right_index;
  } cases[] = {
      // floor_mod_int's single-precision quotient gives -4 for
      // -2147096704; the exact frame is 44096.
      {"huge delay", {{0, 0, 2147096704.0f}}, 44096, 44096},
      // NaN and infinities truncate to INT32_MIN, 2^31 = 34148 mod 44100
      // back; the right delay counts a NaN and a negative value as 0.
      {"NaN delay", {{0, 4, 0.0f}}, 9952, 0},  // time base 0 / 0
      {"inf left, NaN right", {{0, 0, kInf}, {6, 0, kInf}}, 9952, 0},
      {"+inf delay", {{0, 0, kInf}}, 9952, 9952},
      {"-inf delay", {{0, 0, -kInf}}, 9952, 0},
      {"huge offset", {{6, 0, 3e9f}}, 9952, 0},
      {"huge negative offset", {{6, 0, -3e9f}}, 9952, 9952},
      {"NaN offset", {{6, 0, kNaN}}, 9952, 0},
  };
  for (const Case& c : cases) {
    Rig rig({.feedback = 64}, c.drives);
    rig.set_line(kLeft, c.left_index, 1000.0f);
    rig.set_line(kRight, c.right_index, 2000.0f);
    const auto left = rig.silent_tick(0, kLeft);
    // An index equal to the write position reads the silent input.
    EXPECT_EQ(left[0], c.left_index == 0 ? 0 : 1000) << c.what;
    EXPECT_EQ(rig.buf()[1], c.right_index == 0 ? 0 : 2000) << c.what;
    EXPECT_EQ(rig.write_pos(), kFrames) << c.what;
  }
}

TEST(Delay, CorruptWritePositionIsReducedIntoTheLines) {
  for (int32_t w : {-1, 44100, 1'000'000'000, INT32_MAX, INT32_MIN}) {
    Rig rig({.time = 100, .feedback = 32});
    store<int32_t>(rig.r() + delay_rec::write_pos, w);
    rig.tick(0, [](int n, Channel) { return n == 0 ? 1000 : 0; });
    const int32_t p = rig.write_pos();
    EXPECT_GE(p, 0) << w;
    EXPECT_LT(p, kLine) << w;
    EXPECT_EQ(rig.buf()[0], 1000) << w;
  }
}

// Delays that are steady over the tick take a shortcut past the index
// reductions; it must agree with the definition for every
// delay it takes (the frame's own input, a run of this tick's outputs, the
// line from before the tick) and for those it leaves alone (reading input
// ahead of the frame, delays beyond two lines), with windows that wrap.
TEST(Delay, SteadyDelaysMatchTheFrameByFrameDefinition) {
  struct Case {
    uint16_t time, stereo;
    int8_t feedback;
    int32_t write_pos;
    std::vector<SlotDrive> drives;
  } cases[] = {
      {0, 0, 20, 0, {}},          {0, 0, -128, 44000, {}},     {1, 0, 64, 100, {}},
      {7, 3, -30, 44095, {}},     {100, 0, 50, 300, {}},       {734, 0, 40, 43900, {}},
      {735, 0, 40, 10, {}},       {43365, 0, 30, 700, {}},     {43366, 0, 30, 700, {}},
      {44099, 0, 30, 0, {}},      {44100, 0, 30, 44099, {}},   {50000, 400, -10, 5, {}},
      {65535, 30000, 20, 12345, {}}, {0, 900, 20, 44090, {}},  {300, 400, 20, 0, {}},
      // A window that ends at the line's end, with old frames from index 0
      // on, or wrapping to its end; a window that just wraps.
      {43365, 0, 30, 43365, {}},   {43365, 0, 30, 43364, {}},  {43364, 0, 30, 43366, {}},
      // Runs shorter than, as long as and just longer than eight frames.
      {5, 0, 40, 1000, {}},        {8, 0, -40, 1000, {}},      {9, 0, 40, 1000, {}},
      // Left in the shortcut, right not (and the reverse above).
      {60000, 16000, 20, 3000, {}},
      // Feedback that moves does not stop the shortcut.
      {95, 0, 0, 44000, {{2, 1, 16.0f}}},  // adds 16 / 64
  };
  for (const Case& c : cases) {
    Rig fast({.time = c.time, .feedback = c.feedback, .stereo = c.stereo}, c.drives);
    Rig plain({.time = c.time, .feedback = c.feedback, .stereo = c.stereo}, c.drives);
    plain.handler = define_delay;
    uint32_t x = 99 + c.time;
    auto next = [&] {
      x = x * 1103515245u + 12345u;
      return int16_t(x >> 16);
    };
    for (Channel ch : {kLeft, kRight})
      for (int i = 0; i < kLine; ++i) {
        const float v = float(next());
        fast.set_line(ch, i, v);
        plain.set_line(ch, i, v);
      }
    int16_t input[2 * kFrames];
    for (int16_t& v : input) v = next();
    for (Rig* rig : {&fast, &plain}) {
      store<int32_t>(rig->r() + delay_rec::write_pos, c.write_pos);
      std::copy(std::begin(input), std::end(input), rig->buf());
      rig->run(3);
    }
    ASSERT_TRUE(same_tick(*fast.e, *plain.e, fast.device, fast.buf(), plain.buf()))
        << "time " << c.time << ", stereo " << c.stereo << ", write position " << c.write_pos;
    EXPECT_EQ(fast.write_pos(), (c.write_pos + kFrames) % kLine);
  }
}

// A delay time that moves from frame to frame: runs of delays from a range,
// exact zeros and delays of a few frames (which read outputs of this tick
// just made), with windows that wrap and delays that read ahead.
float g_times[kFrames];
TEST(Delay, MovingDelaysMatchTheFrameByFrameDefinition) {
  struct Case { int32_t write_pos; int lo, hi; } cases[] = {
      {0, 8, 2000}, {700, 0, 20}, {43365, 0, 43365}, {40000, 43000, 44099},
      {44000, 8, 500}, {5, 0, 7},
  };
  for (const Case& c : cases) {
    Rig fast({.feedback = 40}), plain({.feedback = 40});
    plain.handler = define_delay;
    for (Rig* rig : {&fast, &plain})
      rig->e->registry[kModulation].handler = [](Engine& e) {
        Slot& s = e.slots[0];
        s.active = 1;
        s.read_op = 0;
        std::copy(std::begin(g_times), std::end(g_times), s.values);
      };
    uint32_t x = 77 + uint32_t(c.hi);
    auto next = [&] {
      x = x * 1103515245u + 12345u;
      return x >> 8;
    };
    for (int n = 0; n < kFrames; ++n) {
      // Runs of delays from the range, some exact zeros and a few short ones.
      const int span = c.hi - c.lo + 1;
      g_times[n] = float(c.lo + int(next() % uint32_t(span))) + 0.25f;
      if (n % 50 == 7) g_times[n] = 0.0f;
      if (n % 97 == 3) g_times[n] = float(1 + n % 7);
    }
    for (Channel ch : {kLeft, kRight})
      for (int i = 0; i < kLine; ++i) {
        const float v = float(int16_t(next()));
        fast.set_line(ch, i, v);
        plain.set_line(ch, i, v);
      }
    int16_t input[2 * kFrames];
    for (int16_t& v : input) v = int16_t(next());
    for (Rig* rig : {&fast, &plain}) {
      store<int32_t>(rig->r() + delay_rec::write_pos, c.write_pos);
      std::copy(std::begin(input), std::end(input), rig->buf());
      rig->run(3);
    }
    ASSERT_TRUE(same_tick(*fast.e, *plain.e, fast.device, fast.buf(), plain.buf()))
        << "write position " << c.write_pos << ", delays " << c.lo << ".." << c.hi;
  }
}

}  // namespace
