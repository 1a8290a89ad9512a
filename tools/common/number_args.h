// Numbers given on a command line, read strictly: what strtod takes besides
// a plain decimal (hexadecimal, leading blanks, "inf") is refused, so that a
// typo is an error and not some other length.
#pragma once

#include <cstdint>
#include <string>

namespace fx {

// A plain decimal number ("12", "1.5", "2e1", ".5"): no sign, blank,
// hexadecimal, "inf" or "nan". False when the text is anything else.
bool parse_plain_decimal(const std::string& text, double* value);

// A duration in seconds for --seconds: a plain decimal number ("12",
// "1.5", "2e1") with 0 < S <= max_seconds that is at least one frame at
// 44,100 Hz long. Sets *frames to round(S x 44,100). On failure returns
// false with *error: "'TEXT' is not a number of seconds in (0, MAX]" or
// "'TEXT' seconds is shorter than one frame (1/44100 s)".
bool parse_seconds(const std::string& text, double max_seconds, int64_t* frames,
                   std::string* error);

}  // namespace fx
