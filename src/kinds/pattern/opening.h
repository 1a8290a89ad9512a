// The opening of a pattern's tick: the play decision, shared by the fast
// path, the definition and the walk that plans which tracks can render side
// by side, and the note event table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arith/isa.h"

namespace fx {

struct Engine;

enum class PatternTick : uint8_t {
  idle,   // no rows per minute: the children stay for the walk to meet
  skips,  // not playing at this tick: the children are stepped over
  plays,
};

struct PatternPlay {
  int32_t rpm = 0;
  double length = 0.0;  // frames of one repetition
  double end = 0.0;     // frame at which the last repetition ends
};

FX_ISA_BEGIN
// What the pattern at `self` does at frame `at` of tick `tick` under
// `tempo`; *play is filled when it plays.
PatternTick pattern_tick(const Engine& e, size_t self, int16_t tempo, int32_t tick, int32_t at,
                         PatternPlay* play);
// The first frame of tick `tick` after `after` at which the pattern starts
// to play under `tempo`, or kFrames: kFrames too if it plays at `after`
// already.
int32_t pattern_takeover(const Engine& e, size_t self, int16_t tempo, int32_t tick, int32_t after);
// Whether the first row after the pattern holds a note: its note table then
// starts from that row alone, with nothing carried over from an earlier one.
bool opens_with_note(const Engine& e, size_t self);
// Whether the pattern under the cursor plays in the current part of the
// tick, decided at the part's first frame. If it does, the track is live
// with the pattern's length and end, the slots are cleared, the note event
// table is built and *origin is the pattern time of the tick's first frame;
// the caller fills the note arrays of the part and runs the children. If not, its children are stepped over (a pattern with no
// rows per beat or no tempo leaves them to the walk).
bool open_pattern(Engine& e, int32_t* origin);
// The note data that the pattern at `self`, playing at tick `tick` as `play`
// says, builds over the note data e holds: the note event table, and the
// note curve, note parameters and channel array of frames [begin, end) of
// the tick, into e's note slots, bit for bit as its handler does; nothing
// else of e changes.
void build_note_data(Engine& e, size_t self, int32_t tick, const PatternPlay& play, int32_t begin,
                     int32_t end);
FX_ISA_END

}  // namespace fx
