// Builds project streams from record values: a record of each kind starts
// zeroed at its full length, and fields are set by their named offsets.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "format/records.h"

namespace fx {

class StreamWriter {
 public:
  // Appends a zeroed record of the kind's full length (tail included) and
  // returns its offset in the stream.
  size_t add(uint8_t opcode);

  template <class T>
  StreamWriter& set(size_t record, uint32_t offset, T value) {
    store<T>(bytes_.data() + record + offset, value);
    return *this;
  }
  StreamWriter& set_text(size_t record, uint32_t offset, uint32_t size, std::string_view text);

  // Typed shorthands for the common kinds; each returns the record offset.
  size_t header() { return add(kHeader); }
  size_t start_marker() { return add(kStartMarker); }
  size_t end_marker() { return add(kEndMarker); }
  size_t tempo(int16_t bpm);
  size_t track(std::string_view name, uint8_t volume, int8_t pan, uint8_t mute = 0,
               uint8_t solo = 0);
  size_t pattern(int32_t start_frame, int16_t rows, int16_t repeats, int8_t rows_per_beat,
                 int8_t swing = 0);
  size_t row(uint8_t note, uint8_t legato = 0, uint8_t gate_cut = 0, uint8_t channel = 0,
             uint8_t p1 = 0, uint8_t p2 = 0, uint8_t p3 = 0, uint8_t p4 = 0);
  size_t envelope(uint8_t target, int32_t time, int16_t value, uint8_t read_op = 0,
                  uint8_t merge_op = 0);
  size_t point(int32_t time, int16_t value);
  size_t modulation(uint8_t source_type, uint8_t source_index, uint8_t target, uint8_t read_op,
                    int16_t amount, int16_t offset);
  size_t mixer(int8_t master_gain = 0);

  // Appends raw bytes (for fixtures that need a cut-off or foreign record).
  void raw(std::initializer_list<uint8_t> b) { bytes_.insert(bytes_.end(), b); }
  // Appends the terminating zero byte.
  void terminate() { bytes_.push_back(0); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  uint8_t* at(size_t record) { return bytes_.data() + record; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace fx
