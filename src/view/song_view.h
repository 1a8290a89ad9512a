// The player's side of the view: what a song version shows (its tracks,
// placements and rows, read from the stream), the meters fed by the ticks
// as they are heard, and the playhead between the audio device's blocks.
// No window: the tests drive each with their own clock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/timing.h"
#include "playback/loudness.h"
#include "song/song.h"
#include "view/meters.h"
#include "view/view_state.h"

namespace fx {

// The arrangement of a stream: tracks in stream order (the master chain's
// records after the mixer are no track), their pattern placements at the
// tempo met before them, and their rows with note names; with the origins
// of a text song, a chord's voices grouped under their track and each row's
// line.
ViewSong view_song(std::span<const uint8_t> stream, std::vector<std::string> warnings = {},
                   const song::SongOrigins* origins = nullptr);

// Mute and solo as the player's keys and clicks set them, by song track: a
// chord track's voices go together, as its name does for the tools.
struct TrackSilence {
  uint32_t muted = 0;  // stream tracks muted (bit k: track k)
  int solo = -1;       // the first voice of the track soloed (-1: none)

  // Mutes or unmutes a track's voices (its chord's, or the track alone),
  // or solos them (again: every track back).
  void toggle(const std::vector<int>& voices, bool solo);
  void toggle(const ViewSong& song, int track, bool solo) { toggle(song.voices_of(track), solo); }
  // The stream tracks silenced on top of the song's own flags, given the
  // voices of the track soloed.
  uint32_t mask(const std::vector<int>& solo_voices) const;
  uint32_t mask(const ViewSong& song) const {
    return mask(solo < 0 ? std::vector<int>{} : song.voices_of(solo));
  }
  // What the screen shows of each track: muted, soloed, not heard (by
  // another's solo or the song's own).
  void show(const ViewSong& song, std::vector<ViewState::Track>* tracks) const;
};

// One screen line per line of a message.
std::vector<std::string> lines_of(const std::string& text);
// "loop bars 5-8 on" for a marked loop (bars from 1), else `unmarked`.
std::string loop_text(const ViewSong& song, int64_t begin, int64_t end, bool on,
                      const std::string& unmarked);

// The frame heard now. The device takes its frames in blocks, so the frame
// it has taken moves in steps; between them the playhead runs on with the
// clock, at most one block ahead of the last step.
class PlayheadClock {
 public:
  explicit PlayheadClock(double block_frames) : block_(block_frames) {}
  // What the device has taken, seen at now_ms; `running` false while
  // paused or silent (the playhead then stands).
  void observe(double now_ms, int64_t taken_frame, bool running);
  double position(double now_ms) const;

 private:
  double block_;
  int64_t taken_ = -1;
  double since_ms_ = 0;
  bool running_ = false;
};

// The meters of every track and of the output, and the output's loudness.
class ViewMeters {
 public:
  explicit ViewMeters(int tracks) : tracks_(size_t(tracks)) {}
  void set_tracks(int tracks) { tracks_.resize(size_t(tracks)); }
  // One tick heard at now_ms: the tracks' levels (fractions of full scale)
  // and its interleaved stereo frames.
  void heard(double now_ms, std::span<const float> levels, std::span<const int16_t> frames);
  // Nothing heard at now_ms (paused, ended, nothing queued).
  void idle(double now_ms);
  // The next tick heard does not follow the last one (a jump).
  void jumped() { loudness_.reset(); }
  void clear_clip(int track);
  void clear_out_clip();
  // Copies the meters into the view.
  void show(ViewState* s) const;

 private:
  std::vector<PeakMeter> tracks_;
  PeakMeter out_[2];
  LiveLoudness loudness_;
};

}  // namespace fx
