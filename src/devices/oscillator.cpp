#include "stream/engine.h"

namespace fx {

void handle_oscillator(Engine&) {}

}  // namespace fx
