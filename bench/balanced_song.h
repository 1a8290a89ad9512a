// A generated song of eight tracks that cost the same and share nothing: the
// same device chain on every track (each with its own notes and settings),
// a pattern that plays from the start to past 105 s, envelopes that write
// their slots whole, no modulation from one track into another, no master
// chain. It measures how the walk scales over threads apart from any song's
// structure; the synthetic song beside it has the shipped song's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synthetic_song.h"

namespace fx::bench {

inline std::vector<uint8_t> balanced_song() {
  using namespace synth;
  StreamWriter w;
  Lcg rng{2024};
  w.header();
  w.start_marker();
  w.tempo(160);
  const Env amp{0, 3, 0, 1, 0, 0, 0, 0};    // note-relative amplitude, multiplied
  const Env sweep{1, 1, 0, 0, 0, 0, 0, 0};  // the filter's frequency, added, song time
  for (int k = 0; k < 8; ++k) {
    const std::string name = "lane" + std::to_string(k + 1);
    w.track(name, 150, int8_t(k * 30 - 105));
    // One bar of sixteenth rows, repeated to past 105 s (1.5 s a bar at 160).
    w.pattern(0, 16, 72, 4, int8_t(k % 2 ? 8 : -8));
    for (int j = 0; j < 16; ++j) {
      if (j % 4 == 1) {
        w.row(0);
      } else {
        const uint8_t note = uint8_t(1 + 36 + k * 3 + rng.below(12));
        w.row(note, 0, uint8_t(rng.below(4) * 30), 0, uint8_t(rng.below(256)));
      }
    }
    oscillator(w, {220, uint8_t(3 + k % 2), 3, 0, 120, 20, 40, 10, 50, int8_t(k - 4)});
    envelope(w, amp, {0, 200, 1500, 6000}, {255, 220, 160, 0});
    filter(w, 0, int16_t(2400 + 200 * k), 0, 80, 4, 1, 0);
    envelope(w, sweep, {0, 44100 * 50, 44100 * 105}, {0, 1500, -500});
    delay(w, uint16_t(300 + 40 * k), 0, 30, 0, 40, 900, 20);
    chorus(w, 5, uint16_t(400 + 50 * k), 90);
    distortion(w, 14, 60);
    waveshaper(w, 2, 40);
    filter(w, 0, 6000, 0, 20, 0, 0, 0);
  }
  w.mixer(-16);
  w.end_marker();
  w.terminate();
  return w.bytes();
}

}  // namespace fx::bench
