#include "format/records.h"

namespace fx {

uint32_t kind_record_length(uint8_t opcode) {
  if (opcode == kTerminator) return 0;
  if (opcode > 53) return 0;
  const KindInfo* k = find_kind(opcode);
  return (k ? k->field_length : 0) + kRecordTail;
}

std::vector<ChainRecord> record_chain(std::span<const uint8_t> s) {
  std::vector<ChainRecord> out;
  size_t pos = 0;
  while (pos < s.size()) {
    const uint8_t op = s[pos];
    if (op == kTerminator || op == kEndMarker) break;
    const uint32_t len = kind_record_length(op);
    if (len == 0 || pos + len > s.size()) break;
    out.push_back({pos, op});
    pos += len;
  }
  return out;
}

size_t steady_resume_point(std::span<const uint8_t> s) {
  size_t resume = 0;
  for (const ChainRecord& r : record_chain(s))
    if (r.op == kStartMarker) resume = r.pos;
  return resume;
}

}  // namespace fx
