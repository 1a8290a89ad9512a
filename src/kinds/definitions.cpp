#include "kinds/definitions.h"

#include "kinds/table.h"

namespace fx {

void use_definitions(Engine& e) {
  for (const KindCode& c : kKindCode) {
    if (!c.definition) continue;
    e.registry[c.opcode].handler = c.definition;
    e.registry[c.opcode].defers = false;
  }
  e.envelope_jobs.ahead.enabled = false;
}

}  // namespace fx
