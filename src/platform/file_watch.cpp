#include "platform/file_watch.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fx {

namespace {

constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                           IN_MOVED_FROM | IN_ATTRIB;

void split(const std::string& path, std::string* dir, std::string* name) {
  const size_t slash = path.rfind('/');
  *dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

bool FileWatch::watch(const std::string& path, Watched* w) {
  split(path, &w->dir, &w->name);
  w->wd = inotify_add_watch(fd_, w->dir.c_str(), kMask);
  return w->wd >= 0;
}

bool FileWatch::open(const std::string& path, std::string* error) {
  path_ = path;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    *error = std::string("cannot watch for changes: ") + std::strerror(errno);
    return false;
  }
  if (!watch(path, &link_)) {
    *error = "cannot watch " + link_.dir + " for changes: " + std::strerror(errno);
    close(fd_);
    fd_ = -1;
    return false;
  }
  follow_target();
  return true;
}

void FileWatch::follow_target() {
  struct stat st;
  char resolved[PATH_MAX];
  if (lstat(path_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
      !realpath(path_.c_str(), resolved))
    return;  // no link (or a dangling one): the link's folder is all there is
  Watched t;
  if (!watch(resolved, &t)) return;
  if (target_.wd >= 0 && target_.wd != t.wd && target_.wd != link_.wd)
    inotify_rm_watch(fd_, target_.wd);
  target_ = t;
}

FileWatch::Event FileWatch::poll(double now_ms, double quiet_ms) {
  if (fd_ < 0) return Event::none;
  alignas(inotify_event) char buf[8192];
  bool link_changed = false;
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + i);
      if (ev->len > 0) {
        const bool on_link = ev->wd == link_.wd && link_.name == ev->name;
        const bool on_target = ev->wd == target_.wd && target_.name == ev->name;
        if (on_link || on_target) {
          pending_ = true;
          last_ = now_ms;
        }
        link_changed = link_changed || on_link;
      }
      i += ssize_t(sizeof(inotify_event) + ev->len);
    }
  }
  if (link_changed) follow_target();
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
