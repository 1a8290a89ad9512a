// An edit walked again on the tracks it changed gives, at every kept tick,
// the state a walk of the edited song from its start has there (every
// record, slot, table, tick head and the generator; the level meters only
// show what was heard and stay the earlier version's), and the same render
// from there on. Where something shared between tracks changes, the walk
// stops at the first tick where it does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/snapshot.h"
#include "engine/steady_walk.h"
#include "format/edit_reach.h"
#include "playback/render.h"
#include "playback/timeline.h"
#include "playback/track_edit.h"
#include "songfile/default_song.h"

namespace {

using namespace fx;

using Bytes = std::vector<uint8_t>;

Bytes default_bytes() { return {default_song().begin(), default_song().end()}; }

// The n-th record of a kind in track k (counting tracks from 0), or 0.
size_t record_in_track(const Bytes& s, int k, uint8_t op, int n = 0) {
  int track = -1;
  for (size_t pos = 0; pos < s.size() && s[pos] != kEndMarker;) {
    if (s[pos] == kTrack) ++track;
    if (s[pos] == kMixer) break;
    if (track == k && s[pos] == op && n-- == 0) return pos;
    pos += kind_record_length(s[pos]);
  }
  return 0;
}

// Walks a song from its start, keeping its state before each of `ticks`.
std::vector<std::shared_ptr<EngineSnapshot>> states_of(const Bytes& song,
                                                       const std::vector<int32_t>& ticks) {
  std::string err;
  auto r = make_renderer(song, &err);
  EXPECT_TRUE(r) << err;
  std::vector<std::shared_ptr<EngineSnapshot>> out;
  Engine& e = *r->engine;
  EXPECT_TRUE(start_steady_walks(e));
  int32_t t = kFirstSteadyTick;
  for (int32_t at : ticks) {
    for (; t < at; ++t) walk_steady_tick(e, t);
    out.push_back(capture_snapshot(e, t));
  }
  return out;
}

std::string state_difference(const Engine& a, const Engine& b) {
  if (std::memcmp(a.stream.data, b.stream.data, a.stream_length) != 0) {
    size_t i = 0;
    while (a.stream.data[i] == b.stream.data[i]) ++i;
    return "stream byte " + std::to_string(i);
  }
  for (int s = 0; s < kSlotCount; ++s) {
    const Slot &x = a.slots[s], &y = b.slots[s];
    if (std::memcmp(&x.count, &y.count, sizeof(Slot) - offsetof(Slot, count)) != 0)
      return "slot " + std::to_string(s);
  }
  if (std::memcmp(a.slots[kNoteSlot].points, b.slots[kNoteSlot].points,
                  sizeof(Breakpoint) * size_t(std::max(a.slots[kNoteSlot].count, 0))) != 0)
    return "note table";
  if (a.rng_state != b.rng_state) return "generator";
  if (std::memcmp(static_cast<const TrackTables*>(&a), static_cast<const TrackTables*>(&b),
                  sizeof(TrackTables)) != 0)
    return "track tables";
  if (std::memcmp(static_cast<const TrackHandover*>(&a), static_cast<const TrackHandover*>(&b),
                  sizeof(TrackHandover)) != 0)
    return "track handover";
  for (int k = 0; k < kTrackBuffers; ++k)
    if (a.tick_buffers[k] && std::memcmp(a.tick_buffers[k], b.tick_buffers[k], kTickBytes) != 0)
      return "tick buffer " + std::to_string(k);
  return "";
}

// The render of ticks first .. last - 1 from a state.
std::vector<int16_t> render_from(const Bytes& song, const EngineSnapshot* state, const Engine* from,
                                 int32_t first, int32_t last) {
  std::string err;
  auto r = make_renderer(song, &err);
  Engine& e = *r->engine;
  if (state) restore_snapshot(e, *state);
  if (from) {
    static_cast<PlayState&>(e) = *from;
    std::copy(from->stream.data, from->stream.data + from->stream_length, e.stream.data);
    for (int s = 0; s < kSlotCount; ++s) e.slots[s] = from->slots[s];
    for (int k = 0; k < kTrackBuffers; ++k)
      if (e.tick_buffers[k]) std::copy(from->tick_buffers[k], from->tick_buffers[k] + kTickBytes / 2, e.tick_buffers[k]);
  }
  for (int32_t t = first; t < last; ++t) walk_steady_tick(e, t);
  return {e.song.data + size_t(first) * kFrames * 2, e.song.data + size_t(last) * kFrames * 2};
}

struct Case {
  const char* name;
  void (*edit)(Bytes&);
  std::vector<int> tracks;  // walked again
  // Where the walk stops at the latest and at the earliest.
  int32_t stops_before, stops_after;
  int widenings = 0;  // to the tracks it needs at a horizon
};

void guitar_filter(Bytes& s) {
  // The first guitar's (track 6) first filter: a device field.
  s[record_in_track(s, 6, kFilter) + filter_rec::frequency] ^= 0x10;
}
void kick_delay(Bytes& s) {
  // The kick's first delay (its track plays from bar 33).
  s[record_in_track(s, 0, kDelay) + delay_rec::feedback] ^= 0x03;
}
void acid_delay(Bytes& s) {
  // The last track's delay: the walked track holds the last slot flags.
  s[record_in_track(s, 9, kDelay) + delay_rec::feedback] ^= 0x05;
}
void acid_note(Bytes& s) {
  // A note of the last track's pattern: the walked track builds the last
  // notes of its ticks.
  const size_t p = record_in_track(s, 9, kPattern);
  size_t r = p + kind_record_length(kPattern);
  while (s[r] == kRow && (s[r + row_rec::note] == 0 || s[r + row_rec::note] == 255))
    r += kind_record_length(kRow);
  s[r + row_rec::note] += 1;
}
void snare_note(Bytes& s) {
  // A note of the snare's first pattern: tracks after it read its notes
  // while theirs rest.
  const size_t p = record_in_track(s, 1, kPattern);
  size_t r = p + kind_record_length(kPattern);
  while (s[r] == kRow && (s[r + row_rec::note] == 0 || s[r + row_rec::note] == 255))
    r += kind_record_length(kRow);
  s[r + row_rec::param1] ^= 0x20;
}

}  // namespace

TEST(TrackEdit, ThePlanNamesTheTracksAndWhatReachesFurther) {
  const Bytes before = default_bytes();
  {
    Bytes after = before;
    guitar_filter(after);
    const TrackEdit t = plan_track_edit(before, after);
    ASSERT_TRUE(t.possible) << t.why;
    EXPECT_EQ(t.tracks, std::vector<int>{6});
    EXPECT_EQ(t.first_tick, 0);  // the guitar plays from the start
  }
  {
    Bytes after = before;
    kick_delay(after);
    const TrackEdit t = plan_track_edit(before, after);
    ASSERT_TRUE(t.possible) << t.why;
    EXPECT_EQ(t.tracks, std::vector<int>{0});
    EXPECT_EQ(t.first_tick, 48 * 60);  // bar 33: its first pattern
  }
  {
    Bytes after = before;
    after[record_in_track(after, 3, kTrack) + track_rec::volume] ^= 1;  // the mix alone
    EXPECT_FALSE(plan_track_edit(before, after).possible);
  }
  {
    Bytes after = before;
    size_t tempo = 0;
    while (after[tempo] != kTempo) tempo += kind_record_length(after[tempo]);
    after[tempo + tempo_rec::tempo] ^= 1;
    const TrackEdit t = plan_track_edit(before, after);
    EXPECT_FALSE(t.possible);
    EXPECT_EQ(t.why, "a record outside the tracks changed");
  }
}

TEST(TrackEdit, OverlaidStatesAreThoseOfTheEditedSongWalkedFromItsStart) {
  const Bytes before = default_bytes();
  // Tick 60, soon after the start-up walks; tick 721: the acid line's first
  // notes built (bar 9), before the tracks that rest read them.
  const std::vector<int32_t> ticks = {kFirstSteadyTick, 60, 721, 1200, 2400, 3000, 3600, 4800, 6000};
  const auto old_states = states_of(before, ticks);
  // The guitar and the kick walk alone through the drop, up to the break
  // (bar 49), where the resting tracks' envelopes hold what other tracks'
  // envelopes left in their slots; the snare's notes are read from bar 25
  // on by the tracks after it that rest.
  const Case cases[] = {
      {"a device of the first guitar", guitar_filter, {6}, 4320, 3600},
      {"the kick's delay", kick_delay, {0}, 4320, 3600},
      {"the acid line's delay", acid_delay, {9}, 6000, 3600},
      {"a note of the acid line", acid_note, {9}, 1200, 721},
      {"a note parameter of the snare", snare_note, {1}, 2400, 2160},
      // With the tracks it needs at each horizon walked too, past the break.
      {"the kick's delay, widened", kick_delay, {0}, 6000, 4800, 3},
  };
  for (const Case& c : cases) {
    Bytes after = before;
    c.edit(after);
    const TrackEdit plan = plan_track_edit(before, after);
    ASSERT_TRUE(plan.possible) << c.name << ": " << plan.why;
    EXPECT_EQ(plan.tracks, c.tracks) << c.name;
    // From the last state before the edit reaches; from the start-up walks
    // of the edited song when it reaches them.
    size_t from = 0;
    while (from + 1 < ticks.size() && ticks[from + 1] <= plan.first_tick) ++from;
    std::string err;
    auto r = make_renderer(after, &err);
    ASSERT_TRUE(r) << err;
    Engine& e = *r->engine;
    if (plan.first_tick < kFirstSteadyTick) {
      ASSERT_TRUE(start_steady_walks(e));
    } else {
      restore_snapshot(e, *old_states[from]);
      BytePatch::between(before, after).apply(e.stream.data);
      refresh_solo_flags(e);
    }
    std::vector<std::shared_ptr<const TrackOverlay>> overlays;
    auto put_old = [&](int32_t tick, Engine& x) {
      const size_t i = size_t(std::find(ticks.begin(), ticks.end(), tick) - ticks.begin());
      restore_snapshot(x, *old_states[i]);
      BytePatch::between(before, after).apply(x.stream.data);
      refresh_solo_flags(x);
    };
    const EditWalkEnd end = walk_edit(
        e, plan, before, ticks[from], ticks.back(), std::span<const int32_t>(ticks).subspan(from + 1),
        [&](std::shared_ptr<const TrackOverlay> o) { overlays.push_back(std::move(o)); }, put_old,
        c.widenings);
    const int32_t reached = end.tick;
    EXPECT_EQ(end.needs == 0, reached == ticks.back()) << c.name;
    EXPECT_LE(reached, c.stops_before) << c.name << ": the horizon";
    EXPECT_GE(reached, c.stops_after) << c.name << ": the horizon";
    size_t kept = 0;
    for (size_t i = from + 1; i < ticks.size(); ++i) kept += ticks[i] <= reached;
    EXPECT_EQ(overlays.size(), kept) << c.name;
    const auto new_states = states_of(after, ticks);
    for (const auto& o : overlays) {
      const size_t i = size_t(std::find(ticks.begin(), ticks.end(), o->next_tick) - ticks.begin());
      ASSERT_LT(i, ticks.size());
      auto composed = make_renderer(after, &err);
      Engine& x = *composed->engine;
      put_old(o->next_tick, x);
      apply_overlay(x, *o);
      auto walked = make_renderer(after, &err);
      restore_snapshot(*walked->engine, *new_states[i]);
      EXPECT_EQ(state_difference(x, *walked->engine), "") << c.name << ", tick " << o->next_tick;
      // And what plays from there: two seconds.
      const int32_t t = o->next_tick;
      EXPECT_TRUE(render_from(after, nullptr, &x, t, t + 120) ==
                  render_from(after, new_states[i].get(), nullptr, t, t + 120))
          << c.name << ", render from tick " << t;
    }
  }
}
