// Seeking through snapshots, the player's tick-level mutes and taking up an
// edited song must all leave exactly the state a continuous render has.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/steady_walk.h"
#include "playback/timeline.h"
#include "songfile/default_song.h"
#include "playback/render.h"
#include "format/edit_reach.h"
#include "format/records.h"
#include "loop_song.h"
#include "song_renders.h"

namespace fx {
namespace {

// Ticks from..to-1 as a playback from the state before `from` plays them.
std::vector<int16_t> play(Engine& e, int32_t from, int32_t to) {
  std::vector<int16_t> out;
  for (int32_t t = from; t < to; ++t) {
    // Ticks below kFirstSteadyTick are not walked here: their samples must already be in the song
    // buffer, so only the copy below runs for them. From that tick on, each walk has to come
    // before the copy that reads its output.
    if (t >= kFirstSteadyTick) walk_steady_tick(e, t);
    const int16_t* p = e.song.data + size_t(t) * kFrames * 2;
    out.insert(out.end(), p, p + kFrames * 2);
  }
  return out;
}

// Cuts ticks from..to-1 out of a render that starts at tick 0. The render must reach tick `to`, as
// nothing here checks its length.
std::vector<int16_t> slice(const std::vector<int16_t>& all, int32_t from, int32_t to) {
  return std::vector<int16_t>(all.begin() + long(from) * kFrames * 2,
                              all.begin() + long(to) * kFrames * 2);
}

// Polls until enough ticks are walked. A timeline that finishes short also ends the wait, so
// returning does not prove that `ticks` was reached.
void wait_walked(const Timeline& t, int32_t ticks) {
  while (t.walked() < ticks && !t.finished())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

constexpr int32_t kTicks = 1500;  // 25 s of the default song

TEST(Timeline, SeeksAnywhereGiveTheContinuousRender) {
  const struct {
    const char* name;
    Song song;
    std::vector<int32_t> targets;
  } songs[] = {
      // Forward, backward, onto a snapshot, just before one, the start-up ticks.
      {"default song", default_bytes(), {900, 360, 0, 240, 239, 5, 1379, 3}},
      // Snapshots of a walk on two threads, of tracks whose envelopes' loops
      // lie beyond their points.
      {"loops beyond their points", loop_song(true), {700, 130, 0, 481, 3}},
  };
  for (const auto& s : songs) {
    const auto reference = render(s.song, kTicks);
    Timeline timeline(std::make_shared<const Song>(s.song), 0, 120);
    timeline.set_walk_threads(2);
    timeline.start(nullptr);
    wait_walked(timeline, kTicks);

    std::string error;
    auto live = make_offline_engine(s.song, &error);
    ASSERT_TRUE(live) << error;
    for (int32_t target : s.targets) {
      const int32_t at = timeline.seek(*live->engine, target);
      EXPECT_EQ(at, target < kFirstSteadyTick ? 0 : target);
      const int32_t to = std::min(at + 100, kTicks);
      EXPECT_EQ(play(*live->engine, at, to), slice(reference, at, to))
          << s.name << ": seek to " << target;
    }
  }
}

TEST(Timeline, TickLevelMutesEqualTheSongsOwnMuteAndSolo) {
  const Song song = default_bytes();
  const auto tracks = records_of(song, kTrack);
  ASSERT_GE(tracks.size(), 3u);
  struct Case {
    const char* what;
    uint32_t silenced;
    uint32_t field;  // the song-side flag that gives the same mix
    size_t track;
  };
  // One bit per track, lowest bit first: three tracks give 0b111, and clearing bit 0 for the solo
  // leaves 0b110. The shift needs fewer than 32 tracks.
  const uint32_t all = (1u << tracks.size()) - 1;
  for (const Case c : {Case{"mute track 2", 1u << 1, track_rec::mute, 1},
                       Case{"solo track 1", all & ~1u, track_rec::solo, 0}}) {
    Song edited = song;
    edited[tracks[c.track] + c.field] = 1;
    const int32_t ticks = 600;
    const auto want = render(edited, ticks);
    // Silenced from tick 300 on: the mix changes exactly there.
    std::string error;
    auto live = make_offline_engine(song, &error);
    ASSERT_TRUE(live);
    // No seek or snapshot prepares this engine, so the walks are started explicitly before play
    // steps it.
    start_steady_walks(*live->engine);
    const auto before = play(*live->engine, 0, 300);
    live->engine->silenced = c.silenced;
    const auto after = play(*live->engine, 300, ticks);
    // `want` carried the flag from tick 0, but the engine was silenced only at 300. They match
    // only if a silenced track's state keeps advancing unheard.
    EXPECT_EQ(after, slice(want, 300, ticks)) << c.what;
    EXPECT_EQ(before, slice(render(song, 300), 0, 300)) << c.what;
  }
}

TEST(EditReach, SaysWhereAnEditCanFirstBeHeard) {
  const Song song = default_bytes();
  const auto patterns = records_of(song, kPattern);
  const auto tracks = records_of(song, kTrack);
  const auto filters = records_of(song, kFilter);
  ASSERT_FALSE(patterns.empty());
  // The hat pattern that starts at 6 s.
  const size_t hat = pattern_starting_at(song, 264600);
  ASSERT_NE(hat, 0u);
  const size_t row = hat + kind_record_length(kPattern);

  struct Case {
    const char* what;
    size_t offset;
    int32_t first_tick;
    bool same_layout;
  };
  const Case cases[] = {
      {"a note of a pattern", row + row_rec::note, 264600 / 735, true},
      {"a pattern's swing", hat + pattern_rec::swing, 264600 / 735, true},
      {"a track's mute", tracks[2] + track_rec::mute, kEditReachesNothing, true},
      {"a track's name", tracks[2] + track_rec::name, kEditReachesNothing, true},
      {"a filter's frequency", filters[0] + filter_rec::frequency, 0, true},
  };
  for (const Case& c : cases) {
    Song edited = song;
    edited[c.offset] ^= 1;
    const EditReach r = edit_reach(song, edited);
    EXPECT_EQ(r.first_tick, c.first_tick) << c.what;
    EXPECT_EQ(r.same_layout, c.same_layout) << c.what;
  }
  Song longer = song;
  longer.insert(longer.begin() + long(row), song.begin() + long(row),
                song.begin() + long(row + kind_record_length(kRow)));
  EXPECT_FALSE(edit_reach(song, longer).same_layout);
  EXPECT_EQ(edit_reach(song, longer).first_tick, 0);
}

TEST(Timeline, AnEditedSongTakesUpTheStatesItDoesNotReach) {
  const Song song = default_bytes();
  const auto tracks = records_of(song, kTrack);
  // A different note in the acid line (starts at 12 s), and a muted track.
  const size_t acid = pattern_starting_at(song, 529200);
  ASSERT_NE(acid, 0u);
  Song edited = song;
  edited[first_note_row(song, acid) + row_rec::note] += 2;
  edited[tracks[0] + track_rec::mute] = 1;
  ASSERT_EQ(edit_reach(song, edited).first_tick, 529200 / 735);

  const auto want = render(edited, kTicks);
  auto old_line = std::make_shared<Timeline>(std::make_shared<const Song>(song), 0, 120);
  old_line->start();
  wait_walked(*old_line, kTicks);
  Timeline new_line(std::make_shared<const Song>(edited), 0, 120);
  new_line.start(old_line);
  wait_walked(new_line, kTicks);

  std::string error;
  auto live = make_offline_engine(song, &error);  // holds the old song's bytes
  ASSERT_TRUE(live);
  for (int32_t target : {1200, 600, 100, 0}) {
    const int32_t at = new_line.seek(*live->engine, target);
    const int32_t to = std::min(at + 120, kTicks);
    EXPECT_EQ(play(*live->engine, at, to), slice(want, at, to)) << "seek to " << target;
  }
}

// An edit of one track's records takes the states of the version before,
// with only the tracks it reaches walked again, as far as those states go:
// a note, a device field; a track's volume is only mixed, so the states are
// taken as they are.
TEST(Timeline, AnEditWalksOnlyTheTracksItReaches) {
  const Song song = default_bytes();
  const size_t acid = pattern_starting_at(song, 529200);
  ASSERT_NE(acid, 0u);
  const auto tracks = records_of(song, kTrack);
  const auto oscillators = records_of(song, kOscillator);
  ASSERT_GT(tracks.size(), 2u);
  ASSERT_GT(oscillators.size(), 2u);
  const struct {
    const char* name;
    size_t at;
    uint8_t flip;
    bool walked_again;
  } edits[] = {
      {"a note", first_note_row(song, acid) + row_rec::note, 0x02, true},
      {"a device field", oscillators[2] + oscillator_rec::amplitude, 0x04, true},
      {"a track's volume", tracks[2] + track_rec::volume, 0x08, false},
  };
  auto old_line = std::make_shared<Timeline>(std::make_shared<const Song>(song), 0, 120);
  old_line->start();
  wait_walked(*old_line, kTicks);
  for (const auto& c : edits) {
    Song edited = song;
    edited[c.at] ^= c.flip;
    const auto want = render(edited, kTicks);
    Timeline new_line(std::make_shared<const Song>(edited), 0, 120);
    new_line.start(old_line);
    wait_walked(new_line, kTicks);
    if (c.walked_again) EXPECT_GE(new_line.edit_walked(), kTicks - 120) << c.name;
    else EXPECT_EQ(new_line.edit_walked(), 0) << c.name;
    std::string error;
    auto live = make_offline_engine(song, &error);
    ASSERT_TRUE(live);
    for (int32_t target : {1400, 1200, 601, 0}) {
      const int32_t at = new_line.seek(*live->engine, target);
      const int32_t to = std::min(at + 120, kTicks);
      EXPECT_EQ(play(*live->engine, at, to), slice(want, at, to)) << c.name << ", seek to " << target;
    }
  }
}

// Edits in a row each walk only the tracks they reach, on the states an
// edit walk before them left: back and forth on one device field (the next
// one started at once, and after the one before has ended), then another
// track's, then the first again over it.
TEST(Timeline, EditsInARowEachWalkOnlyTheTracksTheyReach) {
  const Song song = default_bytes();
  const auto oscillators = records_of(song, kOscillator);
  ASSERT_GT(oscillators.size(), 3u);
  Song flipped = song;
  flipped[oscillators[2] + oscillator_rec::amplitude] ^= 0x04;
  Song other = song;
  other[oscillators[3] + oscillator_rec::amplitude] ^= 0x10;
  Song both = other;  // a layer over the one before
  both[oscillators[2] + oscillator_rec::amplitude] ^= 0x04;
  const struct {
    const Song* song;
    bool ended;  // the walk before has ended first
  } steps[] = {{&flipped, true}, {&song, false}, {&flipped, true}, {&other, true}, {&both, false}};
  auto line = std::make_shared<Timeline>(std::make_shared<const Song>(song), 0, 120);
  line->start();
  wait_walked(*line, kTicks);
  std::string error;
  auto live = make_offline_engine(song, &error);
  ASSERT_TRUE(live);
  for (size_t i = 0; i < std::size(steps); ++i) {
    if (steps[i].ended)
      while (!line->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto next = std::make_shared<Timeline>(std::make_shared<const Song>(*steps[i].song), 0, 120);
    next->start(line);
    line = next;
    wait_walked(*line, kTicks);
    EXPECT_GE(line->edit_walked(), kTicks - 120) << "edit " << i;
    const auto want = render(*steps[i].song, kTicks);
    for (int32_t target : {1400, 700, 0}) {
      const int32_t at = line->seek(*live->engine, target);
      const int32_t to = std::min(at + 120, kTicks);
      EXPECT_EQ(play(*live->engine, at, to), slice(want, at, to)) << "edit " << i << ", seek to " << target;
    }
  }
}

// Edits in a row carry states from versions long gone: the third version
// takes up the first one's states, through the second, with a byte the
// second changed set back as the first had it.
TEST(Timeline, EditsInARowCarryTheStatesOfEveryVersionBefore) {
  const Song song = default_bytes();
  const size_t acid = pattern_starting_at(song, 529200);
  ASSERT_NE(acid, 0u);
  const size_t r = first_note_row(song, acid);
  const size_t r2 = r + kind_record_length(kRow);
  Song second = song;
  second[r + row_rec::note] += 2;
  second[r2 + row_rec::note] ^= 1;
  Song third = second;
  third[r + row_rec::note] = song[r + row_rec::note];  // back as it was
  third[r2 + row_rec::param1] ^= 0x20;
  ASSERT_EQ(edit_reach(second, third).first_tick, 529200 / 735);

  const auto want = render(third, kTicks);
  auto line = [](const Song& s) {
    return std::make_shared<Timeline>(std::make_shared<const Song>(s), 0, 120);
  };
  auto first_line = line(song);
  first_line->start();
  wait_walked(*first_line, kTicks);
  auto second_line = line(second);
  second_line->start(first_line);
  wait_walked(*second_line, 600);
  first_line.reset();  // the first version is gone
  auto third_line = line(third);
  third_line->start(second_line);
  second_line.reset();
  wait_walked(*third_line, kTicks);

  std::string error;
  auto live = make_offline_engine(song, &error);
  ASSERT_TRUE(live);
  for (int32_t target : {1300, 700, 240}) {
    const int32_t at = third_line->seek(*live->engine, target);
    const int32_t to = std::min(at + 120, kTicks);
    EXPECT_EQ(play(*live->engine, at, to), slice(want, at, to)) << "seek to " << target;
  }
}

// Within a small budget the states are spread over the song and a seek
// still lands on the continuous render; so after the budget is lowered
// once the walk is done (the playing version's, once an edit waits).
TEST(Timeline, KeepsItsSnapshotsWithinItsBudget) {
  const Song song = default_bytes();
  const auto reference = render(song, kTicks);
  constexpr size_t kBudget = size_t(48) << 20;
  // The start entries and the latest stay beyond the budget; nothing else.
  constexpr size_t kSlack = size_t(8) << 20;
  Timeline timeline(std::make_shared<const Song>(song), 0, 30, nullptr, kBudget);
  timeline.start();
  while (!timeline.finished()) {
    EXPECT_LE(timeline.snapshot_bytes(), kBudget + kSlack);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string error;
  auto live = make_offline_engine(song, &error);
  ASSERT_TRUE(live) << error;
  for (size_t budget : {kBudget, kBudget / 2}) {
    timeline.set_budget(budget);
    EXPECT_LE(timeline.snapshot_bytes(), budget + kSlack);
    const int32_t kept = int32_t(timeline.snapshot_count());
    ASSERT_GE(kept, 4) << "budget " << budget;
    // Evenly: no gap much wider than the mean.
    const int32_t mean = int32_t(timeline.facts().pattern_end_tick) / (kept - 2);
    EXPECT_LE(timeline.widest_gap(), 3 * mean) << kept << " states kept within " << budget;
    for (int32_t target : {1400, 777, 30, 5}) {
      const int32_t at = timeline.seek(*live->engine, target);
      const int32_t to = std::min(at + 60, kTicks);
      EXPECT_EQ(play(*live->engine, at, to), slice(reference, at, to))
          << "seek to " << target << " within " << budget;
    }
  }
}

}  // namespace
}  // namespace fx
