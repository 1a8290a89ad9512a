// Reads and compiles the song file off the main loop: a save of any size,
// or a file replaced by something that is no regular file (a FIFO), never
// holds up the window or the sound.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "songfile/song_file.h"

namespace fx {

class SongLoader {
 public:
  struct Result {
    bool ok = false;
    SongFile file;      // when ok
    std::string error;  // the complete message, when not
  };

  // threaded false: request() loads at once, in the caller (scripted tests).
  explicit SongLoader(bool threaded = true) : threaded_(threaded) {}
  // Waits for a load in progress (see busy()).
  ~SongLoader();
  SongLoader(const SongLoader&) = delete;
  SongLoader& operator=(const SongLoader&) = delete;

  // Loads the file (a regular file only, read without waiting); a request
  // made while one loads is taken up after it, the latest only.
  void request(const std::string& path);
  // The result of a finished load, once.
  bool take(Result* out);
  // A load is under way: ending now would wait for it.
  bool busy() const;

  // One load, as the thread does it.
  static Result load(const std::string& path);

 private:
  void run();

  const bool threaded_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string wanted_;  // a request not taken up yet ("" : none)
  bool loading_ = false;
  bool has_result_ = false;
  Result result_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace fx
