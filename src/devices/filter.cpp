#include "stream/engine.h"

namespace fx {

void handle_filter(Engine&) {}

}  // namespace fx
