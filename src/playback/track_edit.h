// An edit heard at once: the states of an edited song reached by walking
// again only the tracks the edit changed, from a state of the song before
// it, with every other track's state taken from the song before as it
// stood at the same tick.
//
// That holds while nothing shared between the tracks changed:
//  - the edit lies in tracks' records (a change of a track's mix fields, of
//    the mixer's gain, of names and of kinds never read only acts on the
//    mix, which no state keeps here); nothing else (a tempo or marker record
//    before the tracks) changed;
//  - no state carries the mix on: no device after the mixer, no modulation
//    reading the song buffer (either version);
//  - the tracks walked again are those the edit changed, with every track
//    whose tick buffer one of them reads or that reads one of theirs;
//  - at every tick, every other track is handed the same by the tracks
//    before it in both versions (as playback/track_foresight.h foresees it:
//    tempo, patterns, note carry, live and solo flags, the generator, and the
//    note data it reads); no walked track reads a parameter slot's values
//    that another track left, and no other track reads those a walked track
//    left unless they are the same in both versions.
// The walk goes on while that holds and stops at the first tick where it
// does not (its horizon): from there every track must be walked again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "playback/track_foresight.h"

namespace fx {

struct TrackEdit {
  bool possible = false;
  std::string why;           // when not
  std::vector<int> tracks;   // walked again, ascending
  // The first tick whose walk the edit changes: that of the edit's reach,
  // or for changes of device fields alone the first tick a walked track can
  // play.
  int32_t first_tick = 0;
  // Pattern records whose own bytes or rows changed: a track that reads the
  // notes they build reads other notes.
  std::vector<size_t> changed_patterns;
  // What the walked tracks leave in the parameter slots is the same in both
  // versions (no envelope, point, modulation or pattern of theirs changed,
  // and none of their modulations reads a tick buffer): another track may
  // read it.
  bool slots_same = false;
  // The tracks with a modulation that reads a tick buffer (a bit each).
  uint64_t read_buffers = 0;

  // Walks `more` tracks too.
  void widen(uint64_t more);
};

// The edit from `before` to `after` (two streams of one layout).
TrackEdit plan_track_edit(std::span<const uint8_t> before, std::span<const uint8_t> after);

// What the walk of the edited tracks leaves at a tick, to lay over the state
// the song before the edit has at that tick.
struct TrackOverlay {
  int32_t next_tick = 0;  // the state before the walk of this tick
  uint64_t walked = 0;     // the tracks walked again (a bit each)
  struct Bytes {
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  std::vector<Bytes> stream;  // the walked tracks' records
  struct Track {
    int k;
    TrackState tables;
    std::vector<int16_t> head;  // the first tick of its tick buffer
  };
  std::vector<Track> tracks;
  std::vector<std::pair<int, std::vector<unsigned char>>> slots;  // parameter slots they hold
  NoteData notes;
  uint32_t rng = 0;
  int16_t tempo = 0;
  PatternState patterns;
  bool flags = false;  // the walked tracks hold the last track: its slot flags
  uint8_t active[kSlotCount] = {};

  size_t bytes() const;
};

// Lays the overlay over e, which holds the state before the edit at the
// overlay's tick with the edited song's bytes in place.
void apply_overlay(Engine& e, const TrackOverlay& o);

// Where the walk stopped: at `to`, or at its horizon (see above) with the
// other tracks that would have to be walked with the edited ones to go on
// (a bit each, the first 64; all bits: every track), or earlier when asked
// to stop.
struct EditWalkEnd {
  int32_t tick = 0;
  uint64_t needs = 0;
};

// The walk of the edited tracks, widened to the other tracks it needs each
// time it stops at a horizon (at most `widenings` times, while not every
// track is walked), from the state at the last stop it reached: `put_old`
// puts into an engine the state of the song before the edit at a tick of
// `stops`, with the edited song's bytes in place.
EditWalkEnd walk_edit(Engine& e, TrackEdit edit, std::span<const uint8_t> before, int32_t from,
                      int32_t to, std::span<const int32_t> stops,
                      const std::function<void(std::shared_ptr<const TrackOverlay>)>& keep,
                      const std::function<void(int32_t tick, Engine& e)>& put_old, int widenings,
                      const std::atomic<bool>* stop = nullptr);

// Walks the edited tracks of e, which holds the state before the walk of
// tick `from` (of the song before the edit, with the edited song's bytes in
// place; `before` is the song before), up to tick `to` at most. At each
// tick of `stops` (ascending) it reaches it hands `keep` the overlay of the
// state there.
EditWalkEnd walk_track_edit(Engine& e, const TrackEdit& edit, std::span<const uint8_t> before,
                            int32_t from, int32_t to, std::span<const int32_t> stops,
                            const std::function<void(std::shared_ptr<const TrackOverlay>)>& keep,
                            const std::atomic<bool>* stop = nullptr);

}  // namespace fx
