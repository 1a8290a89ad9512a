// The last argument and result of a library function. Parameters mostly hold
// still from frame to frame, and silence repeats the same input: then the
// call is replaced by a compare. Arguments are compared bit for bit, so +0
// and -0 stay apart (and a NaN matches only the same NaN); the functions are
// pure, so the result is exactly what the call would return.
#pragma once

#include "arith/isa.h"

#include <bit>
#include <cstdint>

#include "arith/bit_cast.h"

namespace fx {
FX_ISA_BEGIN

template <class F>
struct Memo {
  explicit Memo(F f) : fn(f) {}

  double operator()(double x) {
    const uint64_t k = fx::bit_cast<uint64_t>(x);
    if (!valid || k != key) {
      key = k;
      value = fn(x);
      valid = true;
    }
    return value;
  }

  F fn;
  uint64_t key = 0;
  double value = 0.0;
  bool valid = false;
};

FX_ISA_END
}  // namespace fx
