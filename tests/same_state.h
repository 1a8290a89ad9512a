// The rule by which a kind's fast path and its definition must agree on a
// record or a slot value after a tick: byte for byte, except that a float
// holding a NaN on both sides may differ. Nothing reads a NaN's sign, so a
// NaN kept as state (a phase run into infinity, a filter history, a slot
// value an envelope's smoothing ran into) may carry either.
// Shared by the differential tests and the fuzz targets.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "format/records.h"

namespace fx {

// Whether two values agree by that rule.
inline bool same_or_both_nan(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// The first offset within the record at a (and b) where the two differ, or
// -1. length bounds the comparison (a record cut off by the end of the data).
inline long record_difference(const uint8_t* a, const uint8_t* b, size_t length) {
  const auto fields = fields_of(a[0]);
  for (size_t i = 0; i < length; ++i) {
    if (a[i] == b[i]) continue;
    bool both_nan = false;
    for (const FieldInfo& f : fields) {
      if (i < f.offset || i >= f.end() || f.end() > length) continue;
      if (f.type == FieldType::f32)
        both_nan = std::isnan(load<float>(a + f.offset)) && std::isnan(load<float>(b + f.offset));
      if (f.type == FieldType::f64)
        both_nan = std::isnan(load<double>(a + f.offset)) && std::isnan(load<double>(b + f.offset));
    }
    if (!both_nan) return long(i);
  }
  return -1;
}

// The same over a whole stream, record by record (both hold the same
// opcodes: no handler writes one): the first differing byte, or -1.
inline long stream_difference(const uint8_t* a, const uint8_t* b, size_t size) {
  for (size_t pos = 0; pos < size;) {
    const uint32_t length = kind_record_length(a[pos]);
    const size_t end = length == 0 || pos + length > size ? size : pos + length;
    const long d = record_difference(a + pos, b + pos, end - pos);
    if (d >= 0) return long(pos) + d;
    pos = end;
  }
  return -1;
}

}  // namespace fx
