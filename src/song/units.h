// Values written in the units a musician thinks in ("250 ms", "1/8.", "2 bars",
// "-6 dB", "5.6 Hz", "0.5 oct", "+20 cents") and the rule that turns each into
// the number a field stores: the exact value in the stored unit, rounded to
// the nearest whole number, halves away from zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/timing.h"

namespace fx::song {

// Frames per minute: a beat lasts kFramesPerMinute / bpm frames.
inline constexpr int64_t kFramesPerMinute = int64_t(kSampleRate) * 60;

// What a field measures, and so which units it takes.
enum class Measure : uint8_t {
  none,
  time,       // frames; ms, s, beats, bars, note values
  gain,       // a linear gain; dB
  decibels,   // stored in dB already; "6 dB"
  frequency,  // Hz, kHz
  octaves,    // oct
  pitch,      // cents
};

// How a field's stored number relates to its measure:
// - time: stored = frames × scale (scale 1);
// - gain: the linear gain is offset + stored / scale (stored / negative_scale
//   for a negative stored value, when that is set);
// - decibels, frequency, pitch: stored = quantity (dB, Hz, cents) × scale;
// - octaves: octaves = 1 + stored / scale.
struct UnitRule {
  Measure measure = Measure::none;
  double scale = 1.0;
  double offset = 0.0;
  double negative_scale = 0.0;

  // Whether a value in this unit means the same as a change added to the
  // stored number (no offset): only such units can be written where the
  // number is an envelope point or a modulation offset.
  bool proportional() const {
    return measure != Measure::none && measure != Measure::octaves && offset == 0.0 &&
           negative_scale == 0.0;
  }
};

// What the tempo makes of musical times.
struct Tempo {
  int bpm = 0;            // beats per minute; 0 or less: no tempo in force
  int beats_per_bar = 4;
};

// An exact time, as a fraction of frames (times in seconds are frames), of
// beats or of bars.
struct ExactTime {
  enum class Base : uint8_t { frames, beats, bars } base = Base::frames;
  __int128 num = 0, den = 1;
  bool musical() const { return base != Base::frames; }
};

// True when the text is a number followed by a unit ("250 ms", "-6dB") or a
// note value ("1/16"), as opposed to a name or a position.
bool looks_like_quantity(std::string_view text);

// A time "250 ms", "0.5 s", "1200 frames", "2 beats", "1 bar", "1/16", "3/8",
// "1/8." (dotted), "1/8t" (a triplet). On failure returns an error text.
std::optional<std::string> parse_time(std::string_view text, ExactTime* out);
// The time in frames at a tempo (needed for beats), rounded to the nearest
// frame, halves away from zero. Nothing when it needs a tempo and there is
// none, or does not fit 32 bits.
std::optional<int64_t> time_frames(const ExactTime& t, const Tempo& tempo);
// The time as rows of a pattern (rows per beat at the tempo), rounded up.
std::optional<int64_t> time_rows(const ExactTime& t, int rows_per_beat, const Tempo& tempo);

// A value in the unit of `rule`, converted to the stored number (before the
// range check). Returns an error text on failure, saying what the field takes.
std::optional<std::string> parse_quantity(std::string_view text, const UnitRule& rule,
                                          const Tempo& tempo, long long* stored);

// The stored number said back in the field's unit ("-5.99 dB", "187.5 ms",
// "5.625 Hz"), for fx-song check --explain.
std::string stored_in_unit(long long stored, const UnitRule& rule);

// An example of the unit for messages ("250 ms", "-6 dB", ...).
std::string_view unit_example(Measure m);

}  // namespace fx::song
