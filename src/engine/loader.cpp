#include <cstring>

#include "engine/engine.h"

namespace fx {

bool load_stream(Engine& e, std::span<const uint8_t> bytes, std::string* error) {
  if (bytes.size() >= kStreamSize) {
    if (error)
      *error = "song is " + std::to_string(bytes.size()) +
               " bytes; a project stream must be shorter than " +
               std::to_string(kStreamSize) + " bytes";
    return false;
  }
  e.stream.allocate(kStreamSize + kLargestRecord);
  if (!bytes.empty()) std::memcpy(e.stream.data, bytes.data(), bytes.size());
  e.stream_length = bytes.size();
  e.cursor = 0;
  e.resume_point = 0;
  return true;
}

}  // namespace fx
