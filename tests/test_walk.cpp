// Loading, the frame walk and the song clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/display_backend.h"
#include "engine/engine.h"
#include "format/writer.h"

namespace {

using namespace fx;

// Holds the cursor at each visit() call, in call order. It is shared by the tests below, so each
// one clears it before a walk to see only that walk's stops.
std::vector<size_t> g_visits;
void visit(Engine& e) { g_visits.push_back(e.cursor); }

// A failed load is reported through EXPECT, so the engine is still returned and the caller's test
// goes on. An empty vector must load too: the clock tests use it to walk with no records.
std::unique_ptr<Engine> loaded(const std::vector<uint8_t>& bytes) {
  auto e = make_engine();
  std::string err;
  EXPECT_TRUE(load_stream(*e, bytes, &err)) << err;
  return e;
}

TEST(Load, RefusesStreamsThatLeaveNoTerminator) {
  auto e = make_engine();
  std::string err;
  std::vector<uint8_t> big(kStreamSize, 0);
  EXPECT_FALSE(load_stream(*e, big, &err));
  EXPECT_NE(err.find("25000000"), std::string::npos) << err;
  big.resize(kStreamSize - 1);
  big.back() = kHeader;  // the zero fill still ends it
  EXPECT_TRUE(load_stream(*e, big, &err)) << err;
  // The last loaded byte sits at index kStreamSize - 2. The index after it belongs to the zero
  // fill, and even index kStreamSize must read as a terminator.
  EXPECT_EQ(opcode_at(*e, kStreamSize - 2), kHeader);
  EXPECT_EQ(opcode_at(*e, kStreamSize - 1), kTerminator);
  EXPECT_EQ(opcode_at(*e, kStreamSize), kTerminator);
}

TEST(Load, CopiesBytesAndZeroFillsTheRest) {
  StreamWriter w;
  w.header();
  w.start_marker();
  w.tempo(160);
  auto e = loaded(w.bytes());
  EXPECT_EQ(e->stream_length, w.bytes().size());
  EXPECT_EQ(0, std::memcmp(e->stream.data, w.bytes().data(), w.bytes().size()));
  for (size_t i = w.bytes().size(); i < w.bytes().size() + 64; ++i) EXPECT_EQ(e->stream.data[i], 0);
}

TEST(Clock, TickNumberFromPositionAndLookahead) {
  // The sum of position and lookahead is rounded down: -0.0001 + 5 is 4.9999, giving tick 4.
  // Cutting the position to 0 before adding would wrongly give 5.
  struct Case { double position; int lookahead; int32_t tick; } cases[] = {
      {2.9999, 5, 7}, {-0.0001, 5, 4}, {0.0, 0, 0}, {0.0, 3, 3}, {-0.9999, 5, 4}, {59.5, 5, 64},
  };
  for (auto c : cases) {
    auto e = loaded({});
    NullClock clock;
    e->clock = &clock;
    e->playing = 1;
    e->lookahead = c.lookahead;
    // position = (frame time - play start) * 0.06
    e->play_start_time = 1000.0;
    // Inverts the position formula, so position 59.5 becomes a frame time about 991.67 after the
    // start. Dividing and multiplying again can round, hence the tolerance below.
    e->frame_time = 1000.0 + c.position / 0.06;
    frame_walk(*e);
    EXPECT_NEAR(e->song_position, c.position, 1e-9);
    EXPECT_EQ(e->tick, c.tick) << c.position << " + " << c.lookahead;
  }
}

TEST(Clock, NotPlayingIgnoresTheClock) {
  auto e = loaded({});
  e->frame_time = 123456.0;
  e->play_start_time = 7.0;
  e->start_offset = 0.0;
  // With the position held at 0.0, the tick is the lookahead alone, whatever the two times say.
  for (int la = 0; la <= 5; ++la) {
    e->lookahead = la;
    frame_walk(*e);
    EXPECT_EQ(e->song_position, 0.0);
    EXPECT_EQ(e->tick, la);
  }
}

TEST(Clock, RebaseTakesAFreshReading) {
  auto e = loaded({});
  NullClock clock;
  clock.value = 500.0;
  e->clock = &clock;
  e->playing = 1;
  e->lookahead = 5;
  e->rebase = 1;
  e->frame_time = 499.9;  // taken just before the fresh reading
  frame_walk(*e);
  EXPECT_EQ(e->play_start_time, 500.0);
  EXPECT_EQ(e->rebase, 0);
  // The start moves to 500.0 while the frame time stays 499.9, so the position is -0.1 * 0.06 =
  // -0.006 and the tick rounds down from 4.994 to 4.
  EXPECT_LT(e->song_position, 0.0);
  EXPECT_EQ(e->tick, 4);
}

TEST(Walk, FirstWalkRunsHeaderLaterWalksStartAtMarker) {
  StreamWriter w;
  size_t header = w.header();
  size_t marker = w.start_marker();
  size_t tempo = w.tempo(120);
  w.end_marker();
  size_t after_end = w.tempo(90);  // never reached
  (void)after_end;
  auto e = loaded(w.bytes());
  e->registry[kHeader].handler = visit;
  e->registry[kTempo].handler = visit;
  g_visits.clear();
  frame_walk(*e);
  // The first walk passes the marker and leaves its offset here. The second starts from it, which
  // is why the header ahead of it is not visited again.
  EXPECT_EQ(e->resume_point, marker);
  EXPECT_EQ(g_visits, (std::vector<size_t>{header, tempo}));
  g_visits.clear();
  frame_walk(*e);
  EXPECT_EQ(g_visits, (std::vector<size_t>{tempo}));
}

TEST(Walk, SetsTrackAndMasterBeforeAnyHandler) {
  auto e = loaded({});
  // Stale values are planted on an engine with no records, so only the walk itself can have reset
  // them.
  e->current_track = 17;
  e->master = 1;
  frame_walk(*e);
  EXPECT_EQ(e->current_track, -1);
  EXPECT_EQ(e->master, 0);
}

TEST(Walk, StreamWithoutMarkersOrTerminator) {
  // No start marker: every walk runs from the first record. No end marker and
  // no terminator byte: the zero fill ends the walk.
  StreamWriter w;
  size_t t1 = w.tempo(100);
  size_t t2 = w.tempo(140);
  auto e = loaded(w.bytes());
  e->registry[kTempo].handler = visit;
  for (int walk = 0; walk < 2; ++walk) {
    g_visits.clear();
    EXPECT_TRUE(frame_walk(*e));
    EXPECT_EQ(g_visits, (std::vector<size_t>{t1, t2}));
    EXPECT_EQ(e->resume_point, 0u);
  }
}

TEST(Walk, EmptyStreamStillBindsTargets) {
  auto e = loaded({});
  NullDisplay display;
  e->display = &display;
  EXPECT_TRUE(frame_walk(*e));
  EXPECT_TRUE(frame_walk(*e));
  EXPECT_EQ(display.binds, 2);
}

TEST(Walk, StopsCleanlyAtAKindWithoutHandler) {
  struct Case { uint8_t opcode; } cases[] = {{4}, {16}, {53}, {54}, {200}, {255}};
  for (auto c : cases) {
    StreamWriter w;
    w.start_marker();
    size_t tempo = w.tempo(120);
    size_t bad = w.bytes().size();
    // The opcode under test with eight zero bytes. The tempo record after it must stay unvisited.
    w.raw({c.opcode, 0, 0, 0, 0, 0, 0, 0, 0});
    w.tempo(99);
    w.end_marker();
    auto e = loaded(w.bytes());
    NullDisplay display;
    e->display = &display;
    e->registry[kTempo].handler = visit;
    g_visits.clear();
    EXPECT_FALSE(frame_walk(*e));
    EXPECT_TRUE(e->error.set);
    EXPECT_EQ(e->error.offset, bad);
    EXPECT_EQ(e->error.opcode, c.opcode);
    EXPECT_EQ(g_visits, (std::vector<size_t>{tempo}));
    // The targets are bound even when the walk fails.
    EXPECT_EQ(display.binds, 1);
  }
}

TEST(Walk, RecordAtTheVeryEndOfTheBufferStaysInside) {
  // A large record starting near the end of the stream buffer: the walk reads
  // it from the padding and then meets the terminator past the end.
  std::vector<uint8_t> bytes(kStreamSize - 1, 0);
  bytes[0] = kKind14;
  // Fill with kind-14 records (9 bytes each) up to near the end, then a delay.
  size_t pos = 0;
  // Stops at offset 24,999,894, so the 352,835-byte delay record runs 352,729 bytes past
  // kStreamSize. The step must equal the kind-14 length, or the walk would miss the delay's
  // opcode.
  while (pos + 9 < kStreamSize - 100) {
    bytes[pos] = kKind14;
    pos += 9;
  }
  bytes[pos] = kDelay;
  auto e = loaded(bytes);
  // Replacing the handler leaves only the step over the record under test, not the delay's own
  // work.
  e->registry[kDelay].handler = visit;
  g_visits.clear();
  EXPECT_TRUE(frame_walk(*e));
  EXPECT_EQ(g_visits, (std::vector<size_t>{pos}));
}

}  // namespace
