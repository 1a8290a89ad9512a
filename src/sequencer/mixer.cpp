#include "stream/engine.h"

namespace fx {

void handle_mixer(Engine&) {}

}  // namespace fx
