#include "stream/engine.h"

namespace fx {

void handle_distortion(Engine&) {}

}  // namespace fx
