// What the song-file player shows, as plain values: the song's arrangement
// (tracks, their pattern placements and rows), where it plays, the meters and
// what the tools say about it. The player fills it; the layout
// (view/view_layout.h) turns it into boxes and labels without a window,
// so that a test, the SDL screen and a web page all draw the same thing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fx {

// One row of a pattern as the tracker view lists it.
struct ViewRow {
  std::string note;  // "C-4", "..." (empty), "===" (release)
  int line = 0;      // line of the song text it came from (0: unknown)
};

// A pattern record placed on its track's timeline: rows from `start`, one
// repetition lasting `length` frames, played `repeats` times back to back.
struct ViewPattern {
  int64_t start = 0;
  double length = 0;              // frames of one repetition (0: never plays)
  int32_t repeats = 1;
  std::vector<double> row_start;  // frames from the repetition's start, swing included
  std::vector<ViewRow> rows;
  int line = 0;                   // of its table in the song text (0: unknown)

  double end() const { return double(start) + length * double(repeats > 0 ? repeats : 0); }
  bool plays_at(double frame) const { return length > 0 && frame >= double(start) && frame < end(); }
  // The row playing at `frame` and its repetition (0-based), or -1.
  int row_at(double frame, int* repetition = nullptr) const;
};

// A track of the stream, as the song's author wrote it.
struct ViewSongTrack {
  std::string name;
  bool song_muted = false, song_soloed = false;  // the track record's own flags
  int group = -1;  // song track this voice belongs to (-1: a track of its own)
  int voice = 0;   // voice number within its group
  std::vector<ViewPattern> patterns;
};

// What of a song version does not change while it plays.
struct ViewSong {
  double beat_frames = 22050.0;  // frames per beat at the first tempo
  int beats_per_bar = 4;
  std::vector<ViewSongTrack> tracks;
  std::vector<std::string> warnings;  // the song tools' warnings, complete lines

  double bar_frames() const { return beat_frames * beats_per_bar; }
  // The stream tracks that play song track k belongs to: the voices of its
  // chord track, in order, or k alone.
  std::vector<int> voices_of(int k) const;
  // The last frame any pattern plays (for the ruler when the length is unknown).
  double patterns_end() const;
};

// A meter as drawn: levels in dBFS (-inf: silence).
struct ViewMeter {
  double level_db = -1e9;  // now
  double hold_db = -1e9;   // the held peak
  bool clip = false;       // latched until cleared
};

struct ViewState {
  const ViewSong* song = nullptr;  // never null when drawn

  std::string title;  // the song's file name
  std::string state;  // "playing", "paused", ...
  std::string time;   // "1:23.4 / 2:00.0"
  std::string bar;    // "bar 12:3"
  std::string loop;   // the loop range and whether it is on

  double position = 0;  // the song frame heard now (the playhead)
  double length = 0;    // the song's length in frames (0: not known yet)
  bool loop_on = false;
  int64_t loop_begin = 0, loop_end = 0;  // an empty range: no loop marks

  struct Track {
    bool muted = false, soloed = false;  // by the player's keys and clicks
    bool silent = false;                 // not heard: by another's solo or the song's flags
    ViewMeter meter;
  };
  std::vector<Track> tracks;  // one per song track
  int selected = 0;           // the track whose rows are listed

  ViewMeter out[2];                  // left, right
  double short_term_lufs = -1e9;     // the last 3 s
  double true_peak_dbtp = -1e9;      // the last 3 s, 4x oversampled

  std::vector<std::string> problems;  // reload errors, a song that cannot sound
  std::string help;
};

}  // namespace fx
