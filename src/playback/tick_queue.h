// The audio path of the song-file player: rendered pieces of ticks wait in a
// short queue that the audio device drains, so that the player can pause,
// jump, loop and switch versions without touching what is already playing.
// Thread-safe: the device thread reads, the playback thread writes and the
// main thread looks at what is heard, each under the queue's own lock, held
// only to copy a tick or less.
//
// Every stretch that the device plays is marked with the device frame at
// which it starts, the song frame it plays there (-1 for silence: paused, or
// nothing queued), the song version it comes from and the tracks silenced
// when it was walked, so that a log (and the tests) can say which output
// frame is which frame of which song.
//
// Pieces are numbered in the order they are queued (their serial). A piece
// the device has not begun can be replaced, with everything after it, by
// other pieces (a switch to another version there).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>

#include "engine/engine.h"
#include "engine/slots.h"
#include "format/timing.h"

namespace fx {

class TickQueue {
 public:
  static constexpr int kCapacity = 24;  // pieces queued ahead
  static constexpr int kHistory = 8;    // pieces kept after they played, for the view
  static constexpr int kMarks = 256;

  // What is queued: frames [begin, end) of tick `tick`.
  struct Piece {
    int32_t tick = 0;
    int begin = 0, end = kFrames;
    int32_t version = 0;
    uint32_t silenced = 0;           // the tracks silenced when it was walked
    const int16_t* frames = nullptr;  // the tick's 735 stereo frames
    const float* levels = nullptr;   // kTrackSlots track levels (may be null)
  };
  struct Mark {
    uint64_t device_frame;
    int64_t song_frame;  // -1: silence from here
    int32_t version;
    uint32_t silenced;
  };
  // Where the device stands, for the producer.
  struct State {
    uint64_t head = 0;  // serial of the piece playing (or next to play)
    uint64_t tail = 0;  // serial the next queued piece gets
    bool started = false;  // the device has begun the head piece
    int64_t frames_ahead = 0;  // queued frames not yet taken by the device
    bool paused = false;
    uint64_t device_frames = 0;
  };
  // The tick heard now, for the view.
  struct Heard {
    int64_t frame = -1;  // the song frame heard now (-1: none)
    int32_t tick = -1;
    int32_t version = 0;
    uint32_t silenced = 0;
    float levels[kTrackSlots] = {};
    int16_t frames[kFrames * 2] = {};
  };

  State state() const {
    std::lock_guard lock(mutex_);
    State s;
    s.head = head_;
    s.tail = tail_;
    s.started = head_ < tail_ && offset_ > slot(head_).begin;
    s.frames_ahead = frames_ahead_locked(head_);
    s.paused = paused_;
    s.device_frames = device_frames_;
    return s;
  }
  // The piece with that serial while it is queued or in the recent history:
  // false when it is gone or not queued yet.
  bool piece(uint64_t serial, Piece* out) const {
    std::lock_guard lock(mutex_);
    if (serial >= tail_ || serial < first_) return false;
    const Slot& s = slot(serial);
    *out = {s.tick, s.begin, s.end, s.version, s.silenced, nullptr, nullptr};
    return true;
  }
  int queued() const {
    std::lock_guard lock(mutex_);
    return int(tail_ - head_);
  }

  // Queues a piece; false when the queue is full.
  bool push(const Piece& p) {
    std::lock_guard lock(mutex_);
    return push_locked(p);
  }
  // The frames the device plays before piece `from` begins: -1 once it has
  // begun it (or passed it).
  int64_t frames_before(uint64_t from) const {
    std::lock_guard lock(mutex_);
    return frames_before_locked(from);
  }
  // Replaces the piece `from` and every piece after it with `batch`, if the
  // device has not begun that piece. False (and nothing changed)
  // otherwise; *at is the device frame it was done at.
  bool replace_from(uint64_t from, std::span<const Piece> batch, uint64_t* at = nullptr) {
    std::lock_guard lock(mutex_);
    if (from > tail_ || from < head_ || frames_before_locked(from) < 0) return false;
    if (batch.size() > size_t(kCapacity) - size_t(from - head_)) return false;
    tail_ = from;
    if (head_ == tail_) offset_ = 0;
    for (const Piece& p : batch) push_locked(p);
    if (at) *at = device_frames_;
    return true;
  }
  // A jump: the piece is played from where the device reads now (what it
  // has begun ends there); nothing else queued stays.
  void cut_to(const Piece& p) {
    std::lock_guard lock(mutex_);
    if (head_ < tail_ && offset_ > slot(head_).begin) {
      slot(head_).end = offset_;  // played as far as it was
      ++head_;
      if (head_ - first_ > uint64_t(kHistory)) first_ = head_ - kHistory;
    }
    tail_ = head_;
    offset_ = 0;
    push_locked(p);
  }
  void set_paused(bool p) {
    std::lock_guard lock(mutex_);
    paused_ = p;
  }
  uint64_t device_frames() const {
    std::lock_guard lock(mutex_);
    return device_frames_;
  }

  // The song frame the device takes next (while paused, the one it goes on
  // with), or -1 while nothing plays.
  int64_t playing_frame() const {
    std::lock_guard lock(mutex_);
    if (paused_ && head_ < tail_) {
      const Slot& s = slot(head_);
      return int64_t(s.tick) * kFrames + std::max(offset_, s.begin);
    }
    return last_song_frame_;
  }

  // What the listener hears at now_ms (the clock of the reads): the device
  // plays a block while the next one is read, so the frame heard is that
  // many frames behind what was read last, moving on with the clock.
  bool heard(double now_ms, Heard* out) const {
    std::lock_guard lock(mutex_);
    if (paused_) {
      out->frame = head_ < tail_ ? int64_t(slot(head_).tick) * kFrames +
                                       std::max(offset_, slot(head_).begin)
                                 : -1;
      return fill_heard(out->frame, out);
    }
    if (read_frames_ == 0) return false;
    // The last block read is heard from its read on, frame after frame, up
    // to its last frame.
    const double since = std::max(0.0, now_ms - read_ms_) * (double(kSampleRate) / 1000.0);
    const int64_t in = std::min<int64_t>(int64_t(since), int64_t(read_frames_) - 1);
    const int64_t device = int64_t(device_frames_) - int64_t(read_frames_) + in;
    // The piece that covers that device frame.
    for (uint64_t s = first_; s < tail_ && s <= head_; ++s) {
      const Slot& sl = slot(s);
      if (sl.device_start < 0 || device < sl.device_start) continue;
      const int64_t in = device - sl.device_start;
      if (in >= sl.end - sl.begin) continue;
      out->frame = int64_t(sl.tick) * kFrames + sl.begin + in;
      copy_slot(sl, out);
      return true;
    }
    out->frame = -1;
    return false;
  }

  // The levels and frames of a tick the device has played or plays now
  // (among the last kHistory pieces), for meters that take every tick heard.
  bool tick_heard(int32_t tick, Heard* out) const {
    std::lock_guard lock(mutex_);
    for (uint64_t s = std::min(head_ + 1, tail_); s-- > first_;) {
      const Slot& sl = slot(s);
      if (sl.tick != tick || sl.device_start < 0) continue;
      out->frame = int64_t(tick) * kFrames + sl.begin;
      copy_slot(sl, out);
      return true;
    }
    return false;
  }

  // Fills n stereo frames (out may be null: the frames are played nowhere,
  // as without an audio device). now_ms is the reader's clock, for heard().
  void read(int16_t* out, uint32_t n, double now_ms = 0.0) {
    std::lock_guard lock(mutex_);
    read_ms_ = now_ms;
    read_frames_ = n;
    uint32_t done = 0;
    while (done < n) {
      if (paused_ || head_ == tail_) {
        if (last_song_frame_ != -1 || !marked_) mark(-1, last_version_, last_silenced_);
        if (out) std::memset(out + 2 * size_t(done), 0, size_t(n - done) * 4);
        device_frames_ += n - done;
        last_song_frame_ = -1;
        return;
      }
      Slot& s = slot(head_);
      if (offset_ < s.begin) offset_ = s.begin;
      if (s.device_start < 0) s.device_start = int64_t(device_frames_);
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
        ++head_;
        offset_ = 0;
        if (head_ - first_ > uint64_t(kHistory)) first_ = head_ - kHistory;
      }
    }
  }

  // Takes the marks made since the last call (the oldest are lost if more
  // than kMarks were made).
  int take_marks(Mark* out) {
    std::lock_guard lock(mutex_);
    const int n = std::min(mark_count_, kMarks);
    for (int i = 0; i < n; ++i) out[i] = marks_[(mark_first_ + i) % kMarks];
    mark_first_ = (mark_first_ + n) % kMarks;
    mark_count_ -= n;
    return n;
  }

 private:
  static constexpr int kSlots = kCapacity + kHistory;
  struct Slot {
    int32_t tick;
    int begin, end;
    int32_t version;
    uint32_t silenced;
    int64_t device_start;  // the device frame of its first frame played (-1: not yet)
    int16_t frames[kFrames * 2];
    float levels[kTrackSlots];
  };
  Slot& slot(uint64_t serial) { return ring_[serial % kSlots]; }
  const Slot& slot(uint64_t serial) const { return ring_[serial % kSlots]; }

  bool push_locked(const Piece& p) {
    if (tail_ - head_ >= uint64_t(kCapacity) || p.begin >= p.end) return false;
    if (tail_ - first_ >= uint64_t(kSlots)) first_ = tail_ - kSlots + 1;
    Slot& s = slot(tail_);
    s.tick = p.tick;
    s.begin = p.begin;
    s.end = p.end;
    s.version = p.version;
    s.silenced = p.silenced;
    s.device_start = -1;
    std::memcpy(s.frames, p.frames, sizeof s.frames);
    if (p.levels)
      std::memcpy(s.levels, p.levels, sizeof s.levels);
    else
      std::fill(std::begin(s.levels), std::end(s.levels), 0.0f);
    if (head_ == tail_) offset_ = 0;
    ++tail_;
    return true;
  }
  int64_t frames_before_locked(uint64_t from) const {
    if (from < head_ || (from == head_ && head_ < tail_ && offset_ > slot(head_).begin)) return -1;
    return frames_ahead_locked(head_) - frames_ahead_locked(from);
  }
  // Frames queued from piece `from` on that the device has not taken.
  int64_t frames_ahead_locked(uint64_t from) const {
    int64_t n = 0;
    for (uint64_t s = std::max(from, head_); s < tail_; ++s) {
      const Slot& sl = slot(s);
      n += sl.end - (s == head_ ? std::max(offset_, sl.begin) : sl.begin);
    }
    return n;
  }
  bool fill_heard(int64_t frame, Heard* out) const {
    if (frame < 0 || head_ >= tail_) return false;
    copy_slot(slot(head_), out);
    return true;
  }
  static void copy_slot(const Slot& s, Heard* out) {
    out->tick = s.tick;
    out->version = s.version;
    out->silenced = s.silenced;
    std::memcpy(out->levels, s.levels, sizeof out->levels);
    std::memcpy(out->frames, s.frames, sizeof out->frames);
  }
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

  mutable std::mutex mutex_;
  Slot ring_[kSlots];
  uint64_t first_ = 0;  // oldest piece kept (history)
  uint64_t head_ = 0;   // the piece playing
  uint64_t tail_ = 0;   // one past the last queued
  int offset_ = 0;      // next frame of the head piece
  bool paused_ = false;
  bool marked_ = false;
  uint64_t device_frames_ = 0;
  int64_t last_song_frame_ = -1;
  int32_t last_version_ = 0;
  uint32_t last_silenced_ = 0;
  double read_ms_ = 0.0;
  uint32_t read_frames_ = 0;
  Mark marks_[kMarks];
  int mark_first_ = 0, mark_count_ = 0;
};

}  // namespace fx
