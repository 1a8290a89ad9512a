// Envelope records: song and note-relative time, sustain loop and release,
// smoothing, channel filter, merge operators and the bounds of the slot.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "seq_fixture.h"
#include "kinds/table.h"
#include "kinds/common/curve.h"

namespace {

using namespace fx;
using fx::test::Song;

struct Point { int32_t time; int16_t value; };

// One track whose pattern (120 bpm, 4 rows per beat) starts at `start`,
// followed by envelopes that the walk runs as ordinary records of the track.
struct EnvelopeSong : Song {
  size_t pattern = 0;
  std::vector<size_t> env;
  EnvelopeSong(int32_t start, int16_t rows, int16_t repeats) {
    w.tempo(120);
    w.track("t", 255, 0);
    pattern = w.pattern(start, rows, repeats, 4);
    for (int i = 0; i < rows; ++i) w.row(49);
    w.add(kKind14);  // ends the pattern's children
  }
  size_t envelope(uint8_t target, const std::vector<Point>& points, uint8_t merge = 0,
                  uint8_t read = 0) {
    const size_t r = w.envelope(target, points[0].time, points[0].value, read, merge);
    for (size_t i = 1; i < points.size(); ++i) w.point(points[i].time, points[i].value);
    env.push_back(r);
    return r;
  }
  // Records lie at any byte offset: the state goes in through store.
  void set_state(size_t r, float v) { store<float>(record(r) + envelope_rec::smoothing, v); }
};

float smoothed_state(uint8_t* r) { return load<float>(r + envelope_rec::smoothing); }

TEST(Envelope, SongTimeCurveAndOnePercentSmoothing) {
  EnvelopeSong s(0, 16, 4);
  const size_t ramp = s.envelope(3, {{0, 0}, {1000, 100}});
  const size_t steady = s.envelope(4, {{0, 100}});
  s.load();
  s.walk(0);
  EXPECT_EQ(evaluate_slot_curve(*s.e, 3, 250.0f), 25.0f);
  EXPECT_EQ(s.slot(3).active, 1);
  EXPECT_EQ(s.slot(3).count, 2);

  // Each frame moves the state 1 % of the way to the curve.
  const float* v = s.slot(4).values;
  EXPECT_FLOAT_EQ(v[0], 1.0f);
  EXPECT_FLOAT_EQ(v[1], 1.99f);
  for (int j = 1; j < kFrames; ++j) EXPECT_NEAR(v[j] - v[j - 1], 0.01f * (100.0f - v[j - 1]), 1e-4f);
  EXPECT_NEAR(v[734], 100.0f * (1.0f - std::pow(0.99f, 735.0f)), 1e-3f);
  EXPECT_EQ(smoothed_state(s.record(steady)), v[734]);
  EXPECT_EQ(smoothed_state(s.record(ramp)), s.slot(3).values[734]);

  // The state carries over into the next tick.
  s.walk(1);
  EXPECT_NEAR(s.slot(4).values[0], 100.0f * (1.0f - std::pow(0.99f, 736.0f)), 1e-3f);
}

TEST(Envelope, HoldsBothEndsOfTheTable) {
  EnvelopeSong s(0, 16, 4);
  s.envelope(5, {{-500, 7}, {1000, 9}});
  s.load();
  s.walk(0);
  struct Case { float t, value; } cases[] = {{-1000, 7}, {-500, 7}, {250, 8}, {1000, 9}, {5000, 9}};
  for (auto c : cases) EXPECT_EQ(evaluate_slot_curve(*s.e, 5, c.t), c.value) << c.t;
}

// Note-relative time through the handler: the curve starts with the note.
TEST(Envelope, NoteRelativeTimeStartsAtTheRetriggeringNote) {
  EnvelopeSong s(7350, 1, 8);  // the pattern starts at tick 10
  const size_t r = s.envelope(6, {{0, 255}, {242, 147}});
  s.w.set<uint8_t>(r, envelope_rec::note_relative, 1);
  s.load();
  s.walk(10);
  EXPECT_FLOAT_EQ(s.slot(6).values[0], 2.55f);  // 1 % of the way from 0 to 255
  EXPECT_EQ(evaluate_slot_curve(*s.e, 6, 121.0f), 201.0f);
}

// A note table laid out by hand: a retriggering note at 1000 and a release
// row 450 frames later.
struct NoteTable : ::testing::Test {
  std::unique_ptr<Engine> e = make_engine();
  void SetUp() override {
    e->current_length = 100000.0;
    Slot& n = e->slots[kNoteSlot];
    n.count = 4;
    n.points[0] = Breakpoint{1000, 48, 1, 0, {}, 0};
    n.points[1] = Breakpoint{1400, 48, 0, 0, {}, 0};
    n.points[2] = Breakpoint{1450, 48, 0, 1, {}, 0};
    n.points[3] = Breakpoint{1450, 48, 0, 0, {}, 0};
    // Slot 0: value = time / 10, sustain loop between points 1 and 2.
    Slot& a = e->slots[0];
    a.count = 4;
    const float t[4] = {0, 100, 200, 400};
    for (int i = 0; i < 4; ++i) a.points[i] = Breakpoint{t[i], t[i] / 10, 0, 0, {}, 0};
    a.note_relative = 1;
    a.loop = 1;
    a.loop_start = 1;
    a.loop_end = 2;
    // Slot 1: value = note time, no loop.
    Slot& b = e->slots[1];
    b.count = 2;
    b.points[0] = Breakpoint{0, 0, 0, 0, {}, 0};
    b.points[1] = Breakpoint{200000, 200000, 0, 0, {}, 0};
    b.note_relative = 1;
  }
};

TEST_F(NoteTable, SustainLoopAndRelease) {
  struct Case { float note_time, value; } cases[] = {
      {150, 15}, {199, 19.9f}, {200, 10}, {250, 15}, {449, 14.9f},  // held: cycles 100..200
      {450, 15}, {499, 19.9f}, {500, 20}, {550, 25},  // released at 450: from 150 on
  };
  for (auto c : cases) EXPECT_FLOAT_EQ(evaluate_slot_curve(*e, 0, 1000.0f + c.note_time), c.value) << c.note_time;
}

TEST_F(NoteTable, TimeBeforeTheFirstNoteOfARepetition) {
  // The last retriggering note of the table, one pattern length earlier.
  EXPECT_EQ(evaluate_slot_curve(*e, 1, 500.0f), 99500.0f);
  // In a later repetition the time maps back into the pattern first.
  EXPECT_FLOAT_EQ(evaluate_slot_curve(*e, 1, 101200.0f), 200.0f);
  // No note retriggers at all: time counts from the repetition start.
  e->slots[kNoteSlot].points[0].retrigger = 0;
  EXPECT_EQ(evaluate_slot_curve(*e, 1, 500.0f), 500.0f);
  EXPECT_EQ(evaluate_slot_curve(*e, 1, 1200.0f), 1200.0f);
}

TEST(Envelope, ChannelFilterLeavesValuesAndStateUntouched) {
  EnvelopeSong s(0, 16, 4);
  const size_t r = s.envelope(7, {{0, 100}});
  s.w.set<uint8_t>(r, envelope_rec::channel, 1);
  s.load();
  s.walk(0);  // notes on channel 0: nothing evaluated

  float* ch = s.slot(kChannelSlot).values;
  float* v = s.slot(7).values;
  for (int j = 0; j < kFrames; ++j) {
    ch[j] = j < 400 ? 0.0f : (j == 500 ? 257.0f : 1.0f);  // 257 has low byte 1
    v[j] = -5.0f;
  }
  s.set_state(r, 50.0f);
  s.run(r);
  for (int j = 0; j < 400; ++j) ASSERT_EQ(v[j], -5.0f) << j;
  EXPECT_FLOAT_EQ(v[400], 50.5f);
  EXPECT_GT(v[500], v[499]);
  EXPECT_EQ(smoothed_state(s.record(r)), v[734]);

  for (int j = 0; j < kFrames; ++j) ch[j] = 2.0f;
  const std::vector<float> before(v, v + kFrames);
  const float state = smoothed_state(s.record(r));
  s.run(r);
  EXPECT_EQ(std::vector<float>(v, v + kFrames), before);
  EXPECT_EQ(smoothed_state(s.record(r)), state);
}

TEST(Envelope, MergeOperators) {
  struct Case { uint8_t merge; float expect; } cases[] = {
      {0, 100}, {1, 1100}, {2, 900}, {3, 100000}, {4, 10}, {9, 100},  // 9: pass-through
  };
  for (auto c : cases) {
    EnvelopeSong s(0, 16, 4);
    const size_t r = s.envelope(8, {{0, 100}}, c.merge, /*read=*/7);
    s.load();
    s.walk(0);
    for (float& x : s.slot(8).values) x = 1000.0f;  // as a modulation record left them
    s.set_state(r, 100.0f);
    s.run(r);
    EXPECT_FLOAT_EQ(s.slot(8).values[300], c.expect) << int(c.merge);
    EXPECT_EQ(s.slot(8).merge_op, c.merge < 5 ? c.merge : 0);
    EXPECT_EQ(s.slot(8).read_op, 0);  // read operator 7 is outside the table
  }
}

TEST(Envelope, TargetsOutsideTheParameterSlotsDoNothing) {
  EnvelopeSong s(0, 16, 4);
  const size_t a = s.envelope(32, {{0, 5}, {10, 6}});
  const size_t b = s.envelope(40, {{0, 5}});
  const size_t c = s.envelope(255, {{0, 5}});
  s.load();
  s.walk(0);
  const Slot& note = s.slot(kNoteSlot);
  const int32_t count = note.count;
  const float t1 = note.points[1].time;
  for (size_t r : {a, b, c}) s.run(r);
  EXPECT_EQ(note.count, count);
  EXPECT_EQ(note.points[1].time, t1);
  EXPECT_EQ(note.read_op, 0);
  for (int k = 38; k < kSlotCount; ++k) {
    EXPECT_EQ(s.slot(k).active, 0) << k;
    EXPECT_EQ(s.slot(k).count, 0) << k;
  }
  EXPECT_EQ(smoothed_state(s.record(b)), 0.0f);
}

TEST(Envelope, PointsBeyondTheSlotTableAreLeftOut) {
  EnvelopeSong s(0, 16, 4);
  std::vector<Point> pts;
  for (int i = 0; i < kBreakpointCount + 5; ++i) pts.push_back({i * 10, int16_t(i)});
  const size_t r = s.envelope(9, pts);
  s.w.set<uint8_t>(r, envelope_rec::loop_start, 3);
  s.w.set<uint8_t>(r, envelope_rec::loop_end, 4);
  s.load();
  s.walk(0);
  const Slot& slot = s.slot(9);
  EXPECT_EQ(slot.count, kBreakpointCount);
  EXPECT_EQ(slot.points[kBreakpointCount - 1].value, float(kBreakpointCount - 1));
  EXPECT_EQ(slot.loop_start, 3);
  EXPECT_EQ(slot.loop_end, 4);
  EXPECT_EQ(evaluate_slot_curve(*s.e, 9, 1e6f), float(kBreakpointCount - 1));
}

TEST(Envelope, WithoutPatternOrLiveTrack) {
  EnvelopeSong s(7350, 1, 1);  // plays in ticks 10..17
  s.envelope(10, {{0, 100}});
  s.load();
  s.walk(5);  // the track has never played
  EXPECT_EQ(s.slot(10).active, 0);
  EXPECT_EQ(s.slot(10).count, 0);

  s.walk(12);
  ASSERT_EQ(s.slot(10).active, 1);
  const std::vector<float> held(s.slot(10).values, s.slot(10).values + kFrames);
  s.walk(40);  // live, but no current pattern: the slot keeps its values
  EXPECT_EQ(s.e->current_pattern, kNoPattern);
  EXPECT_EQ(s.slot(10).active, 1);
  EXPECT_EQ(std::vector<float>(s.slot(10).values, s.slot(10).values + kFrames), held);
}

// The handler takes the curve of a whole tick at once (one segment without a
// search, a settled state without the step); every frame must still be the
// frame-by-frame evaluation, bit for bit.
TEST(Envelope, EveryFrameIsTheFrameByFrameEvaluation) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    uint8_t note_relative;
    int32_t tick;
    uint8_t channel;
    float state;
    int16_t rows = 16;  // 3 rows: the pattern wraps inside tick 22
  } cases[] = {
      {"inside one segment", {{0, 0}, {1000, 100}, {9000, -300}}, 0, 3, 0, 12.5f},
      {"across a breakpoint", {{0, 0}, {2500, 100}, {9000, -300}}, 0, 3, 0, 0.0f},
      {"before the first point", {{5000, 40}, {9000, 80}}, 0, 2, 0, 40.0f},
      {"held on the last point", {{0, 7}, {100, 9}}, 0, 20, 0, 9.0f},
      {"settling on a held value", {{0, 200}}, 0, 1, 0, 199.99f},
      {"equal breakpoint times", {{0, 0}, {3000, 5}, {3000, 50}}, 0, 4, 0, 1.0f},
      {"on one channel", {{0, 0}, {1000, 100}, {9000, -300}}, 0, 3, 1, 3.0f},
      {"note-relative, inside a note", {{0, 0}, {1000, 100}, {3000, 50}}, 1, 3, 0, 0.0f},
      {"note-relative, a note starts", {{0, 0}, {1000, 100}, {3000, 50}}, 1, 7, 0, 60.0f},
      {"note-relative, a wrap inside the tick", {{0, 0}, {1000, 100}, {3000, 50}}, 1, 22, 0, 5.0f, 3},
      {"note-relative on one channel, a wrap", {{0, 0}, {1000, 100}, {3000, 50}}, 1, 22, 1, 5.0f, 3},
  };
  for (const Case& c : cases) {
    EnvelopeSong s(0, c.rows, 8);
    const size_t r = s.envelope(6, c.points, /*merge=*/1);
    s.w.set<uint8_t>(r, envelope_rec::note_relative, c.note_relative);
    s.w.set<uint8_t>(r, envelope_rec::channel, c.channel);
    s.load();
    s.walk(c.tick);

    float* ch = s.slot(kChannelSlot).values;
    float* v = s.slot(6).values;
    for (int j = 0; j < kFrames; ++j) {
      if (c.channel) ch[j] = (j / 100) % 2 ? float(c.channel) : 0.0f;
      v[j] = float(j % 5);
    }
    const std::vector<float> before(v, v + kFrames);
    s.set_state(r, c.state);
    s.run(r);

    float state = c.state;
    const float base = float(c.tick * kFrames);
    for (int j = 0; j < kFrames; ++j) {
      if (c.channel && ch[j] != float(c.channel)) {
        ASSERT_EQ(std::bit_cast<uint32_t>(v[j]), std::bit_cast<uint32_t>(before[j])) << c.name << j;
        continue;
      }
      state = lerp(state, evaluate_slot_curve(*s.e, 6, float(j) + base), 0.01f);
      ASSERT_EQ(std::bit_cast<uint32_t>(v[j]),
                std::bit_cast<uint32_t>(combine_add(before[j], state)))
          << c.name << ", frame " << j;
    }
    EXPECT_EQ(std::bit_cast<uint32_t>(smoothed_state(s.record(r))), std::bit_cast<uint32_t>(state))
        << c.name;
  }
}

}  // namespace

namespace {

// A device runs its envelopes and modulation records in stream order, and
// each sees the slot as the records before it left it, whatever the envelope
// smoothing does behind the scenes. Slot 1 is the waveshaper's pre-gain.
TEST(Envelope, ChildrenOfADeviceMergeInStreamOrder) {
  struct Child { bool envelope; uint8_t merge; int16_t value; };
  struct Case { std::vector<Child> children; float expect; } cases[] = {
      // modulation (channel 0 + offset 3 = 3), then an envelope adding 100
      {{{false, 0, 3}, {true, 1, 100}}, 103.0f},
      // an envelope setting 100, then the modulation overwriting it
      {{{true, 0, 100}, {false, 0, 3}}, 3.0f},
      // two envelopes on one slot: set 10, then multiply by 3 (and the reverse)
      {{{true, 0, 10}, {true, 3, 3}}, 30.0f},
      {{{true, 3, 3}, {true, 0, 10}}, 10.0f},
      // five envelopes, more than one group of side-by-side chains
      {{{true, 0, 1}, {true, 1, 2}, {true, 3, 3}, {true, 1, 4}, {true, 3, 5}}, 65.0f},
  };
  for (const Case& c : cases) {
    EnvelopeSong s(0, 16, 4);
    s.w.add(kWaveshaper);
    std::vector<std::pair<size_t, float>> states;
    for (const Child& ch : c.children) {
      if (ch.envelope) states.push_back({s.envelope(1, {{0, ch.value}}, ch.merge), ch.value});
      else s.w.modulation(1, 4, 1, 0, 255, ch.value);
    }
    s.load();
    // Each envelope's smoothing has settled on its value.
    for (auto [r, v] : states) s.set_state(r, v);
    s.walk(0);
    for (int j : {0, 300, 734}) EXPECT_FLOAT_EQ(s.slot(1).values[j], c.expect) << j;
  }
}

}  // namespace

namespace {

// The envelopes of a track's devices are evaluated and smoothed ahead, when
// the track's pattern plays; each one takes that result only while what it
// depends on is unchanged. Either way a device must see what the evaluation
// in place gives, bit for bit, and the states must end alike.
struct AheadSong : Song {
  std::vector<size_t> env;
  size_t add_env(uint8_t target, const std::vector<Point>& points, uint8_t merge,
                 uint8_t note_relative, uint8_t channel = 0, uint8_t loop = 0,
                 uint8_t loop_start = 0, uint8_t loop_end = 0) {
    const size_t r = w.envelope(target, points[0].time, points[0].value, 1, merge);
    w.set<uint8_t>(r, envelope_rec::note_relative, note_relative);
    w.set<uint8_t>(r, envelope_rec::channel, channel);
    w.set<uint8_t>(r, envelope_rec::loop, loop);
    w.set<uint8_t>(r, envelope_rec::loop_start, loop_start);
    w.set<uint8_t>(r, envelope_rec::loop_end, loop_end);
    for (size_t i = 1; i < points.size(); ++i) w.point(points[i].time, points[i].value);
    env.push_back(r);
    return r;
  }
  size_t tempo = 0;
  AheadSong() {
    tempo = w.tempo(120);
    w.track("t", 255, 0);
    w.pattern(0, 8, 16, 8);
    // Notes on channels 1 and 2, an empty row, a legato note, a release.
    const uint8_t rows[8][3] = {{49, 0, 1}, {0, 0, 0}, {61, 0, 2}, {56, 1, 1},
                                {255, 0, 0}, {49, 0, 2}, {52, 0, 1}, {0, 0, 0}};
    for (auto& r : rows) w.row(r[0], r[1], 60, r[2]);
    w.pattern(2000000, 4, 1, 4);  // a later pattern that does not play
    for (int i = 0; i < 4; ++i) w.row(49);
    w.add(kWaveshaper);
    add_env(1, {{0, 255}, {1500, 100}, {4000, 20}}, 0, 1, 1);
    add_env(1, {{0, 128}, {3000, 60}}, 0, 1, 2);
    add_env(2, {{0, 0}, {200, 90}, {900, 30}, {1600, 70}, {5000, 0}}, 1, 1, 0, 1, 1, 3);
    add_env(3, {{0, 10}, {20000, 250}, {40000, -40}}, 3, 0);
    w.modulation(1, 0, 3, 1, 100, 2);
    add_env(3, {{0, 7}}, 1, 0);  // held from the start
    w.add(kDistortion);
    std::vector<Point> many;
    for (int i = 0; i < 40; ++i) many.push_back({i * 700, int16_t((i * 37) % 200)});
    add_env(4, many, 0, 0);                                      // more points than kept ahead
    add_env(5, {{0, 1}, {500, 9}}, 0, 1, 0, 1, 1, 7);             // loop end past the table
    add_env(6, {{0, 3}, {800, 90}, {1800, 4}}, 0, 1, 0, 1, 1, 1);  // empty loop: NaN times
    add_env(7, {{0, 50}, {9000, 51}}, 2, 0, 3);                    // a channel no note has
    w.add(kFilter);
    for (int k = 0; k < 14; ++k) add_env(uint8_t(8 + k % 3), {{0, int16_t(k)}, {2000, int16_t(200 - k)}}, 1, 1);
    // A second track: taken ahead with the first one, over the note data
    // its pattern built in the walk before.
    w.track("u", 255, 0);
    w.pattern(0, 4, 64, 4);
    for (uint8_t n : {37, 0, 44, 255}) w.row(n, 0, 30, 1);
    w.add(kDistortion);
    add_env(1, {{0, 90}, {2500, 10}}, 0, 1);
    add_env(2, {{0, 0}, {30000, 100}}, 1, 0);
    add_env(3, {{0, 40}, {700, 80}}, 0, 1, 1);  // waits for its own channel array
    add_env(3, {{0, 10}, {400, 20}}, 3, 1, 1);   // shares that channel's frames
    // A third track whose second pattern takes over at tick 20: the note
    // data of the walk before no longer holds.
    w.track("v", 255, 0);
    w.pattern(0, 4, 1, 8);
    for (uint8_t n : {49, 0, 52, 0}) w.row(n);
    w.pattern(14700, 2, 8, 8);
    for (uint8_t n : {61, 64}) w.row(n, 0, 90);
    w.add(kWaveshaper);
    add_env(1, {{0, 200}, {1200, 30}, {6000, 120}}, 0, 1);
    add_env(4, {{0, 5}, {9000, 25}}, 3, 0);
    w.add(kTrack);
  }
};

// What each device read: every active parameter slot, after its children.
std::vector<float> g_seen;
void seeing_device(Engine& e) {
  run_children(e);
  for (int s = 0; s < kParamSlots; ++s)
    if (e.slots[s].active) g_seen.insert(g_seen.end(), e.slots[s].values, e.slots[s].values + kFrames);
}

using Mutation = void (*)(Engine&, AheadSong&);
Mutation g_mutation = nullptr;
AheadSong* g_song = nullptr;
void pattern_then_mutation(Engine& e) {
  handle_pattern(e);
  if (g_mutation) g_mutation(e, *g_song);
}

// Walks ticks 0..ticks-1 and returns what the devices read and the states.
std::vector<uint32_t> seen(bool ahead, Mutation mutation, int ticks, int* used = nullptr) {
  AheadSong s;
  s.load();
  s.e->envelope_jobs.ahead.enabled = ahead;
  for (uint8_t k : {kWaveshaper, kDistortion, kFilter}) s.e->registry[k].handler = seeing_device;
  s.e->registry[kPattern].handler = pattern_then_mutation;
  g_mutation = mutation;
  g_song = &s;
  g_seen.clear();
  std::vector<uint32_t> out;
  for (int t = 0; t < ticks; ++t) {
    s.walk(t);
    if (used) *used = std::max(*used, s.e->envelope_jobs.ahead.count);
    for (float v : g_seen) out.push_back(std::bit_cast<uint32_t>(v));
    for (size_t r : s.env) out.push_back(load<uint32_t>(s.record(r) + envelope_rec::smoothing));
    g_seen.clear();
  }
  g_mutation = nullptr;
  g_song = nullptr;
  return out;
}

TEST(EnvelopesAhead, DevicesSeeWhatTheEvaluationInPlaceGives) {
  struct Case { const char* name; Mutation mutation; } cases[] = {
      {"nothing changes", nullptr},
      {"a state changes after the pattern",
       [](Engine& e, AheadSong& s) { store<float>(e.stream.data + s.env[0] + envelope_rec::smoothing, 3.0f); }},
      {"a note event moves", [](Engine& e, AheadSong&) { e.slots[kNoteSlot].points[2].time += 1.0f; }},
      {"a channel changes", [](Engine& e, AheadSong&) { e.slots[kChannelSlot].values[100] = 2.0f; }},
      {"the pattern length changes", [](Engine& e, AheadSong&) { e.current_length += 1.0; }},
      {"the tempo changes after the first track's pattern",
       [](Engine& e, AheadSong& s) {
         if (e.tick == 10 && e.current_track == 0) {
           e.tempo = 125;
           store<int16_t>(s.record(s.tempo) + tempo_rec::tempo, 125);
         }
       }},
      {"the second track's first state changes",
       [](Engine& e, AheadSong& s) {
         if (e.current_track == 0) store<float>(e.stream.data + s.env[23] + envelope_rec::smoothing, -7.0f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int used = 0;
    const std::vector<uint32_t> ahead = seen(true, c.mutation, 40, &used);
    EXPECT_GE(used, 8);  // the evaluation ahead took most of the envelopes
    EXPECT_EQ(ahead, seen(false, c.mutation, 40));
  }
}

}  // namespace
