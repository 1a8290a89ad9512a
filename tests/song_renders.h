// The default song as bytes, its continuous render, and where its records
// stand: what the playback and timeline tests compare the player's pieces
// against.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "songfile/default_song.h"
#include "playback/render.h"
#include "format/records.h"

namespace fx {

using Song = std::vector<uint8_t>;

inline Song default_bytes() {
  const auto s = default_song();
  return Song(s.begin(), s.end());
}

// The continuous render's song buffer for ticks 0 .. ticks-1, with the
// tracks of `silenced` muted from the start (as fx-render --mute does).
inline std::vector<int16_t> render(const Song& song, int32_t ticks, uint32_t silenced = 0) {
  std::string error;
  auto r = make_renderer(song, &error);
  EXPECT_TRUE(r) << error;
  r->engine->silenced = silenced;
  EXPECT_TRUE(render_song(*r, ticks, {}));
  const int16_t* p = r->engine->song.data;
  return std::vector<int16_t>(p, p + size_t(ticks) * kFrames * 2);
}

// Record offsets of one kind, in stream order, up to the end marker.
inline std::vector<size_t> records_of(const Song& s, uint8_t opcode) {
  std::vector<size_t> out;
  size_t pos = 0;
  while (pos < s.size() && s[pos] != kTerminator && s[pos] != kEndMarker) {
    if (s[pos] == opcode) out.push_back(pos);
    pos += kind_record_length(s[pos]);
  }
  return out;
}

// The pattern record that starts at a song frame (0 when none).
inline size_t pattern_starting_at(const Song& s, int32_t frame) {
  for (size_t p : records_of(s, kPattern))
    if (load<int32_t>(s.data() + p + pattern_rec::start_frame) == frame) return p;
  return 0;
}

// The first row of a pattern that holds a note.
inline size_t first_note_row(const Song& s, size_t pattern) {
  size_t r = pattern + kind_record_length(kPattern);
  while (s[r + row_rec::note] == 0 || s[r + row_rec::note] == 255) r += kind_record_length(kRow);
  return r;
}

}  // namespace fx
