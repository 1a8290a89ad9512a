// A Playback on a thread of its own, so that nothing the player's main loop
// does waits on a walk: commands are queued and applied between steps, and
// the status is published after each. Without start(), pump() runs the
// commands and the steps in the caller (a scripted test).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "playback/playback.h"

namespace fx {

class PlaybackThread {
 public:
  explicit PlaybackThread(TickQueue& queue, WatchMaker watch = {});
  ~PlaybackThread();
  PlaybackThread(const PlaybackThread&) = delete;
  PlaybackThread& operator=(const PlaybackThread&) = delete;

  // Before start(). False with *error when the song cannot load.
  bool open(SongBytes song, std::string* error);
  void set_walk_threads(int n);
  void start();
  // Asks the thread to end (within one step, a tick's walk at most) and
  // the timelines' walks with it, without waiting.
  void request_stop();
  // The same, and waits for the thread.
  void stop();
  // Without a thread: applies the commands and steps until idle.
  void pump(int limit = 1 << 20);

  // ---- Commands (Playback's, queued) ----
  void seek_frame(int64_t frame);
  void set_loop(int64_t begin, int64_t end, bool on);
  void set_repeat(bool on);
  void set_silenced(uint32_t mask);
  void set_paused(bool paused);
  // The bytes must be loadable (Playback::loadable).
  void reload(SongBytes song);

  // As of the last step.
  Playback::Status status() const;
  size_t snapshot_bytes() const;

 private:
  void post(std::function<void(Playback&)> command);
  void apply_commands();
  void run();

  Playback playback_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::function<void(Playback&)>> commands_;
  Playback::Status status_;
  size_t snapshot_bytes_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace fx
