// Project stream -> .song text. Records are written in stream order; each
// goes into the structured form (tracks, patterns, devices, ...) where the
// compiler's nesting rules allow it and into a [[record]] otherwise, so that
// any byte sequence compiles back to itself.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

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
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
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

class Decompiler {
 public:
  explicit Decompiler(std::span<const uint8_t> b) : b_(b) {}
  std::string run();

 private:
  const uint8_t* at(const Rec& r) const { return b_.data() + r.off; }
  std::string value_text(const Rec& r, const FieldStyle& s, bool structured, uint8_t device);
  void fields(const Rec& r, const std::string& ind, bool structured, uint8_t device,
              std::span<const std::string_view> skip);
  void tail(const Rec& r, const std::string& ind);
  void generic(const Rec& r);
  size_t pattern(size_t i, const std::string& path, const std::string& ind);
  size_t envelope(size_t i, const std::string& path, const std::string& ind, uint8_t device);
  void role(const Rec& r, const std::string& ind);
  void track_role(size_t i);

  std::span<const uint8_t> b_;
  std::vector<Rec> recs_;
  std::string out_;
  bool have_tempo_ = false;
  int bpm_ = 0;
  int tracks_ = 0;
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
void Decompiler::track_role(size_t i) {
  std::string name;
  for (uint32_t k = 0; k < track_rec::name_size && at(recs_[i])[track_rec::name + k]; ++k) {
    const char c = char(at(recs_[i])[track_rec::name + k]);
    name += (c >= 32 && c < 127) ? c : '?';
  }
  std::string bars, chain;
  for (size_t j = i + 1; j < recs_.size(); ++j) {
    const uint8_t op = recs_[j].op;
    if (op == kTrack || op == kMixer || find_kind(op) == nullptr || find_kind(op)->level < 3) break;
    if (op == kPattern && have_tempo_)
      if (auto b = pattern_bars(at(recs_[j]), bpm_, 4)) bars += (bars.empty() ? "" : ", ") + *b;
    if (is_device(op)) chain += (chain.empty() ? "" : ", ") + std::string(kind_name(op));
  }
  ++tracks_;
  out_ += "# track " + std::to_string(tracks_) + (name.empty() ? "" : " \"" + name + "\"");
  if (!bars.empty()) out_ += "; plays " + bars;
  out_ += "\n";
  if (!chain.empty()) out_ += "# chain: " + chain + "\n";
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
  if (rows == 0) {
    out_ += ind + "rows = \"\"\n";
    return j;
  }
  out_ += ind + "rows = '''\n" + ind + "# note leg gate  ch   p1   p2   p3   p4\n";
  static constexpr uint32_t kOffsets[] = {row_rec::legato,     row_rec::gate_cut,
                                          row_rec::channel,    row_rec::param1,
                                          row_rec::param1 + 1, row_rec::param1 + 2,
                                          row_rec::param1 + 3};
  static constexpr int kWidths[] = {3, 4, 3, 4, 4, 4, 4};
  for (size_t k = i + 1; k < j; ++k) {
    const uint8_t* row = at(recs_[k]);
    std::string line = ind + "  " + note_name(row[row_rec::note]);
    int last = -1;
    for (int c = 0; c < 7; ++c)
      if (row[kOffsets[c]]) last = c;
    for (int c = 0; c <= last; ++c) {
      const uint8_t v = row[kOffsets[c]];
      std::string cell = v == 0 ? "." : (c == 0 && v == 1) ? "L" : std::to_string(v);
      while (line.size() < ind.size() + 6) line += ' ';
      line += ' ';
      line += std::string(size_t(std::max<int>(0, kWidths[c] - int(cell.size()))), ' ') + cell;
    }
    const uint8_t* t = row + kind_record_length(kRow) - kRecordTail;
    if (!all_zero(t, kRecordTail)) line += " tail:" + blob_text({t, kRecordTail}).substr(4);
    if (const int bar = have_tempo_ ? bar_at_row(at(r), int(k - i - 1), bpm_, 4) : 0) {
      while (line.size() < ind.size() + 40) line += ' ';
      line += "  # bar " + std::to_string(bar);
    }
    out_ += line + "\n";
  }
  out_ += ind + "'''\n";
  return j;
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

std::string Decompiler::run() {
  size_t pos = 0;
  bool terminated = false;
  while (pos < b_.size()) {
    const uint8_t op = b_[pos];
    if (op == kTerminator) {
      terminated = true;
      ++pos;
      break;
    }
    const uint32_t len = kind_record_length(op);
    if (len == 0 || pos + len > b_.size()) break;
    recs_.push_back({pos, op});
    pos += len;
  }
  const std::span<const uint8_t> trailing = b_.subspan(pos);

  out_ = "# Written by fx-song decompile; the format is described in songs/FORMAT.md.\n";
  out_ += "[song]\nformat = 1\n";
  if (!terminated) out_ += "terminator = false\n";
  if (!trailing.empty()) out_ += "trailing = " + quoted(blob_text(trailing, false)) + "\n";

  enum class Ctx { root, track, master } ctx = Ctx::root;
  bool device_open = false;
  std::string device_path;
  uint8_t device_op = 0;
  bool used[256] = {};
  for (size_t i = 0; i < recs_.size();) {
    const Rec& r = recs_[i];
    const uint8_t op = r.op;
    switch (op) {
      case kHeader:
      case kStartMarker:
      case kEndMarker:
      case kTempo:
      case kMixer:
      case kKind14:
      case kKind19:
        if (used[op]) break;
        used[op] = true;
        out_ += "\n[" + std::string(kind_name(op)) + "]\n";
        fields(r, "", true, 0, {});
        tail(r, "");
        if (op == kTempo) {
          have_tempo_ = true;
          bpm_ = load<int16_t>(at(r) + tempo_rec::tempo);
        }
        ctx = op == kMixer ? Ctx::master : Ctx::root;
        device_open = false;
        ++i;
        continue;
      case kTrack:
        out_ += "\n";
        track_role(i);
        out_ += "[[track]]\n";
        fields(r, "", true, 0, {});
        tail(r, "");
        ctx = Ctx::track;
        device_open = false;
        ++i;
        continue;
      case kPattern:
        if (ctx != Ctx::track) break;
        i = pattern(i, "track", "  ");
        device_open = false;
        continue;
      case kEnvelope:
      case kModulation:
        if (!device_open) break;
        if (op == kEnvelope) {
          i = envelope(i, device_path, "    ", device_op);
        } else {
          out_ += "\n";
          role(r, "    ");
          out_ += "    [[" + device_path + ".modulation]]\n";
          fields(r, "    ", true, device_op, {});
          tail(r, "    ");
          ++i;
        }
        continue;
      default:
        if (is_device(op) && ctx != Ctx::root) {
          device_path = std::string(ctx == Ctx::track ? "track." : "master.") +
                        std::string(kind_name(op));
          device_op = op;
          device_open = true;
          out_ += "\n";
          role(r, "  ");
          out_ += "  [[" + device_path + "]]\n";
          fields(r, "  ", true, 0, {});
          tail(r, "  ");
          ++i;
          continue;
        }
        break;
    }
    generic(r);
    ctx = Ctx::root;
    device_open = false;
    ++i;
  }
  return out_;
}

}  // namespace

std::string decompile(std::span<const uint8_t> bytes) { return Decompiler(bytes).run(); }

}  // namespace fx::song
