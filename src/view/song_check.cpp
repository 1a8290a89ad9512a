#include "view/song_check.h"

#include "songfile/song_file.h"

namespace fx {

SongCheck::SongCheck() : worker_([this] { run(); }) {}

SongCheck::~SongCheck() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void SongCheck::start(int32_t version, std::vector<uint8_t> file, std::string name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = version;
    file_ = std::move(file);
    name_ = std::move(name);
    asked_ = true;
  }
  wake_.notify_all();
}

bool SongCheck::take(int32_t* version, std::vector<std::string>* warnings) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!done_) return false;
  done_ = false;
  *version = done_version_;
  *warnings = std::move(warnings_);
  return true;
}

bool SongCheck::busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return checking_ || asked_;
}

void SongCheck::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || asked_; });
    if (stop_) return;
    asked_ = false;
    const int32_t version = version_;
    const std::vector<uint8_t> file = std::move(file_);
    const std::string name = name_;
    checking_ = true;
    lock.unlock();
    std::vector<std::string> found = check_warnings(file, name);
    lock.lock();
    checking_ = false;
    done_ = true;
    done_version_ = version;
    warnings_ = std::move(found);
  }
}

}  // namespace fx
