// A fresh folder under /tmp for one test, removed with everything in it when
// the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "songfile/files.h"

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/fx-test-XXXXXX";
    const char* made = mkdtemp(tmpl);
    EXPECT_NE(made, nullptr) << "cannot make a folder under /tmp";
    if (made) path = made;
  }
  ~TempDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path / name).string(); }
  // Writes a file into the folder; returns its path.
  std::string put(const std::string& name, std::string_view text) const {
    return put(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::string err;
    const std::string p = file(name);
    EXPECT_TRUE(fx::write_file_atomic(p, bytes, &err)) << err;
    return p;
  }
  size_t entries() const {
    return size_t(std::distance(std::filesystem::directory_iterator(path),
                                std::filesystem::directory_iterator()));
  }
};
