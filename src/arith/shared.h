// Arithmetic helpers shared by every handler. Each one fixes the precision
// of its steps; results must not depend on the compiler's contraction or
// excess precision, so the build uses -ffp-contract=off and the fused steps
// are written as fmaf_exact (the instruction, or its exact form where the
// processor has none).
#pragma once

#include "arith/fused.h"
#include "arith/isa.h"

#include <cmath>
#include <cstdint>

namespace fx {
FX_ISA_BEGIN

// ---- Combine operators ---------------------------------------------------
// Evaluated in double and rounded to single by the caller (the functions
// return float, which is that rounding).
inline float combine_pass(float, float b) { return b; }
inline float combine_add(float a, float b) { return float(double(a) + double(b)); }
inline float combine_sub(float a, float b) { return float(double(a) - double(b)); }
inline float combine_mul(float a, float b) { return float(double(a) * double(b)); }
inline float combine_div(float a, float b) { return float(double(a) / double(b)); }

constexpr int kCombineCount = 5;

// An operator index from a record, as stored in a slot. Indexes above 4 are
// outside the format; they behave as pass-through so that no stream can
// reach past the operator table.
inline uint8_t combine_index(uint8_t raw) { return raw < kCombineCount ? raw : 0; }

inline float combine(uint8_t index, float a, float b) {
  switch (index) {
    case 1: return combine_add(a, b);
    case 2: return combine_sub(a, b);
    case 3: return combine_mul(a, b);
    case 4: return combine_div(a, b);
    default: return combine_pass(a, b);
  }
}

// ---- Interpolation and modulo --------------------------------------------

// (a - t*a) + t*b as two fused multiply-adds.
inline float lerp(float a, float b, float t) {
  float u = fmaf_exact(-t, a, a);
  return fmaf_exact(t, b, u);
}

// x - floor(x), floor in double, the difference rounded to single.
inline float frac(float x) {
  double xd = x;
  return float(xd - std::floor(xd));
}

// x - floor(x / y) * y in double; the result has the sign of y.
inline double floor_mod(double x, double y) {
  double q = std::floor(x / y);
  double p = q * y;
  return x - p;
}

// Single precision: q = x / y, f = floor(q) in double rounded to single,
// result x - f*y as one fused multiply-add.
inline float floor_modf(float x, float y) {
  float q = x / y;
  float f = float(std::floor(double(q)));
  return fmaf_exact(-f, y, x);
}

// ---- Store rules ---------------------------------------------------------

// Truncate toward zero to 32 bits; NaN, infinities and values outside the
// 32-bit range give -2^31 (what the x86 conversion instruction produces).
// On x86 the conversion instruction is that rule, without branches. It is
// written in assembly because the compiler folds the intrinsic for constant
// arguments with other rules.
#if defined(__x86_64__) && defined(__AVX__)
inline int32_t trunc_i32(double x) {
  int32_t r;
  asm("vcvttsd2si %1, %0" : "=r"(r) : "x"(x));
  return r;
}
inline int32_t trunc_i32(float x) {
  int32_t r;
  asm("vcvttss2si %1, %0" : "=r"(r) : "x"(x));
  return r;
}
#elif defined(__x86_64__)
// The same instructions in their SSE2 form, which every x86-64 has.
inline int32_t trunc_i32(double x) {
  int32_t r;
  asm("cvttsd2si %1, %0" : "=r"(r) : "x"(x));
  return r;
}
inline int32_t trunc_i32(float x) {
  int32_t r;
  asm("cvttss2si %1, %0" : "=r"(r) : "x"(x));
  return r;
}
#else
inline int32_t trunc_i32(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return int32_t(x);
}
inline int32_t trunc_i32(float x) { return trunc_i32(double(x)); }
#endif
inline int32_t trunc_i32(long double x) {
  if (!(x > -2147483649.0L && x < 2147483648.0L)) return INT32_MIN;
  return int32_t(x);
}

// The low 16 bits of a 32-bit value, as a signed sample.
inline int16_t low16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

// A float sample into a 16-bit buffer: truncate, then keep the low 16 bits.
// Values beyond the 16-bit range wrap; NaN stores 0.
inline int16_t store_sample(float x) { return low16(trunc_i32(x)); }

// Wrapping 32-bit integer arithmetic, for products the format lets overflow.
inline int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t wrap_mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// a - b * trunc(floor(a / b)), the quotient in single precision. For b = 0
// the result is a. The single-precision quotient can be off by one for large
// values, so callers that index tables must still range-check.
inline int32_t floor_mod_int(int32_t a, int32_t b) {
  float q = float(a) / float(b);
  int32_t f = trunc_i32(std::floor(double(q)));
  return wrap_sub(a, wrap_mul(b, f));
}

// Single-precision clamp with the comparison order that sends NaN to lo.
// On x86, max(x, lo) is x > lo ? x : lo and min(hi, m) is hi < m ? hi : m,
// NaNs and signed zeros included (in assembly, for the same reason as
// trunc_i32).
inline float clamp_float(float x, float lo, float hi) {
#if defined(__x86_64__) && defined(__AVX__)
  float m, r;
  asm("vmaxss %2, %1, %0" : "=x"(m) : "x"(x), "x"(lo));
  asm("vminss %2, %1, %0" : "=x"(r) : "x"(hi), "x"(m));
  return r;
#elif defined(__x86_64__)
  // Two-operand forms: maxss lo, m gives m > lo ? m : lo.
  float m = x, r = hi;
  asm("maxss %1, %0" : "+x"(m) : "x"(lo));
  asm("minss %1, %0" : "+x"(r) : "x"(m));
  return r;
#else
  float m = x > lo ? x : lo;
  return m > hi ? hi : m;
#endif
}

// clamp_float(x, -32767, 32767) written out in plain code, for loops whose
// frames should run side by side (the compiler vectorises it; the assembly
// form above it cannot): the same comparisons, so NaN goes to -32767.
inline float clamp_full_scale(float x) {
  const float m = x > -32767.0f ? x : -32767.0f;
  return m > 32767.0f ? 32767.0f : m;
}

// A 32-bit integer into [-32767, 32767]; -32768 is never produced.
inline int32_t clamp_sample(int32_t n) {
  if (n < -32767) return -32767;
  if (n > 32767) return 32767;
  return n;
}

// ---- Constants used across the engine ------------------------------------
constexpr float kInv255 = 0.003921569f;     // a byte used as a gain
constexpr float kInv32767 = 3.0518509e-05f; // a 16-bit sample to unit range

FX_ISA_END
}  // namespace fx
