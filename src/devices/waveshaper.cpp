// Waveshaper: pre-gain, one of the shaping curves, output gain. Stateless;
// rewrites the device's frames in place.
#include <bit>

#include "devices/shape.h"
#include "sequencer/sample_memo.h"
#include "sequencer/shared.h"
#include "sequencer/slots.h"
#include "stream/engine.h"

namespace fx {

void handle_waveshaper(Engine& e) {
  const size_t self = e.cursor;
  if (e.stream.data[self + waveshaper_rec::bypass] != 0) return;

  clear_slot_flags(e);
  run_children(e);
  if (!live_test(e)) return;

  const uint8_t* r = e.stream.data + self;
  const uint32_t mode = r[waveshaper_rec::mode];
  const Slot* slots = e.slots.get();
  const TickParam pregain(slots[1], float(load<uint16_t>(r + waveshaper_rec::pregain)), 32.0f);
  const TickParam gain(slots[2], float(r[waveshaper_rec::gain]), 255.0f);

  int16_t* buf = current_frames(e);
  if (mode >= 1 && mode <= 5 && holds_still(pregain) && holds_still(gain)) {
    // A curve with both gains holding still: the whole tick is one function
    // of the input sample. (The clip and the identity cost less than a table.)
    const float g = pregain[0] + 1.0f;
    const float h = gain[0];
    const SampleKey key{{kWaveshaper, mode, std::bit_cast<uint32_t>(pregain[0]),
                         std::bit_cast<uint32_t>(h)}};
    map_samples(e.sample_memo.bind(self, key), buf, 2 * kFrames,
                [&](int16_t x) { return store_sample(shape_curve(mode, float(x) * g) * h); });
    return;
  }

  ShapeMemo shape_left(mode), shape_right(mode);
  for (int n = 0; n < kFrames; ++n) {
    const float left = float(buf[2 * n]);
    const float right = float(buf[2 * n + 1]);
    const float g = pregain[n] + 1.0f;
    const float h = gain[n];
    const float yl = shape_left(left * g) * h;
    // Both channels go through the same curve: a mono frame needs it once.
    const float yr = right == left ? yl : shape_right(right * g) * h;
    buf[2 * n] = store_sample(yl);
    buf[2 * n + 1] = store_sample(yr);
  }
}

}  // namespace fx
