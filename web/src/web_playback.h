// The playback of the page: the same steady schedule, snapshots and live
// switch to an edited song as the player's, run cooperatively on the one
// thread a web worker has (no std::thread without shared memory, which a page
// opened from file:// does not get). The player's Playback is driven a step
// at a time as well, but its timelines walk on threads they start themselves
// and it frees old ones on another, so the page cannot run it until a
// timeline can be walked in slices by its owner. The owner hands out pieces
// as the audio needs them and gives the rest of its time to work(): the
// edited version's walk up to the position that plays, then the walk of the
// song ahead that leaves a snapshot every second for jumps and finds the
// length.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/timeline.h"
#include "songfile/song_length.h"

namespace fx::web {

class WebPlayback {
 public:
  static constexpr int32_t kSpacing = 60;  // a snapshot every second of song

  WebPlayback();
  ~WebPlayback();

  // Takes up a validated stream: at its start the first time, later as an
  // edit that takes over at the position that plays once walked there (the
  // old version plays on meanwhile). False with *error when it cannot load.
  bool load(std::vector<uint8_t> stream, std::string* error);

  struct Piece {
    int32_t tick = 0;
    const int16_t* frames = nullptr;  // the tick's 735 stereo frames
    int begin = 0, end = 0;           // the frames [begin, end) to play
    int32_t version = 0;
    const float* levels = nullptr;    // kTrackSlots levels (mean of left and right peaks)
  };
  // The next piece in play order, after a loop's jump when one is due. False
  // at the song's end.
  bool next(Piece* out);

  void seek_frame(int64_t frame);
  int64_t position_frame() const { return int64_t(next_tick_) * kFrames + next_begin_; }
  void set_loop(int64_t begin, int64_t end);
  void set_loop_on(bool on) { loop_on_ = on; }
  bool loop_on() const { return loop_on_; }
  int64_t loop_begin() const { return loop_begin_; }
  int64_t loop_end() const { return loop_end_; }
  // Tracks silenced on top of the song's own mute and solo, from the next
  // tick walked on. True when the states walked so far still fit, so that
  // a jump back to the frame heard plays the new mask at once.
  bool set_silenced(uint32_t mask);

  // Background work for about budget_ms. True while some remains.
  bool work(double budget_ms);

  bool switching() const { return pending_ != nullptr; }
  int32_t version() const;
  int64_t length_frames() const;
  bool length_known() const;
  const SongFacts& facts() const;

 private:
  struct Version;
  std::unique_ptr<Version> make_version(std::vector<uint8_t> stream, const Version* older,
                                        std::string* error);
  void jump(int64_t frame);
  bool try_switch();

  std::unique_ptr<Version> current_, pending_;
  int32_t version_count_ = 0;
  uint32_t silenced_ = 0;
  int32_t next_tick_ = 0;
  int next_begin_ = 0;
  int32_t walked_to_ = 0;
  bool loop_on_ = false;
  int64_t loop_begin_ = 0, loop_end_ = 0;
  float levels_[kTrackSlots] = {};
};

}  // namespace fx::web
