// A device's fast path against its definition after the same tick, for the
// tests: the frames, the record (by the rule of same_state.h) and the random
// generator must agree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kinds/definitions.h"
#include "same_state.h"
#include "engine/engine.h"

namespace fx {

// fast and plain ran the same tick on the record at `record` (the same offset
// in both), writing fast_frames and plain_frames.
inline ::testing::AssertionResult same_tick(const Engine& fast, const Engine& plain, size_t record,
                                            const int16_t* fast_frames,
                                            const int16_t* plain_frames) {
  for (int i = 0; i < 2 * kFrames; ++i)
    if (fast_frames[i] != plain_frames[i])
      return ::testing::AssertionFailure()
             << "frame " << i / 2 << (i % 2 ? " right" : " left") << ": fast path "
             << fast_frames[i] << ", definition " << plain_frames[i];
  const uint8_t* a = fast.stream.data + record;
  const uint8_t* b = plain.stream.data + record;
  const long d = record_difference(a, b, kind_record_length(a[0]));
  if (d >= 0) {
    const char* name = "";
    for (const FieldInfo& f : fields_of(a[0]))
      if (uint32_t(d) >= f.offset && uint32_t(d) < f.end()) name = f.name;
    return ::testing::AssertionFailure() << "record byte " << d << " (" << name << ")";
  }
  if (fast.rng_state != plain.rng_state)
    return ::testing::AssertionFailure() << "generator: fast path " << fast.rng_state
                                         << ", definition " << plain.rng_state;
  return ::testing::AssertionSuccess();
}

}  // namespace fx
