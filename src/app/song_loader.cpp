#include "app/song_loader.h"

#include "songfile/files.h"

namespace fx {

SongLoader::~SongLoader() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

SongLoader::Result SongLoader::load(const std::string& path) {
  Result r;
  std::vector<uint8_t> bytes;
  if (!read_regular_file(path, &bytes, &r.error)) return r;
  r.ok = song_from_bytes(std::move(bytes), song_display_name(path), &r.file, &r.error);
  return r;
}

void SongLoader::request(const std::string& path) {
  if (!threaded_) {
    Result r = load(path);
    std::lock_guard lock(mutex_);
    result_ = std::move(r);
    has_result_ = true;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    wanted_ = path;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

bool SongLoader::take(Result* out) {
  std::lock_guard lock(mutex_);
  if (!has_result_) return false;
  *out = std::move(result_);
  result_ = Result{};
  has_result_ = false;
  return true;
}

bool SongLoader::busy() const {
  std::lock_guard lock(mutex_);
  return loading_;
}

void SongLoader::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !wanted_.empty(); });
    if (stop_) return;
    const std::string path = std::move(wanted_);
    wanted_.clear();
    loading_ = true;
    lock.unlock();
    Result r = load(path);
    lock.lock();
    loading_ = false;
    result_ = std::move(r);
    has_result_ = true;
  }
}

}  // namespace fx
