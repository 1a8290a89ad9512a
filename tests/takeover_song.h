// A song whose patterns take their tracks over inside ticks, for the tests
// that render a song two ways (fast paths and definitions, one thread and
// several): at 137 bpm, on tracks with every device kind, one pattern takes
// over from another, one opens with rests, one starts after another ended
// inside the same tick, two start inside one tick, and a track whose
// devices draw from the random generator starts in the middle of a tick
// before tracks that draw too.
#pragma once

#include <cstdint>
#include <vector>

#include "../bench/synthetic_song.h"

namespace fx::test {

inline std::vector<uint8_t> takeover_song() {
  using namespace fx::bench::synth;
  StreamWriter w;
  w.header();
  w.start_marker();
  w.tempo(137);
  Lcg rng{77};
  // A 16-row pattern at 4 rows a beat lasts 77,255.47 frames.
  auto pattern_at = [&](int32_t start, int16_t repeats, bool lead_empty, int base) {
    pattern(w, rng, start, 16, repeats, 9, base, 12, 70, lead_empty);
  };
  for (int k = 0; k < 6; ++k) {
    w.track("t", uint8_t(150 + 10 * k), int8_t(k * 40 - 100));
    const int32_t at = 20 * kFrames + 3301 * k;  // inside ticks
    switch (k) {
      case 0:  // a pattern, then another over it from inside a tick
        pattern_at(at, 2, false, 30);
        pattern_at(at + 40000, 3, false, 42);
        break;
      case 1:  // opens with rests
        pattern_at(at, 4, true, 50);
        break;
      case 2:  // a pattern ends, the next starts 300 frames later
        pattern_at(at, 1, false, 38);
        pattern_at(at + 77555, 2, false, 45);
        break;
      case 3:  // two patterns start inside one tick
        pattern_at(30 * kFrames + 100, 2, false, 33);
        pattern_at(30 * kFrames + 400, 2, false, 57);
        break;
      default:
        pattern_at(at, 3, k == 5, 40 + k);
        break;
    }
    oscillator(w, {220, uint8_t(k % 2 ? 1 : 4), 3, -10, 90, 30, 50, 10, 60, 2});  // noise or square
    envelope(w, {0, 3, 0, 1, 1, 1, 2, 0}, {0, 300, 2000, 6000}, {0, 255, 180, 0});
    envelope(w, {7, 1, 0, 1, 0, 0, 0, 1}, {0, 400, 3000}, {300, 40, 0});  // channel 1 only
    filter(w, uint8_t(k % 5), 1400, -3, 80, 10, uint8_t(k % 7), 30);
    w.modulation(0, uint8_t((k + 5) % 6), 1, 1, 3000, 0);  // another track's output
    delay(w, uint16_t(300 + 100 * k), uint16_t(k % 2), 25, uint16_t(k * 20), 40, 700, 50);
    chorus(w, uint8_t(2 + k), 400, 40);
    distortion(w, 8, int16_t(-20 + 10 * k));
    w.modulation(1, 1, 2, 1, 60, 0);
    waveshaper(w, uint8_t(k % 6), 30);
    w.modulation(2, 0, 0, 1, 40, 0);
  }
  w.mixer(-10);
  w.end_marker();
  w.terminate();
  return w.bytes();
}

}  // namespace fx::test
