// How far back an edit of a song reaches: the first tick whose walk can read
// a byte that differs between two versions of a stream. Every state before
// that tick is the same in both versions, so a playback that takes up the
// edited song can start from a state of the old one (with the new bytes put
// in) instead of walking the new song from its start.
//
// The rules are conservative: a change the rules do not know to be local
// reaches tick 0.
//  - Pattern records and their rows are read only by the pattern, and only
//    from the tick that reaches its start frame (as long as its rows per
//    minute and its length are not zero).
//  - Track volume, pan, mute and solo and the mixer's gain only act on the
//    mix of the tick being walked, unless a master chain after the mixer or
//    a modulation record on the song buffer carries the mix on.
//  - Track names, the header and the kinds without a handler are never read.
#pragma once

#include <climits>
#include <cstdint>
#include <span>
#include <vector>

namespace fx {

constexpr int32_t kEditReachesNothing = INT32_MAX;

struct EditReach {
  // First tick whose walk reads a changed byte; kEditReachesNothing when no
  // walk state depends on one (the new bytes act from the next walk on).
  int32_t first_tick = 0;
  // The records lie where they lay: a state of one version fits the other.
  bool same_layout = false;
};

EditReach edit_reach(std::span<const uint8_t> before, std::span<const uint8_t> after);

// True when the mix of one tick reaches later ticks: a master chain after
// the mixer, or a modulation record reading the song buffer. Only then do
// the song's mute and solo (and the player's) change the state a walk
// leaves behind.
bool mix_carried_on(std::span<const uint8_t> stream);

// The byte ranges in which two streams of one length differ.
struct BytePatch {
  struct Run {
    uint32_t offset;
    uint32_t length;
  };
  std::vector<Run> runs;
  std::vector<uint8_t> bytes;  // the new bytes of every run, in order

  static BytePatch between(std::span<const uint8_t> before, std::span<const uint8_t> after);
  void apply(uint8_t* stream) const;
  bool empty() const { return runs.empty(); }
};

}  // namespace fx
