// What the walk hands from one track to the next, foreseen from the stream
// before any track runs, so that a track can run on a thread of its own
// without waiting for the tracks before it:
//  - the tempo, the solo flags and the live flags (which patterns set);
//  - the current pattern with its row rate and length;
//  - the note data: a pattern whose first row holds no note keeps the note
//    parameters and channel of events 0 and 1 from the table before it, and
//    a track whose pattern does not play reads the note arrays the last
//    playing pattern built (its modulation records do) - the pattern and
//    the tick of that build are known, so the data can be built again;
//  - the random generator's state: a delay that runs reseeds it with the
//    tick and draws once per frame, an oscillator restarts it at its
//    pattern's start frame and noise draws once per frame (no other kind
//    uses it; a kind that did would leave the tracks to one walk).
// What cannot be foreseen ties tracks together instead: a track that reads
// a parameter slot's values from before it (an envelope that merges or
// drives one channel, a modulation of an unknown source) runs with the
// tracks since the last one that wrote the slot whole; where no track of
// the window wrote it whole, the first of them is handed the slot's state
// from before the window.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/engine.h"
#include "kinds/pattern/opening.h"

namespace fx {

// How a track's records use the parameter slots' values (a bit per slot),
// as far as the records tell: what a record reads of the values the slot
// held before the track (an envelope that drives one channel's frames only
// keeps the others', one that merges combines with them; a modulation record
// of an unknown source turns the slot on as it is), what it writes whole,
// and what it touches at all. Envelopes compute only where the track has a
// playing pattern and do nothing on a track that has never played;
// modulation records always run.
struct SlotUse {
  // With a playing pattern, on a live track without one, on a track that is
  // not live.
  uint32_t reads_playing = 0, reads_idle = 0, reads_dead = 0;
  uint32_t whole_playing = 0, whole_idle = 0, whole_dead = 0;
  uint32_t touches = 0, touches_dead = 0;
  // The slots read with a playing pattern only because the first device
  // that drives them does so through envelopes that each drive one channel
  // (and replace): where the track's notes carry no other channel, they
  // write the slot whole.
  uint32_t by_channel = 0;
  std::bitset<256> channels[kParamSlots];
};

// The note channels a pattern's note event table can carry, besides those
// of events 0 and 1 that a pattern opening without a note keeps.
struct PatternChannels {
  std::bitset<256> rows;     // of its note rows
  bool opens_with_note = false;
  bool release_first = false;  // a release row before its first note: channel 0
};

// The records of a track that what it hands on depends on, in stream order.
struct TrackEvent {
  // note_table: an envelope that reads the note event table (note-relative)
  // or the channel array (a channel filter).
  enum Kind : uint8_t { tempo, pattern, note_reader, note_table, oscillator, delay } kind;
  bool opening = false;  // a pattern before the track's first device
  size_t pos = 0;
  PatternChannels channels;  // a pattern's
};

// One track of the walk: its records run from `start` to `end`.
struct Segment {
  size_t start = 0;  // the track record
  size_t end = 0;    // the next track record, the mixer or the end
  uint8_t solo = 0;  // the track record's solo flag
  std::vector<TrackEvent> events;
  bool late_pattern = false;  // a pattern after a device
  // Earlier tracks this one reads the tick buffer of, or that read its own
  // before it clears it.
  std::vector<int> after;
  SlotUse slots;
};

// The records of a walk from a resume point, as the frame walk meets them.
struct TrackPlan {
  bool valid = false;  // two tracks or more, every record with a handler
  size_t resume = SIZE_MAX;
  size_t first_track = 0;
  size_t suffix = 0;  // the mixer (or the end of the walk)
  std::vector<Segment> segments;
  // The tempo the records before the first track set, if any.
  std::optional<int16_t> prefix_tempo;
  // Whether the records before the first track and those from the mixer on
  // hand nothing to the tracks of the next walk but the tempo: no device
  // after the mixer (its chain would need the tracks' state of every tick),
  // no generator draw before the first track.
  bool quiet_ends = false;
  // Some track reads the song buffer (through the track table's last entry).
  bool reads_song = false;
};

// Tracks can render side by side when every record has a handler (an error
// stops the walk where it is met, which the plain walk reports) and no start
// marker lies among them.
TrackPlan make_track_plan(const Engine& e, size_t resume);

// Events 0 and 1 of the note event table: a table whose pattern opens
// without a note keeps their note parameters and channel.
struct NoteCarry {
  float param[2][4] = {};
  int32_t channel[2] = {};
};
NoteCarry note_carry(const Slot& notes);
void put_note_carry(Slot& notes, const NoteCarry& c);

// What the pattern records set of the track handover.
struct PatternState {
  uint8_t pattern_seen = 0;
  size_t current_pattern = kNoPattern;
  float current_rpm = 0.0f;
  double current_length = 0.0;
};
PatternState pattern_state(const Engine& e);
void put_pattern_state(Engine& e, const PatternState& p);

// A pattern that plays in a part of a tick and builds the note data there,
// from the carry it finds.
struct NoteBuild {
  int32_t tick = 0;
  size_t pattern = 0;
  PatternPlay play;
  NoteCarry carry;
  int32_t begin = 0, end = kFrames;  // the frames of the tick it fills
  int track = 0;
};

// What the walk has handed on at one point.
struct WalkCarry {
  int16_t tempo = 0;
  PatternState patterns;
  NoteCarry carry;
  // The builds that made the note data as it stands, in order: the first
  // filled every frame of its tick, or (none such) they lie over the note
  // data from before the foresight; none at all: that data stands.
  static constexpr int kBuilds = 8;
  int builds = 0;
  NoteBuild build[kBuilds];
  uint8_t solo[kTrackSlots] = {};
  uint8_t live[kTrackSlots] = {};
  uint32_t rng = 0;  // the random generator
};
// As e stands once the records before the first track have run.
WalkCarry walk_carry(const Engine& e);

// The note arrays of slots kNoteSlot .. kChannelSlot as they stood before
// the foresight, one kFrames array each.
using NoteArrays = std::array<const float*, kChannelSlot - kNoteSlot + 1>;
// Puts into e's note slots the note data the carry says stands: its builds
// made again, in order, over `before` where they do not fill every frame.
// `before` may be e's own arrays.
void put_note_data(Engine& e, const WalkCarry& c, const NoteArrays& before);
NoteArrays note_arrays(const Engine& e);


// One track at one tick.
struct TrackTick {
  WalkCarry before;          // as its track record finds it
  bool playing = false;      // an opening pattern plays in every part of its tick
  bool dead = false;         // it is not live and no pattern of it plays
  bool builds = false;       // a pattern of it plays
  // It reads note arrays that the tracks before it built (in a part of its
  // tick before a pattern of it builds them there).
  bool reads_notes = false;
  // The tracks of the window (a bit each, the first 64) whose parameter
  // slot values it reads.
  uint64_t reads_slots_of = 0;
};

// The tracks over a window of ticks of the steady schedule: what each one
// finds, and where the walk may be cut into runs that render side by side
// (a run holds whole tracks, and keeps stream order).
struct Foresight {
  int32_t first = 0, last = -1;
  int tracks = 0;
  std::vector<TrackTick> ticks;  // [(tick - first) * tracks + k]
  std::vector<WalkCarry> ends;   // after each tick's tracks, by tick
  // By track: a run may start there (never at track 0).
  std::vector<uint8_t> cuts;
  // The last track whose records touch each parameter slot within the
  // window (-1: none), whose run then holds the slot's state; and the track
  // that reads the state the slot had before the window (-1: none), whose
  // run is handed that state as it begins.
  int last_touch[kParamSlots];
  int first_reader[kParamSlots];
  // More builds of parts of ticks than a carry holds, or a note-relative
  // envelope reads the event table from before the foresight (which the
  // runs are not handed): the window walks as one.
  bool lost = false;

  const TrackTick& at(int32_t tick, int k) const {
    return ticks[size_t(tick - first) * size_t(tracks) + size_t(k)];
  }
};

// The ticks first..last of e's stream from `start` (the carry as the first
// tick's first track finds it), the tick of every walk one more than the
// one before. With `across` the window is walked by runs that each go
// through all its ticks: a track that reads another's tick buffer is then
// tied to that track's run; without it the window is a single tick, whose
// reads of other runs' tick buffers the runs wait for.
void foresee(const TrackPlan& plan, const Engine& e, int32_t first, int32_t last,
             const WalkCarry& start, bool across, Foresight* out);

// What stays with a track from tick to tick in the per-track tables.
struct TrackState {
  uint8_t live, volume, parted;
  int8_t pan;
  double end;
  uint64_t part_cut[kPartCutWords];
};
TrackState tables_of(const Engine& e, int k);
void put_tables(Engine& e, int k, const TrackState& t);

// The note data as it stands: the note slot's table and the arrays.
struct NoteData {
  std::vector<Breakpoint> points;
  int32_t count = 0;
  uint8_t read_op = 0;
  float values[kChannelSlot - kNoteSlot + 1][kFrames];

  void take(const Engine& e);
  void put(Engine& e) const;
};
void copy_notes(Engine& to, const Engine& from);

// Puts into e what tracks first .. last - 1 of the window are handed at
// tick u as their run begins (the walk in stream order would hand it the
// same): the tempo, the solo flags, the patterns' state, the generator, and
// the note data where one of them reads it before building its own (else
// the carry that a first build without a note keeps). `before`: the note
// arrays before the window.
void hand_run_start(Engine& e, const Foresight& fs, int32_t u, int first, int last,
                    const NoteArrays& before);

}  // namespace fx
