#include "format/records.h"

namespace fx {

uint32_t kind_record_length(uint8_t opcode) {
  if (opcode == kTerminator) return 0;
  if (opcode > 53) return 0;
  const KindInfo* k = find_kind(opcode);
  return (k ? k->field_length : 0) + kRecordTail;
}

}  // namespace fx
