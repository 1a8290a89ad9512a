// The files one run of a tool writes, as one: each goes to a temporary name
// beside its target while it is written, and commit() renames them all into
// place at the end. A failure (or a signal, see remove_temporaries_on_signals)
// before that removes every temporary, and the targets keep what they held.
// An output that is written in place (standard output, a FIFO, a device)
// cannot wait: it is written when added.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "songfile/files.h"

namespace fx {

class OutputSet {
 public:
  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  ~OutputSet() { abort(); }

  // Writes bytes as the next file of the set. False with *error (the set is
  // then aborted).
  bool add(const std::string& path, std::span<const uint8_t> bytes, std::string* error);
  // Renames every file into place, in the order they were added.
  bool commit(std::string* error);
  // Removes the temporaries; the folders made for the set (make_folder) go
  // too when they are still empty.
  void abort();

  // Makes the folder chain path for files of the set (like mkdir -p),
  // remembering what it made. False with *error naming the folder.
  bool make_folder(const std::string& path, std::string* error);

 private:
  std::vector<std::unique_ptr<OutputFile>> files_;
  std::vector<std::string> made_;  // folders made, outermost first
};

// Checks, before any work, that make_folder(path) can succeed: every part
// that exists is a folder, and the deepest one that exists is writable.
// Creates nothing.
bool check_folder_path(const std::string& path, std::string* error);

}  // namespace fx
