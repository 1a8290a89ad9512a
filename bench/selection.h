// Which parts of a long-check tool to run: the names given on the command
// line, or all of them when none is given.
#pragma once

#include <cstring>

inline bool selected(int argc, char** argv, const char* name) {
  if (argc < 2) return true;
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], name)) return true;
  return false;
}
