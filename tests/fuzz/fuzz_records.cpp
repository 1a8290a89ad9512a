// Arbitrary bytes as a compact list of records, expanded into a project
// stream before it goes through the validator and the walks. Delay and chorus
// records are hundreds of kilobytes of run-time state; given raw, almost every
// mutation would land in their lines. Here each record is its opcode followed
// by at most 48 bytes of its fields, the rest of the record zero, so that the
// fuzzer spends its time on the values that steer the handlers.
//
// Input: opcode, then min(field bytes, 48) bytes, repeated. A byte that is not
// a record kind the player runs (the terminator included) is copied as it is,
// so that the validator's refusals are reached as well.
#include <vector>

#include "fuzz_play.h"

namespace {

constexpr size_t kCompactFields = 48;

std::vector<uint8_t> expand(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < size) {
    const uint8_t op = data[i++];
    const fx::KindInfo* k = op != fx::kTerminator ? fx::find_kind(op) : nullptr;
    if (!k) {
      out.push_back(op);
      continue;
    }
    const size_t at = out.size();
    out.resize(at + fx::kind_record_length(op), 0);
    out[at] = op;
    size_t n = k->field_length - 1;
    if (n > kCompactFields) n = kCompactFields;
    if (n > size - i) n = size - i;
    std::memcpy(out.data() + at + 1, data + i, n);
    i += n;
    if (out.size() >= fx::kStreamSize) break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> stream = expand(data, size);
  fx::fuzz::check(stream);
  return 0;
}
