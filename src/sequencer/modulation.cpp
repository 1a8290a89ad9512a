#include "stream/engine.h"

namespace fx {

void handle_modulation(Engine&) {}

}  // namespace fx
