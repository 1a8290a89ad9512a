// Registry, child dispatcher and child skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "format/writer.h"

namespace {

using namespace fx;

// Records every handler call as (opcode, offset), replacing the real handlers
// so the dispatcher's order can be seen without any sound being made.
std::vector<std::pair<uint8_t, size_t>> g_calls;

// Stores the cursor as the handler finds it, so the tests can compare it with the offset that
// add() returned for the record.
void record_call(Engine& e) { g_calls.push_back({e.current_opcode, e.cursor}); }
// Records itself before its children run, which puts the parent first in the expected lists.
void device_running_children(Engine& e) {
  record_call(e);
  run_children(e);
}
void pattern_skipping(Engine& e) {
  record_call(e);
  skip_children(e);
}

// A test adds its records to `w`, calls load(), and only then replaces single handlers, because
// load() overwrites them.
struct Fixture {
  std::unique_ptr<Engine> e = make_engine();
  StreamWriter w;

  void load() {
    std::string err;
    ASSERT_TRUE(load_stream(*e, w.bytes(), &err)) << err;
    for (int op = 0; op < 256; ++op)
      if (e->registry[op].handler) e->registry[op].handler = record_call;
    // The list is global and still holds the calls of the test before.
    g_calls.clear();
  }
};

TEST(Registry, LevelsAndLengthsOfEveryKind) {
  // Uses a plain engine instead of the fixture, whose load() would swap the handlers.
  auto e = make_engine();
  struct Case { uint8_t op; int level; uint32_t length; bool handler; } cases[] = {
      {0, 0, 0, true},      {1, 0, 40, true},      {2, 0, 9, true},     {3, 0, 9, true},
      {4, 0, 8, false},     {7, 1, 11, true},      {8, 2, 48, true},    {9, 3, 21, true},
      {10, 4, 17, true},    {11, 4, 31, true},     {12, 5, 15, true},   {13, 3, 38, true},
      {14, 1, 9, true},     {15, 2, 10, true},     {16, 0, 8, false},   {19, 1, 18, true},
      {20, 3, 16, true},    {21, 3, 2954, true},   {22, 0, 8, false},   {29, 3, 14, true},
      {30, 3, 56, true},    {31, 0, 8, false},     {32, 3, 352835, true}, {33, 4, 17, true},
      {53, 0, 8, false},    {54, 0, 0, false},     {255, 0, 0, false},
  };
  for (auto c : cases) {
    SCOPED_TRACE(int(c.op));
    EXPECT_EQ(e->registry[c.op].level, c.level);
    EXPECT_EQ(e->registry[c.op].length, c.length);
    EXPECT_EQ(e->registry[c.op].handler != nullptr, c.handler);
    // The free function must agree with the registry, also for kinds of length 0 such as 54 and
    // 255.
    EXPECT_EQ(kind_record_length(c.op), c.length);
  }
}

TEST(Dispatcher, DeviceFollowedBySiblingRunsNothing) {
  Fixture f;
  size_t dev = f.w.add(kFilter);
  f.w.add(kDelay);
  f.load();
  f.e->cursor = dev;
  run_children(*f.e);
  EXPECT_TRUE(g_calls.empty());
  // With nothing run, the cursor must still be on the device, so that the walk's next step finds
  // the sibling.
  EXPECT_EQ(f.e->cursor, dev);
}

TEST(Dispatcher, TerminatorEndsChildren) {
  Fixture f;
  size_t dev = f.w.add(kFilter);
  f.load();
  f.e->cursor = dev;
  run_children(*f.e);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(f.e->cursor, dev);
}

TEST(Dispatcher, RunsGrandchildrenInStreamOrder) {
  Fixture f;
  size_t dev = f.w.add(kOscillator);
  std::vector<std::pair<uint8_t, size_t>> want;
  want.push_back({kEnvelope, f.w.add(kEnvelope)});
  // The recording envelope handler does not dispatch, so these points are run by the same
  // run_children call as the envelope itself.
  for (int i = 0; i < 5; ++i) want.push_back({kPoint, f.w.add(kPoint)});
  size_t mod = f.w.add(kModulation);
  want.push_back({kModulation, mod});
  size_t track = f.w.add(kTrack);
  f.load();
  f.e->cursor = dev;
  run_children(*f.e);
  EXPECT_EQ(g_calls, want);
  EXPECT_EQ(f.e->cursor, mod);
  // The cursor rests on the start of the last child, not behind it; one step from there reaches
  // the track that ended the run.
  EXPECT_EQ(next_record(*f.e, f.e->cursor), track);
}

TEST(Dispatcher, NextCandidateIgnoresWhereTheHandlerLeftTheCursor) {
  Fixture f;
  size_t dev = f.w.add(kFilter);
  size_t env = f.w.add(kEnvelope);
  size_t p1 = f.w.add(kPoint);
  f.load();
  // A child that moves the cursor back must not make the dispatcher loop.
  f.e->registry[kEnvelope].handler = [](Engine& e) {
    record_call(e);
    // Offset 0 is the filter itself. A dispatcher that went on from this cursor would meet the
    // envelope again and never finish.
    e.cursor = 0;
  };
  f.e->cursor = dev;
  run_children(*f.e);
  std::vector<std::pair<uint8_t, size_t>> want = {{kEnvelope, env}, {kPoint, p1}};
  EXPECT_EQ(g_calls, want);
}

// Rows and points keep their own empty handler: the dispatcher steps over
// them without a call, yet leaves the cursor and the current opcode on the
// last child as if it had run them.
TEST(Dispatcher, EmptyChildrenLeaveCursorOnTheLastOne) {
  struct Case {
    const char* name;
    std::vector<uint8_t> children;  // kinds after the parent, then a device
    std::vector<int> called;        // indexes of the children that record a call
  } cases[] = {
      {"rows only", {10, 10, 10}, {}},
      {"rows, envelope, points", {10, 10, 11, 12, 12}, {2}},
      {"rows, modulation, rows", {10, 33, 10, 10}, {1}},
      {"no children", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    size_t pat = f.w.add(kPattern);
    std::vector<size_t> at;
    for (uint8_t k : c.children) at.push_back(f.w.add(k));
    f.w.add(kOscillator);
    f.load();
    // load() has put the recorder on these two kinds as well; the empty handler must be back in
    // place for the dispatcher to step over them without a call.
    f.e->registry[kRow].handler = handle_empty;
    f.e->registry[kPoint].handler = handle_empty;
    f.e->cursor = pat;
    // Set by hand, since no walk has done it; the case without children expects to find this value
    // unchanged.
    f.e->current_opcode = kPattern;
    run_children(*f.e);
    std::vector<std::pair<uint8_t, size_t>> want;
    for (int i : c.called) want.push_back({c.children[i], at[i]});
    EXPECT_EQ(g_calls, want);
    // In the case with an envelope and points only index 2 is recorded, yet the cursor must end on
    // index 4, the last point.
    EXPECT_EQ(f.e->cursor, at.empty() ? pat : at.back());
    EXPECT_EQ(f.e->current_opcode, c.children.empty() ? uint8_t(kPattern) : c.children.back());
  }
}

// The skip does not go by level alone: rows, envelopes and points are stepped over, but a
// modulation record stops it although it has the same level as a row.
TEST(ChildSkip, SilentPatternSkipsRowsAndStopsBeforeOthers) {
  struct Case {
    const char* name;
    std::vector<uint8_t> children;  // kinds after the pattern
    int skipped;                    // how many of them the skip steps over
  } cases[] = {
      {"sixteen rows then a device", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 13}, 16},
      {"no rows", {13}, 0},
      {"rows then modulation", {10, 10, 33}, 2},
      {"rows, envelope, points, then a track", {10, 11, 12, 12, 8}, 4},
      {"nothing but the terminator", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    size_t pat = f.w.add(kPattern);
    std::vector<size_t> at;
    for (uint8_t k : c.children) at.push_back(f.w.add(k));
    f.load();
    f.e->cursor = pat;
    skip_children(*f.e);
    EXPECT_TRUE(g_calls.empty());
    // The cursor lands on the last skipped record, so the next step goes to the first one not
    // skipped. With four skipped that is at[3]; with none it stays on the pattern.
    EXPECT_EQ(f.e->cursor, c.skipped ? at[c.skipped - 1] : pat);
  }
}

TEST(Walk, ParentWithoutDispatchLetsTheWalkRunItsChildren) {
  Fixture f;
  f.w.header();
  size_t start = f.w.start_marker();
  size_t dev = f.w.add(kFilter);
  size_t env = f.w.add(kEnvelope);
  size_t pt = f.w.add(kPoint);
  f.w.end_marker();
  f.load();
  // The real handler is put back because it sets the resume point checked below. It does not
  // record, so the marker is absent from the expected calls.
  f.e->registry[kStartMarker].handler = handle_start_marker;
  frame_walk(*f.e);
  // The filter's recorder runs no children and leaves the cursor alone, so the walk itself reaches
  // the envelope and the point, each once.
  std::vector<std::pair<uint8_t, size_t>> want = {
      {kHeader, 0}, {kFilter, dev}, {kEnvelope, env}, {kPoint, pt}};
  EXPECT_EQ(g_calls, want);
  EXPECT_EQ(f.e->resume_point, start);
}

TEST(Walk, PatternThatSkipsHidesItsRowsButNotLaterRecords) {
  Fixture f;
  f.w.start_marker();
  size_t pat = f.w.add(kPattern);
  for (int i = 0; i < 3; ++i) f.w.add(kRow);
  size_t mod = f.w.add(kModulation);
  f.w.end_marker();
  f.load();
  f.e->registry[kPattern].handler = pattern_skipping;
  frame_walk(*f.e);
  // The rows are missing because the skip moved the cursor onto the last of them; the modulation
  // record stopped the skip and is run by the walk.
  std::vector<std::pair<uint8_t, size_t>> want = {{kStartMarker, 0}, {kPattern, pat}, {kModulation, mod}};
  EXPECT_EQ(g_calls, want);
}

TEST(Walk, DeviceThatDispatchesRunsEachChildOnce) {
  Fixture f;
  f.w.start_marker();
  size_t dev = f.w.add(kWaveshaper);
  size_t env = f.w.add(kEnvelope);
  size_t mod = f.w.add(kModulation);
  size_t dev2 = f.w.add(kDistortion);
  f.w.end_marker();
  f.load();
  f.e->registry[kWaveshaper].handler = device_running_children;
  frame_walk(*f.e);
  // The dispatch leaves the cursor on the modulation record, so the walk goes on with the
  // distortion. Were the cursor put back on the waveshaper, both children would run twice.
  std::vector<std::pair<uint8_t, size_t>> want = {
      {kStartMarker, 0}, {kWaveshaper, dev}, {kEnvelope, env}, {kModulation, mod}, {kDistortion, dev2}};
  EXPECT_EQ(g_calls, want);
}

}  // namespace
