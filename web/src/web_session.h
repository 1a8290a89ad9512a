// The page's player: the playback, and everything fx SONG does around it
// without its window, drawn with the player's own view (view/): the keys and
// clicks, mute and solo, the loop marks, the meters and the arrangement of
// the version heard. It runs in the play worker, which hands the frames it
// takes to the audio worklet and tells it how far the worklet has played;
// the page asks for the layout on each animation frame and draws its boxes
// and labels.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "song/song.h"
#include "view/song_view.h"
#include "view/view_layout.h"
#include "web_playback.h"

namespace fx::web {

enum class Key : int {
  space,               // pause and resume (at the end: again from the start)
  left, right,         // a bar back or ahead
  page_up, page_down,  // eight bars
  home,                // the start
  loop_start, loop_end,  // [ and ]
  loop,                // L: loop on or off
  up, down,            // the track whose rows are listed
  zoom_in, zoom_out,   // + and -
  digit,               // 1-9 and 0: mute tracks 1-10; with Shift, solo
};

class WebSession {
 public:
  // Takes up a song the first time at its start, later as an edit that
  // goes on from the position heard. False with *error when it cannot load.
  bool load(const SongFile& song, std::string* error);
  bool loaded() const { return play_ != nullptr; }
  // Forgets the song: the next load starts a new one.
  void reset();
  // The text that does not compile (empty: the last one did), for the screen.
  void set_load_error(const std::string& message);
  // The full check's warnings (fx-song check's) of the version loaded last.
  void set_checked(std::vector<std::string> warnings);

  // Background work for about budget_ms; false when there is none.
  bool work(double budget_ms);

  // The next run of frames for the worklet, at most max_frames, in play
  // order. False when nothing is ready (or at the song's end: ended()).
  struct Run {
    const int16_t* frames = nullptr;  // interleaved stereo
    int count = 0;
    int64_t song_frame = 0;
    int32_t version = 0;
    const float* levels = nullptr;  // kTrackSlots levels of the tick
  };
  bool take(int max_frames, Run* out);
  bool ended() const { return ended_; }
  // What the worklet holds is to go (a jump): the worker empties it and the
  // runs taken from now on start a new count. True once, after each.
  bool take_flush();
  // The worklet has played this many frames of the runs taken since the
  // last flush, and found none to play this many times while playing.
  void played(int64_t frames, int gaps);

  void key(Key k, int digit, bool shift);
  void click(int x, int y, bool shift);
  void wheel(int x, int steps);
  bool paused() const { return paused_; }

  // The screen for a canvas of w x h pixels and a font of that cell.
  const Layout& layout(int w, int h, FontCell cell);

  // For the page's state line and the tests.
  int32_t version() const { return play_ ? play_->version() : 0; }
  bool switching() const { return play_ && play_->switching(); }
  int64_t heard_frame() const;
  const SongFacts& facts() const;
  int64_t length_frames() const { return play_ ? play_->length_frames() : 0; }
  bool length_known() const { return play_ && play_->length_known(); }

 private:
  struct Notes {
    SongBytes song;
    std::vector<std::string> warnings;
    song::SongOrigins origins;
  };
  struct Sent {
    int64_t start = 0;  // in the frames taken since the last flush
    int count = 0;
    int64_t song_frame = 0;
    int32_t version = 0;
    std::vector<float> levels;
    std::vector<int16_t> frames;
  };
  void seek(int64_t frame);
  void toggle_mute(int track, bool solo);
  void follow_version();
  double beat_frames() const { return view_song_.beat_frames; }
  int64_t bar_of(int64_t frame) const;
  int64_t bar_start(int64_t bar) const;

  std::unique_ptr<WebPlayback> play_;
  std::string name_;
  std::map<int32_t, Notes> notes_;  // of the versions loaded and not yet replaced
  int32_t loaded_version_ = 0;
  std::vector<std::string> load_error_;

  WebPlayback::Piece piece_;  // the piece being taken
  bool piece_left_ = false;
  bool ended_ = false, flush_ = false, paused_ = false;
  TrackSilence silence_;

  std::deque<Sent> sent_;
  int64_t taken_ = 0;    // frames taken since the flush
  int64_t played_ = 0;   // of them, played
  int64_t metered_ = 0;  // played frames the meters have had
  int gaps_ = 0;

  int32_t shown_version_ = 0;
  ViewSong view_song_;
  ViewControl control_;
  ViewMeters meters_{0};
  PlayheadClock playhead_{128.0};  // the worklet plays 128 frames at a time
  ViewState state_;
  Layout layout_;
};

}  // namespace fx::web
