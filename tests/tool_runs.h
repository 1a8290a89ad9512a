// Running the built tools from a test: a shell command line in a scratch
// folder, with its exit status, standard output and standard error.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "songfile/files.h"
#include "temp_dir.h"

namespace fx::tool_runs {

struct Outcome {
  int rc;  // the exit status, -1 when a signal ended it
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::vector<uint8_t> b;
  std::string err;
  if (!read_file(path, &b, &err)) return "";
  return std::string(b.begin(), b.end());
}

// Runs a shell command line with stdout and stderr caught apart.
inline Outcome sh(const TempDir& dir, const std::string& cmd) {
  const std::string out = dir.file(".out"), err = dir.file(".err");
  const int rc = std::system(("(" + cmd + ") >" + out + " 2>" + err + " </dev/null").c_str());
  Outcome r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

inline std::string tool(const char* name) { return std::string(FX_BINARY_DIR) + "/" + name; }

// The samples of a WAV file that fx-render wrote (its header is 44 bytes).
inline std::vector<int16_t> wav_samples(const std::string& path) {
  const std::string b = slurp(path);
  EXPECT_GE(b.size(), 44u) << path;
  if (b.size() < 44) return {};
  std::vector<int16_t> s((b.size() - 44) / 2);
  std::memcpy(s.data(), b.data() + 44, s.size() * 2);
  return s;
}

}  // namespace fx::tool_runs
