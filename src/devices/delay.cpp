#include "stream/engine.h"

namespace fx {

void handle_delay(Engine&) {}

}  // namespace fx
