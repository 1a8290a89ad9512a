#include "stream/engine.h"

namespace fx {

void handle_pattern(Engine&) {}

}  // namespace fx
