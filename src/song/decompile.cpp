// Project stream -> .song text. Records are written in stream order; each
// goes into the structured form (tracks, patterns, devices, ...) where the
// compiler's nesting rules allow it and into a [[record]] otherwise, so that
// any byte sequence compiles back to itself.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "song/shortest_text.h"
#include "song/names.h"
#include "format/timing.h"
#include "song/roles.h"
#include "song/song.h"

namespace fx::song {

namespace {

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      const uint8_t d = uint8_t(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    if (cp < 0x20 || cp == 0x7f) return false;
    i += n;
  }
  return true;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A TOML float that reads back to exactly these bits, or nothing.
template <class F>
std::optional<std::string> real_text(F v) {
  if (!std::isfinite(v) || (v == 0 && std::signbit(v))) return std::nullopt;
  std::string s = shortest_text(v);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  // TOML wants a digit after the point and before an exponent ("1.0e5").
  if (auto e = s.find('e'); e != std::string::npos && s.find('.') == std::string::npos)
    s.insert(e, ".0");
  const F again = F(std::strtod(s.c_str(), nullptr));
  if (std::memcmp(&again, &v, sizeof v) != 0) return std::nullopt;
  return s;
}

struct Rec {
  size_t off;
  uint8_t op;
};

// Tracks written with the shorthands: the track's patterns right after it,
// then its chain of devices with their envelopes and modulation records.
// Several such tracks in a row that differ only in their rows are one chord
// track, each of them a voice.
struct Unit {
  std::vector<size_t> tracks;                 // the track record of each voice
  std::vector<std::vector<size_t>> patterns;  // per pattern, its record in each voice
  size_t chain_begin = 0, chain_end = 0;      // voice 0's devices
  size_t end = 0;                             // after the last voice's records
  std::vector<int> defs;                      // per pattern, its named pattern or -1
  int instrument = -1;
};

struct Named {
  std::string name;
  size_t unit, index;  // where it was first met: the unit and its pattern
  bool written = false;
};

class Decompiler {
 public:
  Decompiler(std::span<const uint8_t> b, const DecompileOptions& o) : b_(b), options_(o) {}
  std::string run();
  bool used_shorthands() const { return used_shorthands_; }

 private:
  const uint8_t* at(const Rec& r) const { return b_.data() + r.off; }
  const uint8_t* at(size_t i) const { return b_.data() + recs_[i].off; }
  size_t bytes_of(size_t i) const { return kind_record_length(recs_[i].op); }
  // Stages.
  void read_records();
  void write_preamble();
  void find_shorthands();
  void write_records();
  // Recognising the shorthands.
  std::optional<Unit> block(size_t i) const;
  void join_voices(std::vector<Unit>& blocks);
  bool voices_merge(const std::vector<Unit>& group) const;
  std::string pattern_key(const Unit& u, size_t p) const;
  // The bytes of records from..to-1.
  std::string_view between(size_t from, size_t to) const {
    const size_t a = from < recs_.size() ? recs_[from].off : stream_end_;
    const size_t b = to < recs_.size() ? recs_[to].off : stream_end_;
    return {reinterpret_cast<const char*>(b_.data() + a), b - a};
  }
  std::string unique_name(std::string base, std::vector<std::string>& taken, bool plain) const;
  // Writing.
  std::string value_text(const Rec& r, const FieldStyle& s, bool structured, uint8_t device);
  void fields(const Rec& r, const std::string& ind, bool structured, uint8_t device,
              std::span<const std::string_view> skip);
  void tail(const Rec& r, const std::string& ind);
  void generic(const Rec& r);
  void section(size_t i);
  void track_table(size_t i);
  size_t pattern(size_t i, const std::string& path, const std::string& ind);
  void rows_text(const std::vector<size_t>& voices, const std::string& ind, bool bars);
  void device_table(size_t i, const std::string& path, const std::string& ind);
  size_t envelope(size_t i, const std::string& path, const std::string& ind, uint8_t device);
  void modulation_table(size_t i, const std::string& path, const std::string& ind,
                        uint8_t device);
  size_t chain(size_t from, size_t to, const std::string& prefix, const std::string& ind);
  void write_unit(const Unit& u);
  void write_definitions(const Unit& u);
  void role(const Rec& r, const std::string& ind);
  void track_role(size_t i, size_t voices);

  std::span<const uint8_t> b_;
  DecompileOptions options_;
  std::vector<Rec> recs_;
  bool terminated_ = false;
  size_t stream_end_ = 0;
  std::string out_;
  bool have_tempo_ = false;
  int bpm_ = 0;
  int tracks_ = 0;
  std::vector<Unit> units_;
  std::vector<int> unit_at_;  // per record: the unit whose first track it is, or -1
  std::vector<Named> defs_, instruments_;
  bool used_shorthands_ = false;
};

std::string Decompiler::value_text(const Rec& r, const FieldStyle& s, bool structured,
                                   uint8_t device) {
  const FieldInfo& f = *s.field;
  const uint8_t* p = at(r) + f.offset;
  long long n = 0;
  switch (f.type) {
    case FieldType::u8: n = p[0]; break;
    case FieldType::s8: n = int8_t(p[0]); break;
    case FieldType::u16: n = load<uint16_t>(p); break;
    case FieldType::s16: n = load<int16_t>(p); break;
    case FieldType::s32: n = load<int32_t>(p); break;
    default: break;
  }
  switch (s.codec) {
    case Codec::integer: return std::to_string(n);
    case Codec::flag: return n == 0 ? "false" : n == 1 ? "true" : std::to_string(n);
    case Codec::choice:
      return n >= 0 && size_t(n) < s.names.size() ? quoted(s.names[size_t(n)]) : std::to_string(n);
    case Codec::slot: {
      const std::string_view name = structured ? slot_name(device, unsigned(n)) : "";
      return name.empty() ? std::to_string(n) : quoted(name);
    }
    case Codec::note: return quoted(note_name(uint8_t(n)));
    case Codec::position:
      if (r.op == kPattern && have_tempo_)
        if (auto t = position_text(int32_t(n), 4, bpm_)) return quoted(*t);
      return std::to_string(n);
    case Codec::length: {
      // Seconds, in the fewest decimals that give back the frame count.
      char b[64];
      for (int d = 0; d <= 6; ++d) {
        std::snprintf(b, sizeof b, "%.*f", d, double(n) / double(kSampleRate));
        if (std::llround(std::strtod(b, nullptr) * double(kSampleRate)) == n) return b;
      }
      std::snprintf(b, sizeof b, "%.17g", double(n) / double(kSampleRate));
      return b;
    }
    case Codec::text: {
      const std::string_view all(reinterpret_cast<const char*>(p), f.size);
      const size_t nul = all.find('\0');
      const std::string_view text = all.substr(0, nul);
      const bool clean = valid_utf8(text) && !looks_like_blob(text) &&
                         (nul == std::string_view::npos || all_zero(p + nul, f.size - nul));
      return clean ? quoted(text) : quoted(blob_text({p, f.size}));
    }
    case Codec::blob: return quoted(blob_text({p, f.size}));
    case Codec::real: {
      std::optional<std::string> t;
      if (f.type == FieldType::f32) t = real_text(load<float>(p));
      else t = real_text(load<double>(p));
      return t ? *t : quoted(blob_text({p, f.size}));
    }
  }
  return {};
}

void Decompiler::fields(const Rec& r, const std::string& ind, bool structured, uint8_t device,
                        std::span<const std::string_view> skip) {
  auto styles = styles_of(r.op);
  auto write = [&](const FieldStyle& s) {
    if (std::find(skip.begin(), skip.end(), s.key) != skip.end()) return;
    const bool zero = all_zero(at(r) + s.field->offset, s.field->size);
    if (zero && !(structured && (s.always || s.required))) return;
    out_ += ind + std::string(s.key) + " = " + value_text(r, s, structured, device) + "\n";
  };
  // Say what an envelope drives before how.
  if (r.op == kEnvelope)
    for (const FieldStyle& s : styles)
      if (s.key == "target") write(s);
  for (const FieldStyle& s : styles)
    if (!(r.op == kEnvelope && s.key == "target")) write(s);
}

void Decompiler::tail(const Rec& r, const std::string& ind) {
  const uint32_t len = kind_record_length(r.op);
  const uint8_t* t = at(r) + len - kRecordTail;
  if (!all_zero(t, kRecordTail)) out_ += ind + "tail = " + quoted(blob_text({t, kRecordTail})) + "\n";
}

void Decompiler::generic(const Rec& r) {
  out_ += "\n[[record]]\n";
  const std::string_view name = kind_name(r.op);
  out_ += "kind = " + (name.empty() ? std::to_string(r.op) : quoted(name)) + "\n";
  if (is_unassigned(r.op)) {
    const uint32_t n = kind_record_length(r.op) - 1;
    if (!all_zero(at(r) + 1, n)) out_ += "data = " + quoted(blob_text({at(r) + 1, n})) + "\n";
    return;
  }
  fields(r, "", false, 0, {});
  tail(r, "");
  if (r.op == kTempo) {
    have_tempo_ = true;
    bpm_ = load<int16_t>(at(r) + tempo_rec::tempo);
  }
}

// A comment line saying what the record does, where its bytes tell.
void Decompiler::role(const Rec& r, const std::string& ind) {
  const std::string text = record_role(r.op, at(r), have_tempo_ ? bpm_ : 0);
  if (!text.empty()) out_ += ind + "# " + text + "\n";
}

// The track's number, name, the bars it plays and its chain of devices.
void Decompiler::track_role(size_t i, size_t voices) {
  std::string name;
  for (uint32_t k = 0; k < track_rec::name_size && at(i)[track_rec::name + k]; ++k) {
    const char c = char(at(i)[track_rec::name + k]);
    name += (c >= 32 && c < 127) ? c : '?';
  }
  std::string bars, chain;
  for (size_t j = i + 1; j < recs_.size(); ++j) {
    const uint8_t op = recs_[j].op;
    if (op == kTrack || op == kMixer || find_kind(op) == nullptr || find_kind(op)->level < 3) break;
    if (op == kPattern && have_tempo_)
      if (auto b = pattern_bars(at(j), bpm_, 4)) bars += (bars.empty() ? "" : ", ") + *b;
    if (is_device(op)) chain += (chain.empty() ? "" : ", ") + std::string(kind_name(op));
  }
  const int first = ++tracks_;
  tracks_ += int(voices) - 1;
  out_ += "# track " + std::to_string(first) +
          (voices > 1 ? "-" + std::to_string(tracks_) : "") +
          (name.empty() ? "" : " \"" + name + "\"");
  if (voices > 1) out_ += ", a chord of " + std::to_string(voices) + " voices";
  if (!bars.empty()) out_ += "; plays " + bars;
  out_ += "\n";
  if (!chain.empty()) out_ += "# chain: " + chain + "\n";
}

// Stage 1: the records, stepped by their lengths up to the terminator.
void Decompiler::read_records() {
  size_t pos = 0;
  while (pos < b_.size()) {
    const uint8_t op = b_[pos];
    if (op == kTerminator) {
      terminated_ = true;
      ++pos;
      break;
    }
    const uint32_t len = kind_record_length(op);
    if (len == 0 || pos + len > b_.size()) break;
    recs_.push_back({pos, op});
    pos += len;
  }
  stream_end_ = pos;
}

// Stage 2: the [song] table, with what follows the records.
void Decompiler::write_preamble() {
  const std::span<const uint8_t> trailing = b_.subspan(stream_end_);
  out_ = "# Written by fx-song decompile; the format is described in songs/FORMAT.md.\n";
  out_ += "[song]\nformat = 1\n";
  if (!terminated_) out_ += "terminator = false\n";
  if (!trailing.empty()) out_ += "trailing = " + quoted(blob_text(trailing, false)) + "\n";
}

void Decompiler::section(size_t i) {
  const Rec& r = recs_[i];
  out_ += "\n[" + std::string(kind_name(r.op)) + "]\n";
  fields(r, "", true, 0, {});
  tail(r, "");
  if (r.op == kTempo) {
    have_tempo_ = true;
    bpm_ = load<int16_t>(at(r) + tempo_rec::tempo);
  }
}

void Decompiler::track_table(size_t i) {
  out_ += "[[track]]\n";
  fields(recs_[i], "", true, 0, {});
  tail(recs_[i], "");
}

// The rows of a pattern played by one voice or by a chord's voices (their
// pattern records, each followed by its rows): a row writes the notes of
// the voices up to the last that has one, then the columns they share.
void Decompiler::rows_text(const std::vector<size_t>& voices, const std::string& ind, bool bars) {
  const size_t first = voices[0];
  size_t n = 0;
  while (first + 1 + n < recs_.size() && recs_[first + 1 + n].op == kRow) ++n;
  if (n == 0) {
    out_ += ind + "rows = \"\"\n";
    return;
  }
  out_ += ind + "rows = '''\n" + ind + "# note " + std::string(5 * (voices.size() - 1), ' ') +
          "leg gate  ch   p1   p2   p3   p4\n";
  static constexpr uint32_t kOffsets[] = {row_rec::legato,     row_rec::gate_cut,
                                          row_rec::channel,    row_rec::param1,
                                          row_rec::param1 + 1, row_rec::param1 + 2,
                                          row_rec::param1 + 3};
  static constexpr int kWidths[] = {3, 4, 3, 4, 4, 4, 4};
  for (size_t k = 0; k < n; ++k) {
    size_t written = 1;
    for (size_t v = 0; v < voices.size(); ++v)
      if (!all_zero(at(voices[v] + 1 + k) + 1, kind_record_length(kRow) - 1)) written = v + 1;
    if (voices.size() > 1 && written == 1 && at(first + 1 + k)[row_rec::note] == 255) written = 2;
    std::string line = ind + "  ";
    for (size_t v = 0; v < written; ++v) {
      while (line.size() < ind.size() + 2 + 5 * v) line += ' ';
      line += note_name(at(voices[v] + 1 + k)[row_rec::note]);
    }
    const uint8_t* row = at(first + 1 + k);
    int last = -1;
    for (int c = 0; c < 7; ++c)
      if (row[kOffsets[c]]) last = c;
    const size_t notes_end = ind.size() + 1 + 5 * written;
    for (int c = 0; c <= last; ++c) {
      const uint8_t v = row[kOffsets[c]];
      std::string cell = v == 0 ? "." : (c == 0 && v == 1) ? "L" : std::to_string(v);
      while (line.size() < notes_end) line += ' ';
      line += ' ';
      line += std::string(size_t(std::max<int>(0, kWidths[c] - int(cell.size()))), ' ') + cell;
    }
    const uint8_t* t = row + kind_record_length(kRow) - kRecordTail;
    if (!all_zero(t, kRecordTail)) line += " tail:" + blob_text({t, kRecordTail}).substr(4);
    if (const int bar = bars && have_tempo_ ? bar_at_row(at(first), int(k), bpm_, 4) : 0) {
      while (line.size() < ind.size() + 40 + 5 * (voices.size() - 1)) line += ' ';
      line += "  # bar " + std::to_string(bar);
    }
    out_ += line + "\n";
  }
  out_ += ind + "'''\n";
}

size_t Decompiler::pattern(size_t i, const std::string& path, const std::string& ind) {
  const Rec& r = recs_[i];
  out_ += "\n";
  if (have_tempo_)
    if (auto bars = pattern_bars(at(r), bpm_, 4)) out_ += ind + "# " + *bars + "\n";
  out_ += ind + "[[" + path + ".pattern]]\n";
  size_t j = i + 1;
  while (j < recs_.size() && recs_[j].op == kRow) ++j;
  const size_t rows = j - i - 1;
  static constexpr std::string_view kSkip[] = {"row_count"};
  fields(r, ind, true, 0, kSkip);
  if (load<int16_t>(at(r) + pattern_rec::rows) != int64_t(rows))
    out_ += ind + "row_count = " + std::to_string(load<int16_t>(at(r) + pattern_rec::rows)) + "\n";
  tail(r, ind);
  rows_text({i}, ind, true);
  return j;
}

void Decompiler::device_table(size_t i, const std::string& path, const std::string& ind) {
  out_ += "\n";
  role(recs_[i], ind);
  out_ += ind + "[[" + path + "]]\n";
  fields(recs_[i], ind, true, 0, {});
  tail(recs_[i], ind);
}

size_t Decompiler::envelope(size_t i, const std::string& path, const std::string& ind,
                            uint8_t device) {
  const Rec& r = recs_[i];
  out_ += "\n";
  role(r, ind);
  out_ += ind + "[[" + path + ".envelope]]\n";
  static constexpr std::string_view kSkip[] = {"time", "value"};
  fields(r, ind, true, device, kSkip);
  tail(r, ind);
  size_t j = i + 1;
  while (j < recs_.size() && recs_[j].op == kPoint) ++j;
  std::vector<std::string> points;
  points.push_back("[" + std::to_string(load<int32_t>(at(r) + envelope_rec::time)) + ", " +
                   std::to_string(load<int16_t>(at(r) + envelope_rec::value)) + "]");
  for (size_t k = i + 1; k < j; ++k) {
    const uint8_t* p = at(recs_[k]);
    const std::string t = std::to_string(load<int32_t>(p + point_rec::time));
    const std::string v = std::to_string(load<int16_t>(p + point_rec::value));
    const uint8_t* tl = p + kind_record_length(kPoint) - kRecordTail;
    if (all_zero(tl, kRecordTail))
      points.push_back("[" + t + ", " + v + "]");
    else
      points.push_back("{ time = " + t + ", value = " + v + ", tail = " +
                       quoted(blob_text({tl, kRecordTail})) + " }");
  }
  if (points.size() <= 8) {
    out_ += ind + "points = [";
    for (size_t k = 0; k < points.size(); ++k) out_ += (k ? ", " : "") + points[k];
    out_ += "]\n";
  } else {
    out_ += ind + "points = [\n";
    for (const std::string& p : points) out_ += ind + "  " + p + ",\n";
    out_ += ind + "]\n";
  }
  return j;
}

void Decompiler::modulation_table(size_t i, const std::string& path, const std::string& ind,
                                  uint8_t device) {
  out_ += "\n";
  role(recs_[i], ind);
  out_ += ind + "[[" + path + ".modulation]]\n";
  fields(recs_[i], ind, true, device, {});
  tail(recs_[i], ind);
}

// A regular chain of devices (each followed by its envelopes, with their
// points, and modulation records) under `prefix` ("track", "instrument").
size_t Decompiler::chain(size_t from, size_t to, const std::string& prefix,
                         const std::string& ind) {
  std::string path;
  uint8_t device = 0;
  size_t i = from;
  while (i < to) {
    const uint8_t op = recs_[i].op;
    if (op == kEnvelope) {
      i = envelope(i, path, ind + "  ", device);
      continue;
    }
    if (op == kModulation) modulation_table(i, path, ind + "  ", device);
    else {
      path = prefix + "." + std::string(kind_name(op));
      device = op;
      device_table(i, path, ind);
    }
    ++i;
  }
  return i;
}

// Stage 4: every record in stream order, structured where the nesting allows
// and as a [[record]] otherwise.
void Decompiler::write_records() {
  enum class Ctx { root, track, master } ctx = Ctx::root;
  bool device_open = false;
  std::string device_path;
  uint8_t device_op = 0;
  bool used[256] = {};
  for (size_t i = 0; i < recs_.size();) {
    const uint8_t op = recs_[i].op;
    if (unit_at_[i] >= 0) {
      const Unit& u = units_[size_t(unit_at_[i])];
      write_unit(u);
      i = u.end;
      ctx = Ctx::track;
      device_open = false;
      continue;
    }
    bool done = true;
    switch (op) {
      case kHeader:
      case kStartMarker:
      case kEndMarker:
      case kTempo:
      case kMixer:
      case kKind14:
      case kKind19:
        if (used[op]) {
          done = false;
          break;
        }
        used[op] = true;
        section(i++);
        ctx = op == kMixer ? Ctx::master : Ctx::root;
        device_open = false;
        break;
      case kTrack:
        out_ += "\n";
        track_role(i, 1);
        track_table(i++);
        ctx = Ctx::track;
        device_open = false;
        break;
      case kPattern:
        if (ctx != Ctx::track) {
          done = false;
          break;
        }
        i = pattern(i, "track", "  ");
        device_open = false;
        break;
      case kEnvelope:
      case kModulation:
        if (!device_open) {
          done = false;
          break;
        }
        if (op == kEnvelope) {
          i = envelope(i, device_path, "    ", device_op);
        } else {
          modulation_table(i++, device_path, "    ", device_op);
        }
        break;
      default:
        if (!is_device(op) || ctx == Ctx::root) {
          done = false;
          break;
        }
        device_path = std::string(ctx == Ctx::track ? "track." : "master.") +
                      std::string(kind_name(op));
        device_op = op;
        device_open = true;
        device_table(i++, device_path, "  ");
        break;
    }
    if (done) continue;
    generic(recs_[i++]);
    ctx = Ctx::root;
    device_open = false;
  }
}

std::string Decompiler::run() {
  read_records();
  write_preamble();
  unit_at_.assign(recs_.size(), -1);
  if (options_.shorthands) find_shorthands();
  write_records();
  return out_;
}

// A track whose records the shorthands can write: its patterns (each with
// only rows after it) right after it, then devices with only envelopes
// (with points) and modulation records after them, up to the next record
// of the top levels.
std::optional<Unit> Decompiler::block(size_t i) const {
  Unit u;
  u.tracks = {i};
  size_t j = i + 1;
  while (j < recs_.size() && recs_[j].op == kPattern) {
    u.patterns.push_back({j});
    ++j;
    while (j < recs_.size() && recs_[j].op == kRow) ++j;
  }
  u.chain_begin = j;
  uint8_t last = 0;
  for (; j < recs_.size(); ++j) {
    const uint8_t op = recs_[j].op;
    const bool fits = is_device(op) || (last != 0 && (op == kEnvelope || op == kModulation)) ||
                      (op == kPoint && (last == kEnvelope || last == kPoint));
    if (!fits) break;
    last = op;
  }
  u.chain_end = u.end = j;
  if (j < recs_.size()) {
    const KindInfo* k = find_kind(recs_[j].op);
    if (k && k->level > 2) return std::nullopt;
  }
  return u;
}

// Whether the rows of tracks that are alike but for their rows can be
// written as chords: in every row, the voices up to the last one with a
// note share their columns and tail, and the voices after it are empty.
bool Decompiler::voices_merge(const std::vector<Unit>& group) const {
  const size_t voices = group.size();
  const size_t row_len = kind_record_length(kRow);
  size_t widest = 0;
  for (size_t p = 0; p < group[0].patterns.size(); ++p) {
    const size_t first = group[0].patterns[p][0];
    for (size_t k = first + 1; k < recs_.size() && recs_[k].op == kRow; ++k) {
      size_t written = 1;
      for (size_t v = 0; v < voices; ++v) {
        const uint8_t* r = at(group[v].patterns[p][0] + (k - first));
        if (!all_zero(r + 1, row_len - 1)) written = v + 1;
      }
      if (voices > 1 && written == 1 && at(k)[row_rec::note] == 255) written = 2;
      for (size_t v = 1; v < written; ++v) {
        const uint8_t* r = at(group[v].patterns[p][0] + (k - first));
        if (std::memcmp(r + 2, at(k) + 2, row_len - 2) != 0) return false;
      }
      widest = std::max(widest, written);
    }
  }
  return widest == voices;
}

// Tracks in a row with the same track record, the same chain and the same
// patterns (but for their rows) are the voices of one chord track.
void Decompiler::join_voices(std::vector<Unit>& blocks) {
  std::vector<Unit> units;
  for (size_t b = 0; b < blocks.size();) {
    const Unit& first = blocks[b];
    auto alike = [&](const Unit& u) {
      if (std::memcmp(at(u.tracks[0]), at(first.tracks[0]), bytes_of(first.tracks[0])) != 0 ||
          u.patterns.size() != first.patterns.size() ||
          between(u.chain_begin, u.chain_end) != between(first.chain_begin, first.chain_end))
        return false;
      for (size_t p = 0; p < u.patterns.size(); ++p) {
        const size_t a = first.patterns[p][0], c = u.patterns[p][0];
        if (std::memcmp(at(a), at(c), bytes_of(a)) != 0) return false;
        size_t ra = a + 1, rc = c + 1;
        while (ra < recs_.size() && recs_[ra].op == kRow) ++ra;
        while (rc < recs_.size() && recs_[rc].op == kRow) ++rc;
        if (ra - a != rc - c) return false;
      }
      return true;
    };
    size_t e = b + 1;
    while (e < blocks.size() && e - b < kTrackBuffers && blocks[e].tracks[0] == blocks[e - 1].end &&
           alike(blocks[e]))
      ++e;
    std::vector<Unit> group(blocks.begin() + long(b), blocks.begin() + long(e));
    if (group.size() > 1 && voices_merge(group)) {
      Unit u = group[0];
      for (size_t v = 1; v < group.size(); ++v) {
        u.tracks.push_back(group[v].tracks[0]);
        for (size_t p = 0; p < u.patterns.size(); ++p) u.patterns[p].push_back(group[v].patterns[p][0]);
      }
      u.end = group.back().end;
      units.push_back(u);
    } else {
      units.push_back(first);
      e = b + 1;
    }
    b = e;
  }
  blocks = std::move(units);
}

// A pattern as its named form writes it: its record but for the start and
// the repeats, and every voice's rows.
std::string Decompiler::pattern_key(const Unit& u, size_t p) const {
  std::string key(reinterpret_cast<const char*>(at(u.patterns[p][0])), bytes_of(u.patterns[p][0]));
  std::memset(key.data() + pattern_rec::start_frame, 0, 4);
  std::memset(key.data() + pattern_rec::repeats, 0, 2);
  for (size_t first : u.patterns[p]) {
    size_t k = first + 1;
    while (k < recs_.size() && recs_[k].op == kRow) ++k;
    key += between(first + 1, k);
  }
  return key;
}

// "base 1", "base 2", ... or, for `plain`, "base" first.
std::string Decompiler::unique_name(std::string base, std::vector<std::string>& taken,
                                    bool plain) const {
  std::string clean;
  for (char c : base)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
        c == '-' || c == '_')
      clean += c;
  if (clean.empty()) clean = "part";
  for (int n = 1;; ++n) {
    std::string name = plain && n == 1 ? clean : clean + " " + std::to_string(n);
    std::string low = name;
    for (char& c : low) c = char(std::tolower(uint8_t(c)));
    if (std::find(taken.begin(), taken.end(), low) == taken.end()) {
      taken.push_back(low);
      return name;
    }
  }
}

// Stage 3: which tracks the shorthands write, and the patterns and chains
// they share.
void Decompiler::find_shorthands() {
  std::vector<Unit> blocks;
  for (size_t i = 0; i < recs_.size(); ++i)
    if (recs_[i].op == kTrack)
      if (auto u = block(i)) blocks.push_back(*u);
  join_voices(blocks);
  units_ = std::move(blocks);
  std::map<std::string, int> pattern_uses, chain_uses;
  auto chain_key = [&](const Unit& u) { return std::string(between(u.chain_begin, u.chain_end)); };
  for (const Unit& u : units_) {
    for (size_t p = 0; p < u.patterns.size(); ++p) ++pattern_uses[pattern_key(u, p)];
    if (u.chain_end > u.chain_begin) ++chain_uses[chain_key(u)];
  }
  std::map<std::string, int> def_of, instrument_of;
  std::vector<std::string> taken, taken_instruments;
  auto name_of = [&](const Unit& u) {
    std::string n(reinterpret_cast<const char*>(at(u.tracks[0]) + track_rec::name),
                  strnlen(reinterpret_cast<const char*>(at(u.tracks[0]) + track_rec::name),
                          track_rec::name_size));
    return n;
  };
  for (size_t k = 0; k < units_.size(); ++k) {
    Unit& u = units_[k];
    u.defs.assign(u.patterns.size(), -1);
    bool shared = false;
    for (size_t p = 0; p < u.patterns.size(); ++p) shared = shared || pattern_uses[pattern_key(u, p)] > 1;
    for (size_t p = 0; shared && p < u.patterns.size(); ++p) {
      const std::string key = pattern_key(u, p);
      auto [it, fresh] = def_of.emplace(key, int(defs_.size()));
      if (fresh) defs_.push_back({unique_name(name_of(u), taken, false), k, p});
      u.defs[p] = it->second;
    }
    if (u.chain_end > u.chain_begin && chain_uses[chain_key(u)] > 1) {
      auto [it, fresh] = instrument_of.emplace(chain_key(u), int(instruments_.size()));
      if (fresh) instruments_.push_back({unique_name(name_of(u), taken_instruments, true), k, 0});
      u.instrument = it->second;
    }
    if (shared || u.instrument >= 0 || u.tracks.size() > 1) {
      unit_at_[u.tracks[0]] = int(k);
      used_shorthands_ = true;
    }
  }
}

// The named patterns and the instrument a track uses, before its first use.
void Decompiler::write_definitions(const Unit& u) {
  for (size_t p = 0; p < u.defs.size(); ++p) {
    if (u.defs[p] < 0 || defs_[size_t(u.defs[p])].written) continue;
    Named& d = defs_[size_t(u.defs[p])];
    d.written = true;
    const size_t first = u.patterns[p][0];
    out_ += "\n[[pattern]]\nname = " + quoted(d.name) + "\n";
    size_t j = first + 1;
    while (j < recs_.size() && recs_[j].op == kRow) ++j;
    static constexpr std::string_view kSkip[] = {"row_count", "start", "repeats"};
    fields(recs_[first], "", true, 0, kSkip);
    if (load<int16_t>(at(first) + pattern_rec::rows) != int64_t(j - first - 1))
      out_ += "row_count = " + std::to_string(load<int16_t>(at(first) + pattern_rec::rows)) + "\n";
    tail(recs_[first], "");
    rows_text(u.patterns[p], "", false);
  }
  if (u.instrument >= 0 && !instruments_[size_t(u.instrument)].written) {
    Named& n = instruments_[size_t(u.instrument)];
    n.written = true;
    out_ += "\n[[instrument]]\nname = " + quoted(n.name) + "\n";
    chain(u.chain_begin, u.chain_end, "instrument", "  ");
  }
}

void Decompiler::write_unit(const Unit& u) {
  write_definitions(u);
  out_ += "\n";
  track_role(u.tracks[0], u.tracks.size());
  track_table(u.tracks[0]);
  if (u.instrument >= 0) out_ += "instrument = " + quoted(instruments_[size_t(u.instrument)].name) + "\n";
  const bool placed = !u.defs.empty() && u.defs[0] >= 0;
  if (placed) {
    out_ += "play = [\n";
    for (size_t p = 0; p < u.patterns.size(); ++p) {
      const Rec& r = recs_[u.patterns[p][0]];
      const FieldStyle* start = find_style(kPattern, "start");
      const int16_t repeats = load<int16_t>(at(r) + pattern_rec::repeats);
      out_ += "  { pattern = " + quoted(defs_[size_t(u.defs[p])].name) + ", start = " +
              value_text(r, *start, true, 0) +
              (repeats == 1 ? "" : ", repeats = " + std::to_string(repeats)) + " },\n";
    }
    out_ += "]\n";
  }
  for (size_t p = 0; !placed && p < u.patterns.size(); ++p) {
    const Rec& r = recs_[u.patterns[p][0]];
    out_ += "\n";
    if (have_tempo_)
      if (auto bars = pattern_bars(at(r), bpm_, 4)) out_ += "  # " + *bars + "\n";
    out_ += "  [[track.pattern]]\n";
    size_t j = u.patterns[p][0] + 1;
    while (j < recs_.size() && recs_[j].op == kRow) ++j;
    static constexpr std::string_view kSkip[] = {"row_count"};
    fields(r, "  ", true, 0, kSkip);
    if (load<int16_t>(at(r) + pattern_rec::rows) != int64_t(j - u.patterns[p][0] - 1))
      out_ += "  row_count = " + std::to_string(load<int16_t>(at(r) + pattern_rec::rows)) + "\n";
    tail(r, "  ");
    rows_text(u.patterns[p], "  ", true);
  }
  if (u.instrument < 0) chain(u.chain_begin, u.chain_end, "track", "  ");
}

}  // namespace

std::string decompile(std::span<const uint8_t> bytes, const DecompileOptions& options) {
  Decompiler d(bytes, options);
  std::string text = d.run();
  if (!d.used_shorthands()) return text;
  // The shorthands stand for the records they give; where they would give
  // others, every record is spelled out.
  std::vector<uint8_t> back;
  std::string error;
  CompileOptions raw;
  raw.validate = false;
  if (compile(text, "decompiled.song", &back, &error, raw) &&
      std::equal(back.begin(), back.end(), bytes.begin(), bytes.end()))
    return text;
  return Decompiler(bytes, {.shorthands = false}).run();
}

}  // namespace fx::song
