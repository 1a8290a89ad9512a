// Modulation slots: the per-frame values through which envelopes, modulation
// records and the playing pattern drive device parameters.
#pragma once

#include <bit>
#include <cstdint>

#include "arith/bit_cast.h"
#include "arith/shared.h"
#include "arith/simd.h"
#include "format/fields.h"
#include "format/timing.h"

namespace fx {

struct Engine;

constexpr int kSlotCount = 65;
constexpr int kParamSlots = 32;       // slots 0..31 are device parameters
constexpr int kNoteSlot = 32;         // note curve
constexpr int kNoteParamSlot = 33;    // 33..36 note parameters, 37 channel
constexpr int kChannelSlot = 37;
constexpr int kBreakpointCount = 1800;

// The frames [begin, end) of a tick that a record works on: the whole tick,
// or one part of a track's tick worked in parts.
struct TickPart {
  int begin = 0;
  int end = kFrames;
  int count() const { return end - begin; }
  bool whole() const { return begin == 0 && end == kFrames; }
};

FX_ISA_BEGIN
// The first of frames [from, to) whose value has other bits than `bits`, or
// to: where a run of one value ends.
inline int first_other_bits(const float* f, int from, int to, uint32_t bits) {
  int n = from;
#if FX_SIMD
  const __m256i want = _mm256_set1_epi32(int32_t(bits));
  auto differ = [&](int i) {
    const __m256i got = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + i));
    return _mm256_xor_si256(got, want);
  };
  for (; n + 32 <= to; n += 32) {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(differ(n), differ(n + 8)),
                                        _mm256_or_si256(differ(n + 16), differ(n + 24)));
    if (!_mm256_testz_si256(any, any)) break;
  }
  for (; n + 8 <= to; n += 8) {
    const __m256i same = _mm256_cmpeq_epi32(differ(n), _mm256_setzero_si256());
    const unsigned mask = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(same)));
    if (mask != 0xffu) return n + std::countr_one(mask);
  }
#endif
  for (; n < to; ++n)
    if (fx::bit_cast<uint32_t>(f[n]) != bits) return n;
  return to;
}
FX_ISA_END

struct Breakpoint {
  float time;
  float value;
  uint8_t retrigger;
  uint8_t release;
  float param[4];
  int32_t channel;
};

struct Slot {
  Breakpoint points[kBreakpointCount];
  int32_t count;
  int32_t loop_start;
  int32_t loop_end;
  uint8_t note_relative;
  uint8_t loop;
  uint8_t active;
  uint8_t read_op;   // combine operator index 0..4
  uint8_t merge_op;  // combine operator index 0..4
  float values[kFrames];
};

FX_ISA_BEGIN
// Active flag <- 0 for slots 0..31; the note curve keeps its flag.
void clear_slot_flags(Engine& e);
// Breakpoint count and active flag <- 0 for slots 0..31.
void reset_slots(Engine& e);
// Active flag <- 0 for every slot, the note curve included.
void clear_all_active(Engine& e);

// The modulated parameter read: base / scale, or the slot's read operator
// applied to (base / scale, value / scale) when the slot is active.
float read_param(const Engine& e, int slot, int frame, float base, float scale);

// ---- Parameters by the name their kind's description gives them --------

// The base a parameter's field stores, as a float (every integer field
// converts exactly). A computed parameter has no field: its base is passed.
inline float param_base(const ParamInfo& p, const uint8_t* rec) {
  return float(load_integer(p.type, rec + p.offset));
}

// The scale that divides base and slot value; some parameters divide a
// negative stored base by another.
constexpr float param_scale(const ParamInfo& p, float base) {
  return base < 0.0f && p.negative_scale != 0.0f ? p.negative_scale : p.scale;
}

inline float read_param(const Engine& e, const ParamInfo& p, int frame, float base) {
  return read_param(e, p.slot, frame, base, param_scale(p, base));
}
inline float read_param(const Engine& e, const ParamInfo& p, int frame, const uint8_t* rec) {
  return read_param(e, p, frame, param_base(p, rec));
}

// The same read for a slot at hand, for parameters whose base changes from
// frame to frame.
inline float read_param(const Slot& s, int frame, float base, float scale) {
  const float inv = 1.0f / scale;
  const float a = inv * base;
  if (!s.active) return a;
  return combine(s.read_op, a, inv * s.values[frame]);
}

// The modulated parameter read of one parameter for the frames of a part of
// the tick, with the slot's state taken once. A device builds it after its
// children ran (they are what sets the slot); an inactive slot gives the same
// value at every frame, so whatever depends only on steady parameters can be
// computed once per tick. p[i] equals read_param(e, slot, part.begin + i,
// base, scale): frames count from the part's first.
//
// An active slot's reads are taken for the whole part at once. The operators
// work in double and round to single; for one operation on two singles that
// is the single-precision operation itself (double has more than twice the
// digits), so the loops below run in single precision and vectorise.
struct TickParam {
  TickParam(const Slot& s, float base, float scale, TickPart part)
      : values(s.values + part.begin), count(part.count()), inv(1.0f / scale), a(inv * base),
        op(s.read_op), active(s.active) {
    if (active) fill();
  }
  // The parameter p of the record rec, or with a base the device computes.
  TickParam(const Slot* slots, const ParamInfo& p, const uint8_t* rec, TickPart part)
      : TickParam(slots, p, param_base(p, rec), part) {}
  TickParam(const Slot* slots, const ParamInfo& p, float base, TickPart part)
      : TickParam(slots[p.slot], base, param_scale(p, base), part) {}

  float operator[](int frame) const { return active ? reads[frame] : a; }
  // Every frame's read: the reads themselves, or `scratch` filled with the
  // steady one (for loops that should not test the slot per frame).
  const float* frames(float* scratch) const {
    if (active) return reads;
    for (int n = 0; n < count; ++n) scratch[n] = a;
    return scratch;
  }
  bool steady() const { return !active; }

  const float* values;  // the slot's own values, from the part's first frame
  int count;            // frames in the part
  float inv;
  float a;
  uint8_t op;
  bool active;
  float reads[kFrames];  // the reads, while active

 private:
  void fill() {
    const float x = a, k = inv;
    const float* v = values;
    float* out = reads;
    const int m = count;
    switch (op) {
      case 1: for (int n = 0; n < m; ++n) out[n] = x + k * v[n]; break;
      case 2: for (int n = 0; n < m; ++n) out[n] = x - k * v[n]; break;
      case 3: for (int n = 0; n < m; ++n) out[n] = x * (k * v[n]); break;
      case 4: for (int n = 0; n < m; ++n) out[n] = x / (k * v[n]); break;
      default: for (int n = 0; n < m; ++n) out[n] = k * v[n]; break;
    }
  }
};

FX_ISA_END
}  // namespace fx
