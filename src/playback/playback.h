// The playback of a song file: an engine that walks the song tick by tick on
// the steady schedule (so that what it plays equals a render), a timeline of
// snapshots for jumps, and the live switch to an edited version of the song.
// It runs on the player's main thread and knows nothing of devices or
// windows: it hands out ticks of frames, and the caller queues them.
//
// A reload never stalls what plays: the new version's timeline walks it on
// a worker thread (from the latest state the edit leaves as it was) while
// the old version keeps playing, and the switch happens at the tick
// boundary where the worker's state of the new version takes over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "playback/timeline.h"

namespace fx {

// Makes the length watch of a song version (null: the patterns' end).
using WatchMaker = std::function<std::unique_ptr<MixWatch>(const std::vector<uint8_t>&)>;

class Playback {
 public:
  // Snapshot spacing: one second of song. A jump walks at most this far.
  static constexpr int32_t kSpacing = 60;
  // How far ahead of the walk the switch to an edited song is asked for.
  static constexpr int32_t kSwitchLead = 6;

  explicit Playback(WatchMaker watch = {});
  ~Playback();

  // Takes up a song at its start. False with *error when it cannot load.
  bool open(SongBytes song, std::string* error);

  // A run of frames to queue: frames [begin, end) of tick `tick`.
  struct Piece {
    int32_t tick = 0;
    const int16_t* frames = nullptr;  // the tick's 735 stereo frames
    int begin = 0, end = 0;
    int32_t version = 0;
    uint32_t silenced = 0;  // the tracks silenced when the tick was walked
    const float* levels = nullptr;  // kTrackSlots levels (mean of left and right peaks)
  };
  // The next piece in play order, after a loop's jump when one is due.
  // False at the song's end (without a loop).
  bool next(Piece* out);

  // Jumps: the next piece starts at this song frame (clamped to the song).
  void seek_frame(int64_t frame);
  // The frame the next piece starts at.
  int64_t position_frame() const { return int64_t(next_tick_) * kFrames + next_begin_; }

  // Loop: from `begin` to `end` (song frames), when on.
  void set_loop(int64_t begin, int64_t end);
  void set_loop_on(bool on) { loop_on_ = on; }
  bool loop_on() const { return loop_on_; }
  int64_t loop_begin() const { return loop_begin_; }
  int64_t loop_end() const { return loop_end_; }

  // The threads of the walks of the song's timelines (from the next
  // version on).
  void set_walk_threads(int n) { walk_threads_ = n; }

  // Plays the whole song again from its start once it has ended.
  void set_repeat(bool on) { repeat_ = on; }

  // Tracks silenced on top of the song's own mute and solo, from the next
  // tick walked on. True when the song's states do not depend on them, so
  // that a jump back to a tick already handed out plays it with the new
  // mask and nothing else changes.
  bool set_silenced(uint32_t mask);

  // Starts taking up an edited song (the old one plays on meanwhile). False
  // with *error when it cannot load.
  bool reload(SongBytes song, std::string* error);
  // Moves a pending reload on; true when the switch happened now.
  bool poll_switch();
  bool switching() const { return pending_ != nullptr; }
  // True when a jump to `frame` now would be the switch (the edit's worker
  // has got past it).
  bool switch_ready_at(int64_t frame) const;
  // The number of the version that plays (1 for the song first opened).
  int32_t version() const;

  // The song's length in frames (final once length_known()).
  int64_t length_frames() const;
  bool length_known() const;
  const SongBytes& song() const { return timeline_->song(); }
  const Timeline& timeline() const { return *timeline_; }
  const SongFacts& facts() const { return facts_; }

 private:
  struct Version;
  std::unique_ptr<Version> make_version(SongBytes song, const Timeline* older, std::string* error);
  void jump(int64_t frame);
  void restart_timeline();

  WatchMaker watch_maker_;
  std::unique_ptr<Version> current_, pending_;
  Timeline* timeline_ = nullptr;  // the current version's
  SongFacts facts_;
  int32_t version_ = 0;
  int walk_threads_ = Timeline::default_walk_threads();
  uint32_t silenced_ = 0;

  int32_t next_tick_ = 0;  // the tick the next piece comes from
  int next_begin_ = 0;     // and its first frame
  int32_t walked_to_ = 0;  // ticks before this are rendered in the engine's song buffer
  uint32_t walked_silenced_ = 0;  // the mask they were walked with
  bool loop_on_ = false;
  bool repeat_ = false;
  int64_t loop_begin_ = 0, loop_end_ = 0;
  float levels_[kTrackSlots] = {};

  bool handover_asked_ = false;
  std::shared_ptr<const EngineSnapshot> handover_;
};

}  // namespace fx
