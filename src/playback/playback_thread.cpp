#include "playback/playback_thread.h"

#include <chrono>

namespace fx {

namespace {
// How long an idle thread sleeps before it looks at the queue again: a
// small part of what the queue holds (133 ms).
constexpr auto kIdleWait = std::chrono::milliseconds(3);
}  // namespace

PlaybackThread::PlaybackThread(TickQueue& queue, WatchMaker watch)
    : playback_(queue, std::move(watch)) {}

PlaybackThread::~PlaybackThread() { stop(); }

bool PlaybackThread::open(SongBytes song, std::string* error) {
  apply_commands();  // what was set before
  if (!playback_.open(std::move(song), error)) return false;
  status_ = playback_.status();
  return true;
}

void PlaybackThread::set_walk_threads(int n) {
  post([n](Playback& p) { p.set_walk_threads(n); });
}

void PlaybackThread::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void PlaybackThread::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void PlaybackThread::stop() {
  request_stop();
  if (thread_.joinable()) thread_.join();
  playback_.stop_walks();
}

void PlaybackThread::post(std::function<void(Playback&)> command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  wake_.notify_all();
}

void PlaybackThread::apply_commands() {
  std::vector<std::function<void(Playback&)>> now;
  {
    std::lock_guard lock(mutex_);
    now.swap(commands_);
  }
  for (auto& c : now) c(playback_);
}

void PlaybackThread::pump(int limit) {
  apply_commands();
  playback_.run_until_idle(limit);
  std::lock_guard lock(mutex_);
  status_ = playback_.status();
  snapshot_bytes_ = playback_.snapshot_bytes();
}

void PlaybackThread::run() {
  int steps = 0;
  for (;;) {
    apply_commands();
    const bool worked = playback_.step();
    Playback::Status s = playback_.status();
    // The snapshots' size takes the timelines' locks: now and then.
    const bool count = ++steps % 64 == 0 || !worked;
    const size_t bytes = count ? playback_.snapshot_bytes() : 0;
    std::unique_lock lock(mutex_);
    status_ = std::move(s);
    if (count) snapshot_bytes_ = bytes;
    if (!stop_ && !worked && commands_.empty()) wake_.wait_for(lock, kIdleWait);
    if (stop_) break;
  }
  playback_.stop_walks();
}

void PlaybackThread::seek_frame(int64_t frame) {
  post([frame](Playback& p) { p.seek_frame(frame); });
}
void PlaybackThread::set_loop(int64_t begin, int64_t end, bool on) {
  post([=](Playback& p) { p.set_loop(begin, end, on); });
}
void PlaybackThread::set_repeat(bool on) {
  post([on](Playback& p) { p.set_repeat(on); });
}
void PlaybackThread::set_silenced(uint32_t mask) {
  post([mask](Playback& p) { p.set_silenced(mask); });
}
void PlaybackThread::set_paused(bool paused) {
  post([paused](Playback& p) { p.set_paused(paused); });
}
void PlaybackThread::reload(SongBytes song) {
  post([song = std::move(song)](Playback& p) {
    std::string error;
    p.reload(song, &error);  // checked by the caller
  });
}

Playback::Status PlaybackThread::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

size_t PlaybackThread::snapshot_bytes() const {
  std::lock_guard lock(mutex_);
  return snapshot_bytes_;
}

}  // namespace fx
