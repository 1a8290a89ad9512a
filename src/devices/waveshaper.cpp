#include "stream/engine.h"

namespace fx {

void handle_waveshaper(Engine&) {}

}  // namespace fx
