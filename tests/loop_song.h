// A song whose even tracks' envelopes have a sustain loop that lies beyond
// their own two points (from point 3 to point 5), beside odd tracks whose
// envelopes on the same slot have six points, different on every track. A
// loop that read the slot's other breakpoints would hear whichever envelope
// wrote them last: the track before it in this tick or, for the first
// track, the last one in the tick before (the loop tracks start a bar
// later, when the others have written).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "song/song.h"

namespace fx {

inline std::string loop_song_text(bool loop) {
  std::string s = "[song]\nformat = 1\nbeats_per_bar = 4\n[header]\n[start]\n[tempo]\nbpm = 140\n";
  for (int k = 0; k < 6; ++k) {
    const std::string v = std::to_string(60 + 20 * k);
    s += "[[track]]\nname = \"t" + std::to_string(k) + "\"\nvolume = 150\npan = " +
         std::to_string((k * 37) % 200 - 100) + "\n";
    s += "  [[track.pattern]]\n  start = \"" + std::to_string(2 - k % 2) +
         ":1\"\n  repeats = 12\n  rows_per_beat = 4\n  rows = '''\n"
         "    C-4 . 64\n    ...\n    E-4 . 100\n    G-3 . 30\n    ...\n    ...\n    A-4 . 200\n"
         "    ...\n  '''\n";
    s += "  [[track.oscillator]]\n  amplitude = 90\n  waveform = \"saw\"\n  shape = 6\n";
    s += "    [[track.oscillator.envelope]]\n    target = \"amplitude\"\n"
         "    read_op = \"multiply\"\n    note_relative = true\n";
    if (k % 2 == 1)
      s += "    points = [[0, " + v + "], [300, 255], [900, 40], [" +
           std::to_string(1400 + 300 * k) + ", 200], [4000, " + v + "], [" +
           std::to_string(5000 + 700 * k) + ", " + v + "]]\n";
    else
      s += std::string("    loop = ") + (loop ? "true" : "false") +
           "\n    loop_start = 3\n    loop_end = 5\n    points = [[0, 255], [4000, 30]]\n";
  }
  return s + "[mixer]\nmaster_gain = -8\n[end]\n";
}

inline std::vector<uint8_t> loop_song(bool loop) {
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_TRUE(song::compile(loop_song_text(loop), "loop.song", &out, &err)) << err;
  return out;
}

}  // namespace fx
