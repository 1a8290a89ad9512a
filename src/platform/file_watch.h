// Watches one song file for changes with inotify. The watch is on the file's
// directory, so that an editor that writes a temporary file and renames it
// over the song, or deletes and re-creates it, is seen like one that writes
// in place. When the song is a symlink, the folder of the file it points to
// is watched too (saves go there), and the link is followed again when it
// changes. A burst of events counts as one change once the file has been
// quiet for a moment.
#pragma once

#include <string>

namespace fx {

class FileWatch {
 public:
  enum class Event { none, changed, removed };

  FileWatch() = default;
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // False (with *error) when the directory cannot be watched.
  bool open(const std::string& path, std::string* error);
  // Non-blocking. `changed` once a change has been quiet for quiet_ms;
  // `removed` once when the file is gone (it may come back: `changed` then).
  Event poll(double now_ms, double quiet_ms = 80.0);

 private:
  struct Watched {
    int wd = -1;
    std::string dir, name;
  };
  bool watch(const std::string& path, Watched* w);
  // Watches where the symlink now points (nothing when it is no link).
  void follow_target();

  int fd_ = -1;
  std::string path_;
  Watched link_, target_;
  bool pending_ = false;
  bool gone_ = false;
  double last_ = 0.0;
};

}  // namespace fx
