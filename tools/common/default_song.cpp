// Placeholder until the default song is compiled from songs/ at build time:
// an empty stream, which plays as silence.
#include "common/default_song.h"

namespace fx {

std::span<const uint8_t> default_song() { return {}; }

}  // namespace fx
