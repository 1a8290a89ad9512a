#include "common/output_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fx {

namespace {

namespace fs = std::filesystem;

// The folders from the outermost to path itself ("a", "a/b", "a/b/c").
std::vector<std::string> chain_of(const std::string& path) {
  std::vector<std::string> out;
  fs::path so_far;
  for (const fs::path& part : fs::path(path)) {
    if (part.empty()) continue;
    so_far /= part;
    out.push_back(so_far.string());
  }
  return out;
}

}  // namespace

bool OutputSet::add(const std::string& path, std::span<const uint8_t> bytes,
                    std::string* error) {
  auto f = std::make_unique<OutputFile>();
  if (!f->open(path, error) || !f->write(bytes, error)) {
    f->abort();
    abort();
    return false;
  }
  // In place, the bytes are where they go once the descriptor is closed.
  if (f->in_place() && !f->commit(error)) {
    abort();
    return false;
  }
  if (!f->in_place()) files_.push_back(std::move(f));
  return true;
}

bool OutputSet::commit(std::string* error) {
  for (auto& f : files_)
    if (!f->commit(error)) {
      abort();
      return false;
    }
  files_.clear();
  made_.clear();
  return true;
}

void OutputSet::abort() {
  for (auto& f : files_) f->abort();
  files_.clear();
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
  made_.clear();
}

bool OutputSet::make_folder(const std::string& path, std::string* error) {
  for (const std::string& dir : chain_of(path)) {
    if (::mkdir(dir.c_str(), 0777) == 0) {
      made_.push_back(dir);
      continue;
    }
    struct stat st;
    if (errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (errno == EEXIST) errno = ENOTDIR;
    *error = dir + ": cannot make the folder: " + std::strerror(errno);
    abort();
    return false;
  }
  return true;
}

bool check_folder_path(const std::string& path, std::string* error) {
  std::string deepest = ".";
  if (!path.empty() && path[0] == '/') deepest = "/";
  for (const std::string& dir : chain_of(path)) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
      if (errno == ENOENT) break;
      *error = dir + ": cannot make the folder: " + std::strerror(errno);
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      *error = dir + ": cannot make the folder: " + std::strerror(ENOTDIR);
      return false;
    }
    deepest = dir;
  }
  if (::access(deepest.c_str(), W_OK | X_OK) != 0) {
    *error = path + ": cannot write there: " + deepest + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace fx
