// Modulation records: fill a parameter slot for the tick from another
// track's output, a note parameter or the period of the current note.
#include <bit>
#include <cmath>

#include "devices/exp_exact.h"
#include "sequencer/shared.h"
#include "stream/engine.h"

namespace fx {

namespace {

constexpr int kNoteParamSources = 5;  // note parameters 1..4 and the channel

// The note's period in frames: 44100 / (16.351599 * 2^(v/12)). The note
// value holds still while a note sounds, so the power is mostly the
// previous frame's.
struct NotePeriod {
  float operator()(float v) {
    const uint32_t k = std::bit_cast<uint32_t>(v);
    if (!valid || k != key) {
      key = k;
      valid = true;
      period = div_pow2(double(2696.9839f), v * 0.083333336f);
    }
    return period;
  }
  uint32_t key = 0;
  float period = 0.0f;
  bool valid = false;
};

}  // namespace

void handle_modulation(Engine& e) {
  const uint8_t* r = rec(e);
  const uint8_t type = r[modulation_rec::source_type];
  const uint8_t index = r[modulation_rec::source_index];
  const uint8_t target = r[modulation_rec::target];
  const float amount = float(load<int16_t>(r + modulation_rec::amount));
  const float offset = float(load<int16_t>(r + modulation_rec::offset));

  // Records that name a slot or a source outside the tables do nothing.
  if (target >= kParamSlots) return;
  if (type == 0 && (index >= kTrackSlots || !e.tick_buffers[index])) return;
  if (type == 1 && index >= kNoteParamSources) return;

  float* dst = e.slots[target].values;
  const float* note = e.slots[kNoteSlot].values;
  switch (type) {
    case 0: {
      const float k = amount * kInv32767;
      const int16_t* src = e.tick_buffers[index];
      for (int i = 0; i < kFrames; ++i) dst[i] = std::fma(float(src[2 * i]), k, offset);
      break;
    }
    case 1: {
      const float k = amount * kInv255;
      const float* src = e.slots[kNoteParamSlot + index].values;
      for (int i = 0; i < kFrames; ++i) dst[i] = std::fma(k, src[i], offset);
      break;
    }
    case 2: {
      const float k = amount * kInv255;
      NotePeriod note_period;
      for (int i = 0; i < kFrames; ++i) {
        const float p = note_period(note[i]);
        dst[i] = std::fma(p, k, p) + offset;
      }
      break;
    }
    case 3: {
      const float k = std::fma(amount, kInv255, 1.0f);
      NotePeriod note_period;
      for (int i = 0; i < kFrames; ++i) dst[i] = std::fma(k, note_period(note[i]), offset);
      break;
    }
    default:
      break;
  }
  e.slots[target].active = 1;
  e.slots[target].read_op = combine_index(r[modulation_rec::read_op]);
}

}  // namespace fx
