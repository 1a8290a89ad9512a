#include "platform/file_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fx {

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

bool FileWatch::open(const std::string& path, std::string* error) {
  path_ = path;
  const size_t slash = path.rfind('/');
  dir_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    *error = std::string("cannot watch for changes: ") + std::strerror(errno);
    return false;
  }
  const uint32_t mask = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                        IN_MOVED_FROM | IN_ATTRIB;
  if (inotify_add_watch(fd_, dir_.c_str(), mask) < 0) {
    *error = "cannot watch " + dir_ + " for changes: " + std::strerror(errno);
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

FileWatch::Event FileWatch::poll(double now_ms, double quiet_ms) {
  if (fd_ < 0) return Event::none;
  alignas(inotify_event) char buf[8192];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + i);
      if (ev->len > 0 && name_ == ev->name) {
        pending_ = true;
        last_ = now_ms;
      }
      i += ssize_t(sizeof(inotify_event) + ev->len);
    }
  }
  if (!pending_ || now_ms - last_ < quiet_ms) return Event::none;
  pending_ = false;
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) {
    if (gone_) return Event::none;
    gone_ = true;
    return Event::removed;
  }
  gone_ = false;
  return Event::changed;
}

}  // namespace fx
