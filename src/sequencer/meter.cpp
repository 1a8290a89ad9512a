#include "sequencer/meter.h"

#include "display/display_backend.h"
#include "stream/engine.h"

namespace fx {

void update_meter_buffer(Engine& e, const float*, float, float) {
  if (e.display && !e.display->meter_buffer_ready()) return;
  if (e.display) e.display->upload_meter(e.meter);
}

}  // namespace fx
