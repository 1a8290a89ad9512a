// What a record does in musical terms, for the comments that the decompiler
// writes so that a decompiled song can be edited by hand: "echo every 250 ms",
// "low-pass at 1800 Hz", "plays bars 33-48".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace fx::song {

// One line (without '#') for a device, envelope or modulation record; the
// tempo (0 if none) turns frames into beats where that reads better.
std::string record_role(uint8_t opcode, const uint8_t* record, int bpm);

// The bars a pattern covers over all its repeats, "bars 33-48" ("bar 5"), or
// nothing when the tempo or the row timing does not give whole rows.
std::optional<std::string> pattern_bars(const uint8_t* pattern, int bpm, int beats_per_bar);

// The bar that begins at row `row` of a pattern's first repetition, or 0 when
// no bar begins there (or the pattern is not on the bar grid).
int bar_at_row(const uint8_t* pattern, int row, int bpm, int beats_per_bar);

}  // namespace fx::song
