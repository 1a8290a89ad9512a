// How long a song is. A song ends at the end of its last pattern plus its
// tail: playback goes on while delays, choruses and releases still sound and
// stops once the output has fallen silent. The exact rule:
//
//   P = the end of the last pattern: the largest E = start + repeats x L over
//       the patterns of tracks 1..31 that can play (a row with a note among
//       its rows, L != 0, E >= start and E >= 0), L = rows x 44,100 x 60 /
//       (rows per beat x the tempo in effect) frames, rounded up to a whole
//       frame (0 without such a pattern);
//   a frame is loud when its left or right sample lies outside -8..8
//       (about -72 dBFS);
//   the song ends at N, the first frame at or after P such that none of
//       the 3 s (132,300 frames) from N on is loud; frames from 600 s
//       (26,460,000) on are never rendered, so N is at most 600 s. The song
//       is frames 0 .. N-1.
//
// The rule only looks at the mix, so it is deterministic: the same song always
// gets the same length. A song may instead state its own length (the header
// record's s32 at header_rec::length, in frames; 0 states none), and a tool's
// option overrides both. The built-in song keeps its designed 105 s.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "format/timing.h"

namespace fx {

constexpr int64_t kMaxSongFrames = 26'460'000;     // 600 s, the song buffer
constexpr int64_t kBuiltInSongFrames = 4'630'500;  // 105 s
constexpr int kQuietLevel = 8;                     // |sample| <= 8 is silent
constexpr int64_t kQuietFrames = 3 * int64_t(kSampleRate);       // silence that ends a tail

// What the stream itself says about its length.
struct SongTiming {
  bool has_pattern = false;  // some pattern can play
  int64_t pattern_end = 0;   // P above, in frames (0 without patterns)
  int32_t stated = 0;        // stated length in frames, 0 when none (or out of range)
  int32_t stated_raw = 0;    // the stored value, for a warning when it is out of range
  int16_t tempo = 0;         // the first tempo record's beats per minute
};

// Where one pattern record plays.
struct PatternSpan {
  size_t pos;      // the pattern record's offset
  int track;       // 0-based
  int32_t start;   // frames
  double end;      // start + repeats x L
  bool plays;      // it has a note row and a length, and ends at or after its start
};
// Every pattern record of the tracks 0..30 (song_tracks' numbering, from the
// start marker), in stream order.
std::vector<PatternSpan> pattern_spans(std::span<const uint8_t> stream);

// Reads the record chain from the first byte to the end marker or terminator.
// The tempo of a pattern is the tempo record before it, or (as in every walk
// after the first) the last one of the stream when none comes before.
SongTiming song_timing(std::span<const uint8_t> stream);

// The tail rule fed the mix tick by tick (or any run of frames, in order).
// The renderer and the player both drive one.
class TailDetector {
 public:
  explicit TailDetector(int64_t pattern_end);
  // Feeds frames [first, first + n) of the mix as interleaved stereo
  // samples, in order and without gaps from frame 0. Returns true once the
  // song has ended (done()); frames after the end are not looked at.
  bool feed(int64_t first, std::span<const int16_t> interleaved);
  bool done() const { return done_; }
  // The song's length N so far; final once done().
  int64_t end() const;

 private:
  int64_t pattern_end_;
  int64_t last_loud_end_ = 0;  // 1 + the last loud frame
  bool done_ = false;
};

// How the length of one render was chosen.
enum class LengthSource { option, built_in, stated, no_pattern, tail };

struct LengthChoice {
  LengthSource source;
  int64_t frames;  // the length; for the tail rule, the cap (kMaxSongFrames)
};

// --seconds (option_frames > 0) over the built-in song's 105 s over a stated
// length over the tail rule; a song without patterns has 0 frames.
LengthChoice choose_length(bool built_in, const SongTiming& timing, int64_t option_frames);

// "by --seconds", "stated by the song", ... for the report.
std::string length_source_text(LengthSource s);

struct Renderer;

// Renders a song from its first tick to its end: to end_frames when that is
// fixed (>= 0), else by the tail rule from the timing's pattern end, never
// beyond 600 s. each(t) runs once tick t is final (as played), in order.
// Returns false at a walk error. *song_end is where the song ends and
// *ticks how many ticks were rendered. With track threads attached, a render
// that ends by its tail leaves the engine's state unfinished.
bool render_to_end(Renderer& r, const SongTiming& timing, int64_t end_frames,
                   const std::function<void(int32_t)>& each, int64_t* song_end,
                   int32_t* ticks);

}  // namespace fx
