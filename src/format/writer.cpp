#include "format/writer.h"

#include <algorithm>

namespace fx {

size_t StreamWriter::add(uint8_t opcode) {
  const size_t at = bytes_.size();
  const uint32_t len = kind_record_length(opcode);
  bytes_.resize(at + (len ? len : 1), 0);
  bytes_[at] = opcode;
  return at;
}

StreamWriter& StreamWriter::set_text(size_t record, uint32_t offset, uint32_t size,
                                     std::string_view text) {
  uint8_t* p = bytes_.data() + record + offset;
  std::fill(p, p + size, 0);
  std::copy_n(text.data(), std::min<size_t>(text.size(), size), p);
  return *this;
}

size_t StreamWriter::tempo(int16_t bpm) {
  size_t r = add(kTempo);
  set<int16_t>(r, tempo_rec::tempo, bpm);
  return r;
}

size_t StreamWriter::track(std::string_view name, uint8_t volume, int8_t pan, uint8_t mute,
                           uint8_t solo) {
  size_t r = add(kTrack);
  set_text(r, track_rec::name, track_rec::name_size, name);
  set<uint8_t>(r, track_rec::volume, volume);
  set<int8_t>(r, track_rec::pan, pan);
  set<uint8_t>(r, track_rec::mute, mute);
  set<uint8_t>(r, track_rec::solo, solo);
  return r;
}

size_t StreamWriter::pattern(int32_t start_frame, int16_t rows, int16_t repeats,
                             int8_t rows_per_beat, int8_t swing) {
  size_t r = add(kPattern);
  set<int32_t>(r, pattern_rec::start_frame, start_frame);
  set<int16_t>(r, pattern_rec::rows, rows);
  set<int16_t>(r, pattern_rec::repeats, repeats);
  set<int8_t>(r, pattern_rec::rows_per_beat, rows_per_beat);
  set<int8_t>(r, pattern_rec::swing, swing);
  return r;
}

size_t StreamWriter::row(uint8_t note, uint8_t legato, uint8_t gate_cut, uint8_t channel,
                         uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4) {
  size_t r = add(kRow);
  uint8_t* p = at(r);
  p[row_rec::note] = note;
  p[row_rec::legato] = legato;
  p[row_rec::gate_cut] = gate_cut;
  p[row_rec::channel] = channel;
  p[row_rec::param1 + 0] = p1;
  p[row_rec::param1 + 1] = p2;
  p[row_rec::param1 + 2] = p3;
  p[row_rec::param1 + 3] = p4;
  return r;
}

size_t StreamWriter::envelope(uint8_t target, int32_t time, int16_t value, uint8_t read_op,
                              uint8_t merge_op) {
  size_t r = add(kEnvelope);
  set<int32_t>(r, envelope_rec::time, time);
  set<int16_t>(r, envelope_rec::value, value);
  set<uint8_t>(r, envelope_rec::target, target);
  set<uint8_t>(r, envelope_rec::read_op, read_op);
  set<uint8_t>(r, envelope_rec::merge_op, merge_op);
  return r;
}

size_t StreamWriter::point(int32_t time, int16_t value) {
  size_t r = add(kPoint);
  set<int32_t>(r, point_rec::time, time);
  set<int16_t>(r, point_rec::value, value);
  return r;
}

size_t StreamWriter::modulation(uint8_t source_type, uint8_t source_index, uint8_t target,
                                uint8_t read_op, int16_t amount, int16_t offset) {
  size_t r = add(kModulation);
  uint8_t* p = at(r);
  p[modulation_rec::source_type] = source_type;
  p[modulation_rec::source_index] = source_index;
  p[modulation_rec::target] = target;
  p[modulation_rec::read_op] = read_op;
  set<int16_t>(r, modulation_rec::amount, amount);
  set<int16_t>(r, modulation_rec::offset, offset);
  return r;
}

size_t StreamWriter::mixer(int8_t master_gain) {
  size_t r = add(kMixer);
  set<int8_t>(r, mixer_rec::master_gain, master_gain);
  return r;
}

}  // namespace fx
