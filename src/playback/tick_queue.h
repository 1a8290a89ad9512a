// The audio path of the song-file player: rendered ticks wait in a short
// queue that the audio device drains, so that the player can pause, jump and
// loop without touching what is already playing. Not thread-safe by itself:
// the device's lock guards it (the device thread reads, the main thread
// writes).
//
// Every stretch that the device plays is marked with the device frame at
// which it starts, the song frame it plays there (-1 for silence: paused, or
// nothing queued), the song version it comes from and the tracks silenced
// when it was walked, so that a log (and the
// tests) can say which output frame is which frame of which song.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/slots.h"

namespace fx {

class TickQueue {
 public:
  static constexpr int kCapacity = 16;
  static constexpr int kMarks = 256;

  struct Mark {
    uint64_t device_frame;
    int64_t song_frame;  // -1: silence from here
    int32_t version;
    uint32_t silenced;
  };

  int queued() const { return count_; }
  bool full() const { return count_ == kCapacity; }
  // Queues frames [begin, end) of a tick (a jump may start or end inside
  // one), with the song version and the tracks silenced for it.
  void push(int32_t tick, const int16_t* frames, int begin = 0, int end = kFrames,
            int32_t version = 0, uint32_t silenced = 0) {
    if (full() || begin >= end) return;
    Slot& s = ring_[(head_ + count_) % kCapacity];
    s.tick = tick;
    s.begin = begin;
    s.end = end;
    s.version = version;
    s.silenced = silenced;
    std::memcpy(s.frames, frames, sizeof s.frames);
    if (count_ == 0) offset_ = begin;
    ++count_;
  }
  // Drops every queued tick (a jump).
  void clear() {
    count_ = 0;
    offset_ = 0;
  }
  // The song frame right after the stretch the device plays now (its
  // first one when none has started), or -1 when nothing is queued.
  int64_t after_playing() const {
    if (count_ == 0) return -1;
    const Slot& s = ring_[head_];
    return int64_t(s.tick) * kFrames + s.end;
  }
  // Drops what is queued after that stretch (a switch to another version
  // there).
  void keep_playing_only() { count_ = std::min(count_, 1); }
  void set_paused(bool p) { paused_ = p; }

  // The song frame being played now (the next one the device takes; while
  // paused, the one it goes on with), or -1 while nothing plays.
  int64_t playing_frame() const {
    if (paused_ && count_ > 0) {  // where it goes on
      const Slot& s = ring_[head_];
      return int64_t(s.tick) * kFrames + std::max(offset_, s.begin);
    }
    return last_song_frame_;
  }
  uint64_t device_frames() const { return device_frames_; }

  // Fills n stereo frames (out may be null: the frames are played nowhere,
  // as without an audio device).
  void read(int16_t* out, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
      if (paused_ || count_ == 0) {
        if (last_song_frame_ != -1 || !marked_) mark(-1, last_version_, last_silenced_);
        if (out) std::memset(out + 2 * size_t(done), 0, size_t(n - done) * 4);
        device_frames_ += n - done;
        last_song_frame_ = -1;
        return;
      }
      Slot& s = ring_[head_];
      if (offset_ < s.begin) offset_ = s.begin;
      const int64_t song_frame = int64_t(s.tick) * kFrames + offset_;
      if (song_frame != last_song_frame_ || s.version != last_version_ ||
          s.silenced != last_silenced_)
        mark(song_frame, s.version, s.silenced);
      const uint32_t k = std::min<uint32_t>(n - done, uint32_t(s.end - offset_));
      if (out) std::memcpy(out + 2 * size_t(done), s.frames + 2 * size_t(offset_), size_t(k) * 4);
      done += k;
      offset_ += int(k);
      device_frames_ += k;
      last_song_frame_ = song_frame + k;
      if (offset_ >= s.end) {
        head_ = (head_ + 1) % kCapacity;
        --count_;
        offset_ = count_ ? ring_[head_].begin : 0;
      }
    }
  }

  // Takes the marks made since the last call (the oldest are lost if more
  // than kMarks were made).
  int take_marks(Mark* out) {
    const int n = std::min(mark_count_, kMarks);
    for (int i = 0; i < n; ++i) out[i] = marks_[(mark_first_ + i) % kMarks];
    mark_first_ = (mark_first_ + n) % kMarks;
    mark_count_ -= n;
    return n;
  }

 private:
  struct Slot {
    int32_t tick;
    int begin, end;
    int32_t version;
    uint32_t silenced;
    int16_t frames[kFrames * 2];
  };
  void mark(int64_t song_frame, int32_t version, uint32_t silenced) {
    marked_ = true;
    last_version_ = version;
    last_silenced_ = silenced;
    if (mark_count_ == kMarks) {  // the oldest goes
      mark_first_ = (mark_first_ + 1) % kMarks;
      --mark_count_;
    }
    marks_[(mark_first_ + mark_count_) % kMarks] = {device_frames_, song_frame, version, silenced};
    ++mark_count_;
  }

  Slot ring_[kCapacity];
  int head_ = 0, count_ = 0, offset_ = 0;
  bool paused_ = false;
  bool marked_ = false;
  uint64_t device_frames_ = 0;
  int64_t last_song_frame_ = -1;
  int32_t last_version_ = 0;
  uint32_t last_silenced_ = 0;
  Mark marks_[kMarks];
  int mark_first_ = 0, mark_count_ = 0;
};

}  // namespace fx
