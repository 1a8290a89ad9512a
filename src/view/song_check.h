// The song tools' warnings for the version that plays, as `fx-song check`
// gives them, found on a thread of their own: the clipping check renders the
// whole song (about a second for a long one), which the player does not wait
// for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fx {

class SongCheck {
 public:
  SongCheck();
  ~SongCheck();
  SongCheck(const SongCheck&) = delete;
  SongCheck& operator=(const SongCheck&) = delete;

  // Checks a version's bytes as read (a newer request replaces one that has
  // not started).
  void start(int32_t version, std::vector<uint8_t> file, std::string name);
  // True once for each check done, with its version and warnings.
  bool take(int32_t* version, std::vector<std::string>* warnings);
  // A check is under way: ending now would wait for it (the render of a
  // long, heavy song takes minutes).
  bool busy();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false, asked_ = false, done_ = false, checking_ = false;
  int32_t version_ = 0, done_version_ = 0;
  std::vector<uint8_t> file_;
  std::string name_;
  std::vector<std::string> warnings_;
  std::thread worker_;
};

}  // namespace fx
