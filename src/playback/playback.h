// The playback of a song file: an engine that walks the song tick by tick on
// the steady schedule (so that what it plays equals a render), a timeline of
// snapshots for jumps, and the live switch to an edited version of the song
// or to other tracks silenced. It fills a tick queue that an audio device
// drains, and knows nothing of devices or windows.
//
// It never lets the queue run dry for its own work: whatever needs another
// state (an edit, a mute or solo, a loop's start) is prepared on a second
// engine, a step at a time between the ticks the playing engine queues, and
// takes over only once it is ready, at a tick the device has not begun:
// the second engine renders again the ticks queued from there on, and they
// replace the old ones at once. A jump is the only change that may leave
// a stretch of silence (while its state is walked).
//
// Not thread-safe: one thread calls everything (PlaybackThread runs it on a
// thread of its own); the queue is the only thing shared with the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "playback/tick_queue.h"
#include "playback/timeline.h"

namespace fx {

// Makes the length watch of a song version (null: the patterns' end).
using WatchMaker = std::function<std::unique_ptr<MixWatch>(const std::vector<uint8_t>&)>;

class Playback {
 public:
  // Snapshot spacing: one second of song (fewer once the timeline's memory
  // budget is reached).
  static constexpr int32_t kSpacing = 60;
  // What is kept queued ahead of the device (133 ms).
  static constexpr int kLeadTicks = 8;
  // The playing engine's state is kept every this many ticks (two of them),
  // so that a mute or a solo walks at most this far plus the queue before
  // it is heard.
  static constexpr int32_t kRecentEvery = 8;
  // A switch whose state cannot be walked in time keeps being tried; one
  // whose walk is slower than real time takes over where its walk stands
  // once this long has shown it.
  static constexpr double kSlowAfterMs = 1500.0;
  // The snapshots the playing version keeps once a version waiting to take
  // over has its own: it plays on only until the switch, and the two
  // timelines together then hold at most 128 MB rather than twice 96.
  static constexpr size_t kOutgoingBudget = size_t(32) << 20;

  explicit Playback(TickQueue& queue, WatchMaker watch = {});
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Whether an engine can hold the stream (false with *error saying why).
  static bool loadable(const std::vector<uint8_t>& song, std::string* error);
  // Takes up a song at its start. False with *error when it cannot load.
  bool open(SongBytes song, std::string* error);

  // ---- Commands: they take effect as the steps go on ----
  // Jumps: the next piece starts at this song frame (clamped to the song).
  void seek_frame(int64_t frame);
  // Loop: from `begin` to `end` (song frames), when on.
  void set_loop(int64_t begin, int64_t end, bool on);
  // Plays the whole song again from its start once it has ended.
  void set_repeat(bool on) { repeat_ = on; }
  // Tracks silenced on top of the song's own mute and solo (bit k: track
  // k), heard from a tick boundary soon after.
  void set_silenced(uint32_t mask);
  // Starts taking up an edited song (the old one plays on meanwhile). False
  // with *error when it cannot load.
  bool reload(SongBytes song, std::string* error);
  // The threads of the walks of the song's timelines (from the next
  // version on).
  void set_walk_threads(int n) { walk_threads_ = n; }
  void set_paused(bool p) { queue_.set_paused(p); }

  // ---- Work ----
  // Does one step: queues a piece, or moves a prepared state on by one
  // tick. False when there is nothing to do until the device plays on or a
  // command comes.
  bool step();
  // Steps until there is nothing to do (or `limit` steps). For tests and
  // tools that drain the queue themselves.
  void run_until_idle(int limit = 1 << 20);
  // Asks every timeline's walk to end (without waiting), before the end.
  void stop_walks();

  struct Status {
    int32_t version = 0;          // of the song playing
    uint32_t silenced = 0;        // the tracks it silences
    SongBytes song;               // its stream
    std::shared_ptr<const SongFacts> facts;
    bool switching = false;       // another version or mute waits to take over
    int32_t pending_version = 0;  // the version taken up (when an edit waits)
    int64_t pending_walked = 0;   // how far its states are walked (frames)
    // The version playing synthesises this many times slower than real
    // time (0 while it keeps up).
    double slowness = 0.0;
    // Same for a version waiting to take over.
    double pending_slowness = 0.0;
    bool jumping = false;         // a jump's state is being walked
    // Switches handed to the device so far, and the device frame the last
    // one was put in at (it is heard from the first piece the device had
    // not begun then).
    int32_t switches = 0;
    uint64_t switched_at = 0;
    bool ended = false;           // at the song's end, nothing more queued
    int64_t position = 0;         // the frame the next queued piece starts at
    int64_t length = 0;           // the song's length in frames
    bool length_known = false;
    int64_t loop_begin = 0, loop_end = 0;
    bool loop_on = false;
  };
  Status status() const;

  // For the tests and the memory figures.
  int32_t version() const;
  int64_t position_frame() const { return int64_t(next_tick_) * kFrames + next_begin_; }
  bool switching() const { return pending_ != nullptr; }
  const Timeline& timeline() const;
  // Bytes held in snapshots by every timeline alive.
  size_t snapshot_bytes() const;

 private:
  struct Take;
  struct Walker;
  struct Batch {  // a piece rendered again for a switch
    TickQueue::Piece piece;
    std::vector<int16_t> frames;
    std::vector<float> levels;
  };

  std::shared_ptr<Take> make_take(SongBytes song, uint32_t silenced, int32_t version,
                                  std::shared_ptr<Timeline> timeline, const Take* older);
  void drop_take(std::shared_ptr<Take>& take);
  void adopt(std::shared_ptr<Take> take);
  void begin_pending(std::shared_ptr<Take> take);
  void jump(int64_t frame, std::shared_ptr<Take> take);

  bool produce();
  bool wrap(int64_t to);
  const int16_t* render(Walker& w, int32_t tick);
  TickQueue::Piece piece_of(Walker& w, const Take& take, int32_t tick, int begin);
  void advance_past(const TickQueue::Piece& p);
  int bring(Walker& w, const Take& take, int32_t tick);
  void put(Walker& w, const Take& take, int32_t tick);

  bool step_jump();
  bool step_switch();
  bool plan_switch();
  void render_again(const TickQueue::Piece& queued);
  void hand_over();
  void switched(uint64_t device_frame);
  bool step_loop_start();
  void note_pace(double walk_ms);
  double pending_rate() const;
  void keep_recent();

  TickQueue& queue_;
  WatchMaker watch_maker_;
  int walk_threads_ = Timeline::default_walk_threads();
  uint32_t silenced_ = 0;  // what the keys ask for
  int32_t versions_ = 0;
  uint64_t take_ids_ = 0;

  std::shared_ptr<Take> current_, pending_;
  std::unique_ptr<Walker> main_, spare_;
  // Stops and frees the timelines no take needs any more, on a thread of
  // its own: a worker's last tick and a hundred megabytes of snapshots are
  // not the playing thread's to wait for.
  class Reaper;
  std::unique_ptr<Reaper> reaper_;
  // The playing version's timeline is down to kOutgoingBudget.
  bool outgoing_trimmed_ = false;

  int32_t next_tick_ = 0;  // the tick the next piece comes from
  int next_begin_ = 0;     // and its first frame
  bool ended_ = false;
  bool loop_on_ = false;
  bool repeat_ = false;
  int64_t loop_begin_ = 0, loop_end_ = 0;

  // A jump being prepared on the spare engine (-1: none), into this take
  // (null: the waiting edit if its states reach there, else what plays).
  int64_t jump_to_ = -1;
  std::shared_ptr<Take> jump_take_;

  // The switch being prepared: the spare renders again the queued pieces
  // from serial switch_from_ on; the batch holds those rendered so far.
  bool switch_ready_ = false;  // the spare stands at the first one's tick
  uint64_t switch_from_ = 0;
  std::vector<Batch> batch_;
  std::chrono::steady_clock::time_point pending_since_, switch_since_;
  int32_t pending_walked_at_start_ = 0;
  double pending_slowness_ = 0.0;

  // The state before the loop's first tick, for a wrap without a walk.
  struct LoopStart {
    uint64_t take = 0;
    int32_t tick = -1;
    std::shared_ptr<const EngineSnapshot> state;
  } loop_start_;

  // The playing engine's latest states, for a mute's walk (a take whose
  // timeline is this one's shares them).
  struct Recent {
    std::weak_ptr<const Timeline> timeline;  // weak: a timeline gone matches none
    int32_t tick = -1;
    std::shared_ptr<const EngineSnapshot> state;
  } recent_[2];
  int32_t switches_ = 0;
  uint64_t switched_at_ = 0;

  double walk_ms_mean_ = 0.0;  // the playing engine's walk of one tick (thread time)
  int walks_timed_ = 0;
};

}  // namespace fx
