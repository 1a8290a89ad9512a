// The song-file player without its window: what the keys do, mute and solo,
// the loop marks, the taking up of saves and what goes wrong with them, and
// everything a view draws, read from the playback and the queue the device
// drains. The SDL shell feeds it keys and its clock; a test feeds it
// scripted keys and a scripted clock, and drains the queue itself.
//
// Nothing here waits on the engine or the file: the playback runs on a
// thread of its own and the file is read and compiled on another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/song_loader.h"
#include "format/timing.h"
#include "platform/file_watch.h"
#include "playback/playback_thread.h"
#include "view/song_view.h"

namespace fx {


// Bars from the song's first tempo (120 when it has none); the stream keeps
// no metre, so a bar is four beats, the text form's default.
struct Metre {
  static constexpr int kBeatsPerBar = 4;
  double beat_frames = 22050.0;
  double bar_frames() const { return beat_frames * kBeatsPerBar; }
  int64_t bar_of(int64_t frame) const;
  int64_t bar_start(int64_t bar) const;
  std::string text(int64_t frame) const;  // "bar 12:3"
};
Metre metre_of(const SongFacts& f);

enum class Key {
  space,        // pause and resume (at the end: again from the start)
  left, right,  // a bar back or ahead
  page_up, page_down,  // eight bars
  home,         // the start
  loop_start, loop_end,  // [ and ]: the loop from or to the current bar
  loop,         // L: loop on or off
  digit,        // 1-9 and 0: mute tracks 1-10; with Shift, solo
  escape,       // quit
};
struct KeyPress {
  Key key;
  int digit = 0;  // 0..9 for tracks 1..10
  bool shift = false;
};

struct SessionOptions {
  std::string song;      // the path
  bool repeat = false;   // the whole song again and again
  bool watch = true;     // take up the file's saves
  bool threads = true;   // false: tick() runs the playback and the loads itself
  int walk_threads = 0;  // of the timelines' walks (0: the default)
  double quiet_ms = 80.0;  // a burst of writes is one change
  // One line for the terminal (default: stderr).
  std::function<void(const std::string&)> log;
  // One line for the trace: what was asked for and when (may be empty).
  std::function<void(const std::string&)> trace;
};

// Everything a view draws.
struct SessionView {
  std::string name;   // the song's file name
  std::string state;  // "playing", "paused", ...
  int64_t heard_frame = 0;  // the song frame heard now
  int32_t version = 0;      // the version heard
  SongBytes song;           // its stream
  std::shared_ptr<const SongFacts> facts;
  Metre metre;
  int64_t length = 0;
  bool length_known = false;
  bool paused = false, ended = false;
  bool switching = false;  // another version or mute waits to take over
  struct Track {
    std::string name;
    float level = 0.0f;  // of the tick heard, 0..1
    bool muted = false, soloed = false;            // by the keys
    bool song_muted = false, song_soloed = false;  // the song's own flags
    bool silent = false;  // not heard: muted, or another is soloed
  };
  std::vector<Track> tracks;
  std::vector<int16_t> output;  // the interleaved frames of the tick heard
  int64_t loop_begin = 0, loop_end = 0;
  bool loop_on = false;
  bool repeat = false;  // the whole song loops
  // What goes wrong: a save that does not load, the file gone, a song that
  // cannot sound or cannot be played in real time.
  std::vector<std::string> problems;
  // The song tools' warnings for the version heard.
  std::vector<std::string> warnings;
  // Where its tracks and rows come from in the song text (its song tracks
  // and voices; the line of each row), and its bytes as read (for a full
  // check); null for the first moments.
  std::shared_ptr<const song::SongOrigins> origins;
  std::shared_ptr<const std::vector<uint8_t>> file;
};

class Session {
 public:
  Session(SessionOptions o, TickQueue& queue);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reads and compiles the song (in the caller: nothing plays yet). False
  // with the complete message in *error.
  bool open(std::string* error);
  // Starts the threads (with SessionOptions::threads).
  void start();
  // Asks them to end, without waiting (then stop()).
  void request_stop() { playback_.request_stop(); }
  // Ends them within one step (a tick's walk); a load in progress goes on
  // (see loading()).
  void stop();
  bool loading() const { return loader_.busy(); }

  // ---- Input ----
  void key(const KeyPress& k, double now_ms);
  // The main loop's pass: the file's events and loads, the playback's
  // news. With threads off, it runs the playback's steps too.
  void tick(double now_ms);
  bool quit() const { return quit_; }
  bool paused() const { return paused_; }
  void request_quit() { quit_ = true; }

  // ---- Commands (the keys' and a view's clicks) ----
  void seek(int64_t frame);
  void toggle_pause();
  // A track (0-based, in stream order) and the other voices of its chord.
  void toggle_mute(int track);
  void toggle_solo(int track);
  // The loop from the bar of `frame` (keeping its end if later), or to the
  // end of that bar (keeping its start if earlier).
  void mark_loop_start(int64_t frame);
  void mark_loop_end(int64_t frame);
  void set_loop(int64_t begin, int64_t end);
  void toggle_loop();

  // ---- What is heard and shown ----
  int64_t heard_frame(double now_ms) const;
  SessionView view(double now_ms) const;
  const PlaybackThread& playback() const { return playback_; }

 private:
  void say(const std::string& line) const;
  void ask(int32_t version, uint32_t mask) const;
  void take_load(double now_ms);
  void follow_status();
  void apply_silence();
  void push_loop();
  uint32_t mask() const;
  // The tracks that play track k's song track: its chord's voices, or k.
  std::vector<int> voices_of(int track) const;

  SessionOptions opt_;
  TickQueue& queue_;
  PlaybackThread playback_;
  SongLoader loader_;
  FileWatch watch_;
  bool watching_ = false;
  std::string name_;

  bool quit_ = false;
  bool paused_ = false;
  TrackSilence silence_;  // by the keys
  int64_t loop_begin_ = 0, loop_end_ = 0;
  bool loop_on_ = false;

  Playback::Status status_;
  Metre metre_;
  int32_t asked_version_ = 1;  // the latest version handed to the playback
  SongBytes latest_;           // its bytes
  // What the song tools said of each version still to be heard.
  struct VersionNotes {
    int32_t version;
    std::vector<std::string> warnings;
    std::shared_ptr<const song::SongOrigins> origins;
    std::shared_ptr<const std::vector<uint8_t>> file;
  };
  std::vector<VersionNotes> notes_;
  const VersionNotes* notes_of(int32_t version) const;
  std::vector<std::string> song_problems_;  // of the version playing
  std::vector<std::string> load_error_;     // the last save that did not load
  std::string last_error_;
  bool file_gone_ = false;
  std::string pace_line_, pending_pace_line_;
  int32_t pace_told_ = 0;  // the version whose slowness was said
  int32_t pending_pace_told_ = 0;
  int32_t switches_traced_ = 0;
};

}  // namespace fx
