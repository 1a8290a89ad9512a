// The song built into the player and the renderer.
#pragma once

#include <cstdint>
#include <span>

namespace fx {

std::span<const uint8_t> default_song();

}  // namespace fx
