#include "stream/engine.h"

namespace fx {

void handle_envelope(Engine&) {}

}  // namespace fx
