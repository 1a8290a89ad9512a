#include "stream/engine.h"

namespace fx {

void handle_chorus(Engine&) {}

}  // namespace fx
