#include "format/edit_reach.h"

#include <algorithm>
#include <cstring>

#include "format/records.h"

namespace fx {

namespace {

struct Record {
  size_t offset;
  uint8_t opcode;
  uint32_t length;
};

// The record chain as a walk meets it, up to the end marker or terminator.
std::vector<Record> walked_records(std::span<const uint8_t> s) {
  std::vector<Record> out;
  size_t pos = 0;
  while (pos < s.size()) {
    const uint8_t op = s[pos];
    const uint32_t len = kind_record_length(op);
    if (op == kTerminator || len == 0) break;
    out.push_back({pos, op, len});
    if (op == kEndMarker) break;
    pos += len;
  }
  return out;
}

int32_t floor_tick(int64_t frame) {
  if (frame < 0) return 0;
  return int32_t(frame / kFrames);
}

bool differs(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t from, size_t n) {
  from = std::min(from, a.size());
  n = std::min(n, a.size() - from);
  return std::memcmp(a.data() + from, b.data() + from, n) != 0;
}

// A device or a record that drives one: either, after the mixer, works on
// the master's sound.
constexpr bool in_device_chain(uint8_t op) { return is_device(op) || kind_has(op, kDeviceChild); }

}  // namespace

bool mix_carried_on(std::span<const uint8_t> stream) {
  bool after_mixer = false;
  for (const Record& r : walked_records(stream)) {
    const uint8_t* p = stream.data() + r.offset;
    if (r.opcode == kModulation && p[modulation_rec::source_type] == 0 &&
        p[modulation_rec::source_index] >= 31)
      return true;
    if (r.opcode == kMixer) after_mixer = true;
    else if (after_mixer && in_device_chain(r.opcode)) return true;
  }
  return false;
}

EditReach edit_reach(std::span<const uint8_t> before, std::span<const uint8_t> after) {
  EditReach reach;
  if (before.size() != after.size()) return reach;
  const std::vector<Record> chain = walked_records(after);
  {
    const std::vector<Record> old_chain = walked_records(before);
    if (old_chain.size() != chain.size()) return reach;
    for (size_t i = 0; i < chain.size(); ++i)
      if (old_chain[i].opcode != chain[i].opcode) return reach;
  }
  reach.same_layout = true;
  if (std::memcmp(before.data(), after.data(), after.size()) == 0) {
    reach.first_tick = kEditReachesNothing;
    return reach;
  }

  // What the rules need to know about the whole song, in both versions.
  bool zero_tempo = false;
  const bool mix_carried = mix_carried_on(before) || mix_carried_on(after);
  for (const Record& r : chain)
    for (auto s : {before, after})
      if (r.opcode == kTempo && load<int16_t>(s.data() + r.offset + tempo_rec::tempo) == 0)
        zero_tempo = true;

  int32_t first = kEditReachesNothing;
  for (size_t i = 0; i < chain.size() && first > 0; ++i) {
    const Record& r = chain[i];
    if (!differs(before, after, r.offset, r.length)) continue;
    // The next-note search of a pattern reads the note byte of the r-th
    // record after it, whatever that record is.
    if (differs(before, after, r.offset + row_rec::note, 1)) {
      for (size_t j = i; j-- > 0;) {
        if (chain[j].opcode != kPattern) continue;
        const size_t distance = i - j;
        for (auto s : {before, after}) {
          const uint8_t* q = s.data() + chain[j].offset;
          if (distance <= size_t(std::max<int16_t>(load<int16_t>(q + pattern_rec::rows), 0)))
            first = std::min(first, floor_tick(load<int32_t>(q + pattern_rec::start_frame)));
        }
      }
    }
    switch (r.opcode) {
      case kHeader: case kKind14: case kKind19:
        break;  // never read
      case kRow: {
        // Read by the pattern whose rows it is part of.
        size_t j = i;
        while (j > 0 && chain[j - 1].opcode == kRow) --j;
        if (j == 0 || chain[j - 1].opcode != kPattern) break;  // a stray row is never read
        i = j - 1;  // judge it as a change of that pattern
        [[fallthrough]];
      }
      case kPattern: {
        const Record& pat = chain[i];
        for (auto s : {before, after}) {
          const uint8_t* q = s.data() + pat.offset;
          const int32_t start = load<int32_t>(q + pattern_rec::start_frame);
          if (zero_tempo || q[pattern_rec::rows_per_beat] == 0 ||
              load<int16_t>(q + pattern_rec::rows) == 0 || start < 0) {
            first = 0;
          } else {
            first = std::min(first, floor_tick(start));
          }
        }
        // The rows after it are judged with it.
        while (i + 1 < chain.size() && chain[i + 1].opcode == kRow) ++i;
        break;
      }
      case kTrack: {
        // The name is the author's; the rest sets the mix of the tick.
        const bool name_only =
            !differs(before, after, r.offset + track_rec::volume, r.length - track_rec::volume);
        if (!name_only && mix_carried) first = 0;
        break;
      }
      case kMixer:
        if (mix_carried) first = 0;
        break;
      default:
        first = 0;
        break;
    }
  }
  reach.first_tick = first;
  return reach;
}

BytePatch BytePatch::between(std::span<const uint8_t> before, std::span<const uint8_t> after) {
  BytePatch p;
  const size_t n = std::min(before.size(), after.size());
  size_t i = 0;
  while (i < n) {
    if (before[i] == after[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && before[j] != after[j]) ++j;
    p.runs.push_back({uint32_t(i), uint32_t(j - i)});
    p.bytes.insert(p.bytes.end(), after.begin() + long(i), after.begin() + long(j));
    i = j;
  }
  return p;
}

void BytePatch::apply(uint8_t* stream) const {
  size_t from = 0;
  for (const Run& r : runs) {
    std::memcpy(stream + r.offset, bytes.data() + from, r.length);
    from += r.length;
  }
}

}  // namespace fx
