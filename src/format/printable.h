// Text from a stream (a track's name) as a terminal should show it.
#pragma once

#include <string>
#include <string_view>

namespace fx {

// Control characters escaped as in the song text (\n, \t, \r, \u001B ...),
// C1 controls (U+0080 to U+009F, which some terminals obey) as \u0080 ...,
// bytes outside a UTF-8 sequence as \xNN, quotes and backslashes as \" and
// \\; everything else, UTF-8 included, as it is.
std::string printable(std::string_view name);

}  // namespace fx
