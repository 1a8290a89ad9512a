// The few calls of libebur128 that the render report and the player's meter
// make, over fx's own meter (r128.h), for the WebAssembly build, which
// cannot link the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "r128.h"

enum { EBUR128_SUCCESS = 0, EBUR128_ERROR = 1 };
// The meter measures everything whatever the mode.
enum {
  EBUR128_MODE_S = 1 << 1,
  EBUR128_MODE_I = 1 << 2,
  EBUR128_MODE_LRA = 1 << 3,
  EBUR128_MODE_TRUE_PEAK = 1 << 5
};

using ebur128_state = fx::r128::Meter;

inline ebur128_state* ebur128_init(unsigned channels, unsigned long rate, int) {
  return new fx::r128::Meter(channels, rate);
}
inline void ebur128_destroy(ebur128_state** st) {
  delete *st;
  *st = nullptr;
}
inline int ebur128_add_frames_short(ebur128_state* st, const short* src, size_t frames) {
  st->add_frames(reinterpret_cast<const int16_t*>(src), frames);
  return EBUR128_SUCCESS;
}
inline int ebur128_loudness_global(ebur128_state* st, double* out) {
  *out = st->integrated();
  return EBUR128_SUCCESS;
}
inline int ebur128_loudness_range(ebur128_state* st, double* out) {
  *out = st->range();
  return EBUR128_SUCCESS;
}
inline int ebur128_true_peak(ebur128_state* st, unsigned channel, double* out) {
  *out = st->true_peak(channel);
  return EBUR128_SUCCESS;
}
inline int ebur128_prev_true_peak(ebur128_state* st, unsigned channel, double* out) {
  *out = st->prev_true_peak(channel);
  return EBUR128_SUCCESS;
}
inline int ebur128_loudness_shortterm(ebur128_state* st, double* out) {
  *out = st->short_term();
  return EBUR128_SUCCESS;
}
