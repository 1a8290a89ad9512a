// .song text -> project stream. Every table of the file is one record (rows
// and points add the records that follow their pattern or envelope); records
// are written in file order, and the order is checked against the nesting.
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "song/names.h"
#include "format/timing.h"
#include "song/song.h"
#include "song/syntax.h"
#include "engine/engine.h"
#include "engine/validate.h"
#include "format/writer.h"

namespace fx::song {

namespace {

// Half an ulp above the largest float: the smallest magnitude that rounds
// (to even) to infinity.
constexpr double kFloatRoundsToInfinity = 0x1.ffffffp+127;

struct Pos {
  uint32_t line = 1, column = 1;
  bool operator<(const Pos& o) const {
    return line != o.line ? line < o.line : column < o.column;
  }
};

Pos pos_of(const toml::source_region& r) { return {r.begin.line, r.begin.column}; }

// The place in the file of each character of a string value whose opening
// quote is at `open`, and of its end (decoded bytes + 1 entries). Literal
// strings map one to one; in basic strings an escape stands for the bytes
// it decodes to and a line-ending backslash for none. The first newline
// right after a triple quote belongs to no character. Should the count not
// come out as the parser's (a form not foreseen here), every character is
// placed at the opening quote rather than somewhere wrong.
std::vector<Pos> value_positions(std::string_view file, Pos open, size_t decoded) {
  size_t off = 0;
  for (uint32_t l = 1; l < open.line && off < file.size(); ++l) {
    const size_t nl = file.find('\n', off);
    off = nl == std::string_view::npos ? file.size() : nl + 1;
  }
  off = std::min(off + open.column - 1, file.size());
  const std::string_view rest = file.substr(off);
  std::vector<Pos> out;
  out.reserve(decoded + 1);
  const char q = rest.empty() ? 0 : rest[0];
  const bool triple = rest.size() >= 3 && (q == '\'' || q == '"') && rest[1] == q && rest[2] == q;
  Pos p = open;
  size_t i = triple ? 3 : 1;
  p.column += uint32_t(i);
  auto newline = [&] {
    ++p.line;
    p.column = 1;
  };
  if (triple) {
    if (rest.substr(i).starts_with("\r\n")) i += 2, newline();
    else if (rest.substr(i).starts_with("\n")) i += 1, newline();
  }
  const std::string_view close = triple ? rest.substr(0, 3) : rest.substr(0, 1);
  while (i < rest.size() && out.size() <= decoded) {
    if (rest.substr(i).starts_with(close) &&
        !(triple && i + 3 < rest.size() && rest[i + 3] == q))  // """" ends with a quote inside
      break;
    const char c = rest[i];
    if (c == '\\' && q == '"' && i + 1 < rest.size()) {
      const char e = rest[i + 1];
      if (e == 'u' || e == 'U') {
        const size_t digits = e == 'u' ? 4 : 8;
        unsigned long cp = 0;
        for (size_t k = 0; k < digits && i + 2 + k < rest.size(); ++k)
          cp = cp * 16 + unsigned(std::isdigit(uint8_t(rest[i + 2 + k])) ? rest[i + 2 + k] - '0'
                                  : (std::tolower(uint8_t(rest[i + 2 + k])) - 'a' + 10));
        const int bytes = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        for (int k = 0; k < bytes; ++k) out.push_back(p);
        i += 2 + digits;
        p.column += uint32_t(2 + digits);
        continue;
      }
      size_t j = i + 1;
      while (j < rest.size() && (rest[j] == ' ' || rest[j] == '\t')) ++j;
      if (triple && j < rest.size() && (rest[j] == '\n' || rest[j] == '\r')) {
        // A line-ending backslash: the newlines and blanks after it vanish.
        p.column += uint32_t(j - i);
        i = j;
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n' ||
                                   rest[i] == '\r')) {
          if (rest[i] == '\n') newline();
          else ++p.column;
          ++i;
        }
        continue;
      }
      out.push_back(p);
      i += 2;
      p.column += 2;
      continue;
    }
    out.push_back(p);
    ++i;
    if (c == '\n') newline();
    else ++p.column;
  }
  if (out.size() != decoded) out.assign(decoded, open);
  out.push_back(p);
  return out;
}

// Thrown to stop at the first error; never leaves this file.
struct Failure {};

enum class Role { section, track, pattern, device, envelope, modulation, master_device, generic };

struct Item {
  Pos pos;
  const toml::table* table;
  Role role;
  uint8_t opcode;
  int owner;            // index of the owning item, -1 at the top level
  uint8_t device = 0;   // kind of the parent device (envelopes, modulation)
  std::string label;    // how the file names it: "[[track.filter]]"
};

constexpr std::string_view kSections[] = {"header", "start", "tempo", "mixer",
                                          "kind14", "kind19", "end"};

size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string describe(const toml::node& v) {
  if (auto i = v.as_integer()) return std::to_string(i->get());
  if (auto s = v.as_string()) return "\"" + s->get() + "\"";
  if (auto b = v.as_boolean()) return b->get() ? "true" : "false";
  if (auto f = v.as_floating_point()) {
    // The shortest text that reads back to the value: what the file says.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, f->get());
    return std::string(buf, r.ptr);
  }
  if (v.is_table()) return "a table";
  if (v.is_array()) return "an array";
  return "a date/time";
}

std::string join(std::span<const std::string_view> names) {
  std::string s;
  for (auto n : names) {
    if (!s.empty()) s += ", ";
    s += n;
  }
  return s;
}

std::string range_text(long long lo, long long hi) {
  return std::to_string(lo) + ".." + std::to_string(hi);
}

class Compiler {
 public:
  Compiler(std::string_view text, const std::string& file, SourceMap* map)
      : text_(text), file_(file), map_(map) {}

  void run(const CompileOptions& options);
  std::vector<uint8_t> bytes() { return std::move(w_.bytes()); }
  const std::string& error() const { return error_; }

  [[noreturn]] void fail(Pos p, const std::string& msg) {
    error_ = file_ + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) +
             ": error: " + msg;
    throw Failure{};
  }

 private:
  int add_item(Pos pos, const toml::table* t, Role role, uint8_t op, int owner,
               std::string label, uint8_t device = 0) {
    items_.push_back(Item{pos, t, role, op, owner, device, std::move(label)});
    return int(items_.size()) - 1;
  }

  void collect();
  void collect_song(const toml::node& v, Pos key_pos);
  void collect_track(const toml::table& t, int self);
  void collect_devices(const toml::table& t, int owner, const std::string& path, bool master);
  void collect_children(const toml::table& t, int device, uint8_t op, const std::string& path);
  const toml::array& array_of_tables(const toml::node& v, Pos key_pos, const std::string& path,
                                     const std::string& what);
  void check_order(const std::vector<int>& order);

  void emit(const Item& item);
  void encode_fields(const Item& item, size_t rec, std::span<const std::string_view> skip,
                     bool structured);
  void encode_value(const Item& item, const FieldStyle& s, const toml::node& v, size_t rec,
                    uint8_t op, const std::string& label);
  void encode_tail(const toml::node& v, size_t rec, uint8_t op, const std::string& label);
  void emit_rows(const Item& item, const toml::node& v);
  void emit_points(const Item& item, const toml::node& v, size_t env);
  std::vector<uint8_t> blob(const toml::node& v, size_t size, const std::string& label);
  long long integer(const toml::node& v, long long lo, long long hi, const std::string& label,
                    const std::string& also = "");
  int32_t position(const toml::node& v, const std::string& label);
  int32_t length(const toml::node& v, size_t rec, const std::string& label);
  void resolve_lengths();

  std::string_view text_;
  std::string file_;
  std::string error_;
  toml::table root_;
  std::vector<Item> items_;
  int mixer_ = -1;
  int beats_per_bar_ = 4;
  bool terminator_ = true;
  std::vector<uint8_t> trailing_;
  bool have_tempo_ = false;
  int bpm_ = 0;
  int rows_written_ = 0;
  // Lengths written as "BAR:BEAT": resolved at the song's first tempo once
  // every record is written (the header comes before the tempo).
  struct PendingLength {
    size_t field;  // offset of the s32
    std::string text, label;
    Pos pos;
  };
  std::vector<PendingLength> pending_lengths_;
  StreamWriter w_;
  std::vector<std::pair<size_t, Pos>> origins_;  // record offset -> where it was written
  SourceMap* map_;  // for the warnings: records and fields -> where they were written
  void mark(size_t offset, Pos p) {
    if (map_) (*map_)[offset] = SourcePos{p.line, p.column};
  }
};

const toml::array& Compiler::array_of_tables(const toml::node& v, Pos key_pos,
                                             const std::string& path, const std::string& what) {
  const toml::array* a = v.as_array();
  if (!a || !a->is_array_of_tables())
    fail(key_pos, "'" + path + "' must be written as [[" + path + "]], one per " + what +
                      " (found " + describe(v) + ")");
  return *a;
}

void Compiler::collect_song(const toml::node& v, Pos key_pos) {
  const toml::table* t = v.as_table();
  if (!t) fail(key_pos, "'song' must be a table: write [song]");
  for (auto&& [k, val] : *t) {
    const std::string key(k.str());
    const Pos p = pos_of(val.source());
    if (key == "format") {
      if (integer(val, 1, 1, "song.format", " (this compiler reads version 1)") != 1) {}
    } else if (key == "beats_per_bar") {
      beats_per_bar_ = int(integer(val, 1, 64, "song.beats_per_bar"));
    } else if (key == "terminator") {
      if (!val.is_boolean()) fail(p, "song.terminator = " + describe(val) + " must be true or false");
      terminator_ = val.as_boolean()->get();
    } else if (key == "trailing") {
      trailing_ = blob(val, SIZE_MAX, "song.trailing");
    } else {
      fail(pos_of(k.source()),
           "song: unknown field '" + key + "' (fields: format, beats_per_bar, terminator, trailing)");
    }
  }
}

void Compiler::collect() {
  for (auto&& [k, v] : root_) {
    const std::string key(k.str());
    const Pos kp = pos_of(k.source());
    if (key == "song") {
      collect_song(v, kp);
    } else if (std::find(std::begin(kSections), std::end(kSections), key) != std::end(kSections)) {
      if (v.is_array())
        fail(kp, "[" + key + "] is written once, as [" + key + "]; for another such record use "
                 "[[record]] with kind = \"" + key + "\"");
      const toml::table* t = v.as_table();
      if (!t) fail(kp, "'" + key + "' must be a table: write [" + key + "]");
      const int op = kind_from_name(key);
      const int self = add_item(pos_of(t->source()), t, Role::section, uint8_t(op), -1,
                                "[" + key + "]");
      if (op == kMixer) mixer_ = self;
    } else if (key == "track") {
      for (const toml::node& e : array_of_tables(v, kp, "track", "track")) {
        const toml::table& t = *e.as_table();
        const int self = add_item(pos_of(t.source()), &t, Role::track, kTrack, -1, "[[track]]");
        collect_track(t, self);
      }
    } else if (key == "record") {
      for (const toml::node& e : array_of_tables(v, kp, "record", "record")) {
        const toml::table& t = *e.as_table();
        add_item(pos_of(t.source()), &t, Role::generic, 0, -1, "[[record]]");
      }
    } else if (key != "master") {
      const int op = kind_from_name(key);
      if (op >= 0 && (is_device(uint8_t(op)) || op == kPattern))
        fail(kp, "a " + key + " belongs to a track: write [[track." + key + "]]" +
                     (op == kPattern ? "" : " (or [[master." + key + "]] after [mixer])"));
      if (op == kEnvelope || op == kModulation)
        fail(kp, std::string(key == "envelope" ? "an " : "a ") + key +
                   " belongs to a device: write e.g. [[track.filter." + key + "]]");
      fail(kp, "unknown section '" + key +
                   "' (sections: song, header, start, tempo, track, mixer, master, kind14, "
                   "kind19, end, record)");
    }
  }
  // The master chain hangs off the mixer, so it is collected once that is known.
  if (const toml::node* m = root_.get("master")) {
    const toml::table* t = m->as_table();
    const Pos mp = pos_of(m->source());
    if (!t) fail(mp, "'master' holds the master chain: write [[master.<device>]]");
    for (auto&& [k, v] : *t) {
      const int op = kind_from_name(k.str());
      if (op < 0 || !is_device(uint8_t(op)))
        fail(pos_of(k.source()), "master: '" + std::string(k.str()) +
                                     "' is not a device (devices: oscillator, filter, delay, "
                                     "chorus, distortion, waveshaper)");
    }
    if (mixer_ < 0 && !t->empty()) {
      Pos first{UINT32_MAX, 0};
      for (auto&& [k, v] : *t) first = std::min(first, pos_of(v.source()));
      fail(first, "the master chain needs a [mixer] before it");
    }
    collect_devices(*t, mixer_, "master", true);
  }
}

void Compiler::collect_track(const toml::table& t, int self) {
  for (auto&& [k, v] : t) {
    const std::string key(k.str());
    const Pos kp = pos_of(k.source());
    if (key == "pattern") {
      for (const toml::node& e : array_of_tables(v, kp, "track.pattern", "pattern")) {
        const toml::table& pt = *e.as_table();
        add_item(pos_of(pt.source()), &pt, Role::pattern, kPattern, self, "[[track.pattern]]");
      }
    } else if (key == "envelope" || key == "modulation") {
      fail(kp, std::string(key == "envelope" ? "an " : "a ") + key +
                   " belongs to a device: write e.g. [[track.filter." + key + "]]");
    }
  }
  collect_devices(t, self, "track", false);
}

void Compiler::collect_devices(const toml::table& t, int owner, const std::string& path,
                               bool master) {
  for (auto&& [k, v] : t) {
    const int op = kind_from_name(k.str());
    if (op < 0 || !is_device(uint8_t(op))) continue;
    const std::string dpath = path + "." + std::string(k.str());
    for (const toml::node& e : array_of_tables(v, pos_of(k.source()), dpath, "device")) {
      const toml::table& dt = *e.as_table();
      const int self = add_item(pos_of(dt.source()), &dt,
                                master ? Role::master_device : Role::device, uint8_t(op), owner,
                                "[[" + dpath + "]]");
      collect_children(dt, self, uint8_t(op), dpath);
    }
  }
}

void Compiler::collect_children(const toml::table& t, int device, uint8_t op,
                                const std::string& path) {
  for (auto&& [k, v] : t) {
    const std::string key(k.str());
    const bool env = key == "envelope";
    if (!env && key != "modulation") continue;
    const std::string cpath = path + "." + key;
    for (const toml::node& e : array_of_tables(v, pos_of(k.source()), cpath, key)) {
      const toml::table& ct = *e.as_table();
      add_item(pos_of(ct.source()), &ct, env ? Role::envelope : Role::modulation,
               env ? kEnvelope : kModulation, device, "[[" + cpath + "]]", op);
    }
  }
}

void Compiler::check_order(const std::vector<int>& order) {
  std::vector<int> stack;
  for (size_t n = 0; n < order.size(); ++n) {
    const int i = order[n];
    const Item& it = items_[i];
    if (it.owner < 0) {
      stack.clear();
    } else {
      while (!stack.empty() && stack.back() != it.owner) stack.pop_back();
      if (stack.empty()) {
        // The latest record between the owner and this one that is not the
        // owner's: it would capture this record in the stream.
        auto within = [&](int j) {
          for (; j >= 0; j = items_[j].owner)
            if (j == it.owner) return true;
          return false;
        };
        const Item& own = items_[it.owner];
        int between = -1;
        for (size_t m = n; m-- > 0;) {
          if (order[m] == it.owner) break;
          if (!within(order[m])) {
            between = order[m];
            break;
          }
        }
        std::string msg = it.label + " belongs to " + own.label + " (line " +
                          std::to_string(own.pos.line) + ")";
        if (between >= 0)
          msg += ", but " + items_[between].label + " (line " +
                 std::to_string(items_[between].pos.line) +
                 ") comes between them, and records are written in file order; move it up";
        else
          msg += " but comes before it in the file; move it down";
        fail(it.pos, msg);
      }
    }
    stack.push_back(i);
  }
}

void Compiler::run(const CompileOptions& options) {
  try {
    root_ = toml::parse(text_, std::string_view(file_));
  } catch (const toml::parse_error& e) {
    const Pos p = pos_of(e.source());
    fail(p, explain_syntax_error(e.description(), text_, p.line, p.column));
  }
  collect();
  std::vector<int> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return items_[a].pos < items_[b].pos; });
  check_order(order);
  for (int i : order) emit(items_[i]);
  resolve_lengths();
  for (const auto& [off, at] : origins_) mark(off, at);
  std::vector<uint8_t>& out = w_.bytes();
  if (terminator_) out.push_back(kTerminator);
  out.insert(out.end(), trailing_.begin(), trailing_.end());
  if (out.size() >= kStreamSize)
    fail({1, 1}, "the song is " + std::to_string(out.size()) +
                     " bytes; a project stream must be shorter than " +
                     std::to_string(kStreamSize) + " bytes");
  if (options.validate) {
    if (out.size() == 1)
      fail({1, 1}, "the song is empty: it has no tables, so there is nothing to play; "
                   "write [[track]] tables and a [mixer] (songs/FORMAT.md)");
    ValidationError err;
    if (!validate_stream(out, &err)) {
      Pos p{1, 1};
      for (const auto& [off, at] : origins_)
        if (off <= err.offset) p = at;
      fail(p, "the player would refuse this song: " + err.message);
    }
  }
}

long long Compiler::integer(const toml::node& v, long long lo, long long hi,
                            const std::string& label, const std::string& also) {
  const Pos p = pos_of(v.source());
  const toml::value<int64_t>* i = v.as_integer();
  if (!i) fail(p, label + " = " + describe(v) + " is not an integer; allowed " + range_text(lo, hi) + also);
  const long long x = i->get();
  if (x < lo || x > hi)
    fail(p, label + " = " + std::to_string(x) + " is out of range " + range_text(lo, hi) + also);
  return x;
}

std::vector<uint8_t> Compiler::blob(const toml::node& v, size_t size, const std::string& label) {
  const toml::value<std::string>* s = v.as_string();
  const std::string sz = size == SIZE_MAX ? "" : " of at most " + std::to_string(size) + " bytes";
  if (!s) fail(pos_of(v.source()), label + " = " + describe(v) + " must be a blob" + sz +
                                       ", \"hex:...\" or \"base64:...\"");
  std::vector<uint8_t> out;
  std::string why;
  if (!parse_blob(s->get(), size, &out, &why))
    fail(pos_of(v.source()), label + ": bad blob (" + why + "); expected \"hex:...\" or \"base64:...\"" + sz);
  return out;
}

int32_t Compiler::position(const toml::node& v, const std::string& label) {
  if (v.is_integer()) return int32_t(integer(v, INT32_MIN, INT32_MAX, label));
  const toml::value<std::string>* s = v.as_string();
  const Pos p = pos_of(v.source());
  if (!s) fail(p, label + " = " + describe(v) + " must be a frame number or a position \"BAR:BEAT\"");
  if (!have_tempo_)
    fail(p, label + " = " + describe(v) + ": a position needs a tempo record before it in the "
                                          "file ([tempo]); or write a frame number");
  int32_t frames = 0;
  if (auto why = parse_position(s->get(), beats_per_bar_, bpm_, &frames))
    fail(p, label + " = " + describe(v) + ": " + *why);
  return frames;
}

int32_t Compiler::length(const toml::node& v, size_t field, const std::string& label) {
  const Pos p = pos_of(v.source());
  constexpr double kMaxSeconds = double(INT32_MAX) / double(kSampleRate);
  if (const auto* s = v.as_string()) {
    pending_lengths_.push_back({field, s->get(), label, p});
    return 0;
  }
  const std::optional<double> sec = v.value<double>();
  if (!sec || !(std::fabs(*sec) <= kMaxSeconds))
    fail(p, label + " = " + describe(v) + " must be a number of seconds (16, 93.5) or the "
                                          "position \"BAR:BEAT\" where the song ends");
  return int32_t(std::llround(*sec * double(kSampleRate)));
}

void Compiler::resolve_lengths() {
  if (pending_lengths_.empty()) return;
  int bpm = 0;
  const std::vector<uint8_t>& s = w_.bytes();
  for (size_t pos = 0; pos < s.size();) {
    const uint8_t op = s[pos];
    const uint32_t len = kind_record_length(op);
    if (op == kTerminator || op == kEndMarker || len == 0 || pos + len > s.size()) break;
    if (op == kTempo) {
      bpm = load<int16_t>(&s[pos + tempo_rec::tempo]);
      break;
    }
    pos += len;
  }
  for (const PendingLength& l : pending_lengths_) {
    if (bpm <= 0)
      fail(l.pos, l.label + " = \"" + l.text + "\": a length in BAR:BEAT needs a tempo record "
                  "with a positive bpm in the song; or write seconds");
    int32_t frames = 0;
    if (auto why = parse_position(l.text, beats_per_bar_, bpm, &frames))
      fail(l.pos, l.label + " = \"" + l.text + "\": " + *why);
    store<int32_t>(w_.bytes().data() + l.field, frames);
  }
}

void Compiler::encode_value(const Item& item, const FieldStyle& s, const toml::node& v,
                            size_t rec, uint8_t op, const std::string& label) {
  const FieldInfo& f = *s.field;
  const Pos p = pos_of(v.source());
  mark(rec + f.offset, p);
  long long lo, hi;
  type_range(f.type, &lo, &hi);
  auto put = [&](long long x) {
    uint8_t* at = w_.at(rec) + f.offset;
    switch (f.type) {
      case FieldType::u8: store<uint8_t>(at, uint8_t(x)); break;
      case FieldType::s8: store<int8_t>(at, int8_t(x)); break;
      case FieldType::u16: store<uint16_t>(at, uint16_t(x)); break;
      case FieldType::s16: store<int16_t>(at, int16_t(x)); break;
      case FieldType::s32: store<int32_t>(at, int32_t(x)); break;
      default: break;
    }
  };
  switch (s.codec) {
    case Codec::integer: put(integer(v, lo, hi, label)); break;
    case Codec::flag:
      if (const auto b = v.as_boolean()) put(b->get() ? 1 : 0);
      else put(integer(v, lo, hi, label, " (or true/false)"));
      break;
    case Codec::choice: {
      const std::string names = join(s.names);
      if (const auto str = v.as_string()) {
        auto it = std::find_if(s.names.begin(), s.names.end(),
                               [&](std::string_view n) { return same_name(n, str->get()); });
        if (it == s.names.end())
          fail(p, label + " = " + describe(v) + " is not one of " + names + " (or a number " +
                      range_text(lo, hi) + ")");
        put(it - s.names.begin());
      } else {
        put(integer(v, lo, hi, label, " (or one of " + names + ")"));
      }
      break;
    }
    case Codec::slot: {
      if (const auto str = v.as_string()) {
        if (!item.device)
          fail(p, label + " = " + describe(v) +
                      ": a [[record]] has no parent device to name a parameter of; write the "
                      "slot number " + range_text(lo, hi));
        const int slot = slot_from_name(item.device, str->get());
        if (slot < 0)
          fail(p, label + " = " + describe(v) + " is not a parameter of " +
                      std::string(kind_name(item.device)) + " (parameters: " +
                      slot_names_list(item.device) + "; or a slot number " + range_text(lo, hi) + ")");
        put(slot);
      } else {
        put(integer(v, lo, hi, label, " (or a parameter name)"));
      }
      break;
    }
    case Codec::note: {
      if (const auto str = v.as_string()) {
        auto n = parse_note(str->get());
        if (!n) {
          const auto meant = suggest_note(str->get());
          fail(p, label + " = " + describe(v) + " is not a note name" +
                      (meant ? "; did you mean \"" + *meant + "\"?" : "") +
                      " (C-4, C#4, Db4, ..., '...' or '===')");
        }
        put(*n);
      } else {
        put(integer(v, lo, hi, label, " (or a note name)"));
      }
      break;
    }
    case Codec::position: put(position(v, label)); break;
    case Codec::length: put(length(v, rec + f.offset, label)); break;
    case Codec::text: {
      const auto str = v.as_string();
      if (!str) fail(p, label + " = " + describe(v) + " must be a string of at most " +
                            std::to_string(f.size) + " bytes");
      std::vector<uint8_t> bytes;
      if (looks_like_blob(str->get())) {
        bytes = blob(v, f.size, label);
      } else {
        const std::string& t = str->get();
        if (t.size() > f.size)
          fail(p, label + " = " + describe(v) + " is " + std::to_string(t.size()) +
                      " bytes long; at most " + std::to_string(f.size));
        bytes.assign(t.begin(), t.end());
        bytes.resize(f.size, 0);
      }
      std::memcpy(w_.at(rec) + f.offset, bytes.data(), f.size);
      break;
    }
    case Codec::blob: {
      auto bytes = blob(v, f.size, label);
      std::memcpy(w_.at(rec) + f.offset, bytes.data(), f.size);
      break;
    }
    case Codec::real: {
      uint8_t* at = w_.at(rec) + f.offset;
      if (v.is_string()) {
        auto bytes = blob(v, f.size, label);
        std::memcpy(at, bytes.data(), f.size);
        break;
      }
      double d;
      if (const auto fp = v.as_floating_point()) d = fp->get();
      else if (const auto i = v.as_integer()) d = double(i->get());
      else fail(p, label + " = " + describe(v) + " must be a number (or a blob of its bytes)");
      if (f.type == FieldType::f32) {
        // Everything that rounds to a finite float is one: 3.4028235e+38,
        // the shortest text of the largest float, lies just above it.
        if (std::isfinite(d) && !(std::fabs(d) < kFloatRoundsToInfinity))
          fail(p, label + " = " + describe(v) + " is out of range for a single-precision float "
                          "(largest 3.4028235e+38)");
        store<float>(at, float(d));
      } else {
        store<double>(at, d);
      }
      break;
    }
  }
  (void)op;
}

void Compiler::encode_tail(const toml::node& v, size_t rec, uint8_t op, const std::string& label) {
  const uint32_t len = kind_record_length(op);
  auto bytes = blob(v, kRecordTail, label + ".tail");
  std::memcpy(w_.at(rec) + len - kRecordTail, bytes.data(), kRecordTail);
}

void Compiler::encode_fields(const Item& item, size_t rec, std::span<const std::string_view> skip,
                             bool structured) {
  const uint8_t op = item.opcode;
  const std::string kname(kind_name(op));
  for (auto&& [k, v] : *item.table) {
    const std::string_view key = k.str();
    if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
    if (key == "tail") {
      encode_tail(v, rec, op, kname);
      continue;
    }
    const FieldStyle* s = find_style(op, key);
    if (structured && op == kEnvelope && (key == "time" || key == "value"))
      fail(pos_of(k.source()), "envelope: the first breakpoint is the first entry of 'points', "
                               "not '" + std::string(key) + "'");
    if (!s) {
      if (v.is_table() || v.is_array_of_tables()) {
        const char* holds = item.role == Role::track     ? "its fields, [[track.pattern]] and devices"
                            : item.role == Role::pattern ? "its fields and 'rows'"
                            : item.role == Role::envelope ? "its fields and 'points'"
                            : (item.role == Role::device || item.role == Role::master_device)
                                ? "its fields, [[...envelope]] and [[...modulation]]"
                                : "only fields";
        fail(pos_of(k.source()), "'" + std::string(key) + "' cannot be nested in " + item.label +
                                     ", which holds " + holds);
      }
      std::string msg = kname + ": unknown field '" + std::string(key) + "'";
      std::string best, all;
      size_t best_d = 3;
      for (const FieldStyle& c : styles_of(op)) {
        if (structured && op == kEnvelope && (c.key == "time" || c.key == "value")) continue;
        const size_t d = edit_distance(key, c.key);
        if (d < best_d) best_d = d, best = c.key;
        all += (all.empty() ? "" : ", ") + std::string(c.key);
      }
      if (!best.empty()) msg += "; did you mean '" + best + "'?";
      else msg += " (fields: " + all + (all.empty() ? "" : ", ") + "tail)";
      fail(pos_of(k.source()), msg);
    }
    encode_value(item, *s, v, rec, op, kname + "." + std::string(key));
  }
  if (!structured) return;
  for (const FieldStyle& s : styles_of(op)) {
    if (!s.required || item.table->contains(s.key)) continue;
    fail(item.pos, item.label + ": missing required field '" + std::string(s.key) + "'");
  }
}

void Compiler::emit_rows(const Item& item, const toml::node& v) {
  const auto str = v.as_string();
  const Pos sp = pos_of(v.source());
  if (!str) fail(sp, "pattern.rows = " + describe(v) + " must be a string of rows, one per line "
                     "(best a literal string '''...''')");
  const std::string& text = str->get();
  // Where each character of the value sits in the file (escapes and all).
  const std::vector<Pos> where = value_positions(text_, sp, text.size());
  size_t line_start = 0;
  int rows = 0;
  std::vector<std::pair<size_t, Pos>> made;
  while (line_start <= text.size()) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    std::string_view line(text.data() + line_start, line_end - line_start);
    // A '#' that starts a token starts a comment; inside a note it is a sharp.
    for (size_t h = 0; h < line.size(); ++h)
      if (line[h] == '#' && (h == 0 || line[h - 1] == ' ' || line[h - 1] == '\t')) {
        line = line.substr(0, h);
        break;
      }
    // Split into tokens with their places in the value.
    std::vector<std::pair<std::string_view, size_t>> tokens;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      tokens.push_back({line.substr(i, j - i), line_start + i});
      i = j;
    }
    if (!tokens.empty()) {
      const size_t rec = w_.add(kRow);
      made.push_back({rec, where[tokens[0].second]});
      ++rows;
      auto at = [&](size_t i) { return where[i]; };
      auto note = parse_note(tokens[0].first);
      if (!note) {
        const auto meant = suggest_note(tokens[0].first);
        fail(at(tokens[0].second),
             "pattern rows: unknown note name '" + std::string(tokens[0].first) + "'" +
                 (meant ? "; did you mean '" + *meant + "'?" : "") +
                 " (expected a note such as C-4, C#4 or Db4 with octave 0..21, '...' for an "
                 "empty row or '===' for a release)");
      }
      store<uint8_t>(w_.at(rec) + row_rec::note, *note);
      mark(rec + row_rec::note, at(tokens[0].second));
      static constexpr const char* kColumns[] = {"leg", "gate", "ch", "p1", "p2", "p3", "p4"};
      static constexpr uint32_t kOffsets[] = {row_rec::legato,     row_rec::gate_cut,
                                              row_rec::channel,    row_rec::param1,
                                              row_rec::param1 + 1, row_rec::param1 + 2,
                                              row_rec::param1 + 3};
      size_t column = 0;
      for (size_t t = 1; t < tokens.size(); ++t) {
        const std::string_view tok = tokens[t].first;
        if (tok.starts_with("tail:")) {
          if (t + 1 != tokens.size())
            fail(at(tokens[t].second), "pattern rows: 'tail:' must be the last token of a row");
          std::vector<uint8_t> bytes;
          std::string why;
          if (!parse_blob("hex:" + std::string(tok.substr(5)), kRecordTail, &bytes, &why))
            fail(at(tokens[t].second), "pattern rows: bad row tail '" + std::string(tok) + "' (" +
                                           why + "; 16 hex digits)");
          std::memcpy(w_.at(rec) + kind_record_length(kRow) - kRecordTail, bytes.data(), kRecordTail);
          continue;
        }
        if (column >= 7)
          fail(at(tokens[t].second), "pattern rows: too many columns at '" + std::string(tok) +
                                         "' (columns: note leg gate ch p1 p2 p3 p4)");
        long value = 0;
        if (tok == ".") {
          value = 0;
        } else if (column == 0 && tok == "L") {
          value = 1;
        } else {
          bool ok = !tok.empty() && tok.size() <= 4;
          for (char c : tok) ok = ok && c >= '0' && c <= '9';
          if (ok) value = std::stol(std::string(tok));
          if (!ok || value > 255)
            fail(at(tokens[t].second),
                 std::string("pattern rows: ") + kColumns[column] + " = '" + std::string(tok) +
                     "' is out of range 0..255 (or '.' for 0" + (column == 0 ? ", 'L' for 1" : "") +
                     ")");
        }
        store<uint8_t>(w_.at(rec) + kOffsets[column], uint8_t(value));
        mark(rec + kOffsets[column], at(tokens[t].second));
        ++column;
      }
    }
    line_start = line_end + 1;
  }
  origins_.insert(origins_.end(), made.begin(), made.end());
  if (rows > 32767 && !item.table->contains("row_count"))
    fail(sp, item.label + ": " + std::to_string(rows) +
                 " rows; the row count holds at most 32767 (give row_count to store another)");
  rows_written_ = rows;
}

void Compiler::emit_points(const Item& item, const toml::node& v, size_t env) {
  const Pos p = pos_of(v.source());
  const toml::array* a = v.as_array();
  if (!a || a->empty())
    fail(p, item.label + ": points = " + describe(v) + " must be a non-empty array of "
                         "[time, value] breakpoints");
  for (size_t i = 0; i < a->size(); ++i) {
    const toml::node& e = *a->get(i);
    const std::string label = "envelope.points[" + std::to_string(i) + "]";
    const toml::node* time = nullptr;
    const toml::node* value = nullptr;
    const toml::node* tail = nullptr;
    if (const toml::array* pair = e.as_array()) {
      if (pair->size() != 2)
        fail(pos_of(e.source()), label + " must be [time, value] (found " +
                                     std::to_string(pair->size()) + " entries)");
      time = pair->get(0);
      value = pair->get(1);
    } else if (const toml::table* t = e.as_table()) {
      for (auto&& [k, x] : *t) {
        if (k == "time") time = &x;
        else if (k == "value") value = &x;
        else if (k == "tail") tail = &x;
        else fail(pos_of(k.source()), label + ": unknown field '" + std::string(k.str()) +
                                          "' (fields: time, value, tail)");
      }
      if (!time || !value)
        fail(pos_of(e.source()), label + ": missing required field '" +
                                     std::string(time ? "value" : "time") + "'");
    } else {
      fail(pos_of(e.source()), label + " = " + describe(e) + " must be [time, value]");
    }
    const size_t rec = i == 0 ? env : w_.add(kPoint);
    if (i > 0) origins_.push_back({rec, pos_of(e.source())});
    const int32_t t = position(*time, label + ".time");
    const int16_t val = int16_t(integer(*value, -32768, 32767, label + ".value"));
    store<int32_t>(w_.at(rec) + (i == 0 ? envelope_rec::time : point_rec::time), t);
    store<int16_t>(w_.at(rec) + (i == 0 ? envelope_rec::value : point_rec::value), val);
    if (tail) {
      if (i == 0)
        fail(pos_of(tail->source()), label + ": the first point lives in the envelope record; "
                                            "give the envelope its 'tail' instead");
      encode_tail(*tail, rec, kPoint, "point");
    }
  }
}

void Compiler::emit(const Item& item) {
  const toml::table& t = *item.table;
  if (item.role == Role::generic) {
    const toml::node* kind = t.get("kind");
    if (!kind) fail(item.pos, "[[record]]: missing required field 'kind'");
    int op = -1;
    if (const auto s = kind->as_string()) {
      op = kind_from_name(s->get());
      if (op < 0)
        fail(pos_of(kind->source()), "record.kind = " + describe(*kind) + " is not a record kind "
                                     "(a kind name such as \"track\" or \"filter\", or an opcode 1..53)");
    } else {
      op = int(integer(*kind, 1, 53, "record.kind", " (or a kind name)"));
    }
    Item g = item;
    g.opcode = uint8_t(op);
    const size_t rec = w_.add(g.opcode);
    origins_.push_back({rec, item.pos});
    if (is_unassigned(g.opcode)) {
      for (auto&& [k, v] : t) {
        if (k == "kind") continue;
        if (k == "data") {
          auto bytes = blob(v, kind_record_length(g.opcode) - 1, "record.data");
          std::memcpy(w_.at(rec) + 1, bytes.data(), bytes.size());
        } else {
          fail(pos_of(k.source()), "record of opcode " + std::to_string(op) +
                                       ": unknown field '" + std::string(k.str()) +
                                       "' (it has no record kind; fields: kind, data)");
        }
      }
      return;
    }
    if (t.contains("rows") && op == kPattern)
      fail(pos_of(t.get("rows")->source()),
           "a [[record]] pattern has no 'rows'; its rows are [[record]]s of kind \"row\"");
    if (t.contains("points") && op == kEnvelope)
      fail(pos_of(t.get("points")->source()),
           "a [[record]] envelope has no 'points'; write 'time' and 'value' and [[record]]s of "
           "kind \"point\"");
    static constexpr std::string_view kSkip[] = {"kind"};
    encode_fields(g, rec, kSkip, false);
    if (op == kTempo) {
      have_tempo_ = true;
      bpm_ = load<int16_t>(w_.at(rec) + tempo_rec::tempo);
    }
    return;
  }

  const size_t rec = w_.add(item.opcode);
  origins_.push_back({rec, item.pos});
  switch (item.role) {
    case Role::section: {
      encode_fields(item, rec, {}, true);
      if (item.opcode == kTempo) {
        have_tempo_ = true;
        bpm_ = load<int16_t>(w_.at(rec) + tempo_rec::tempo);
      }
      break;
    }
    case Role::track: {
      std::vector<std::string_view> skip = {"pattern"};
      for (uint8_t d : kDeviceKinds) skip.push_back(kind_name(d));
      encode_fields(item, rec, skip, true);
      break;
    }
    case Role::pattern: {
      static constexpr std::string_view kSkip[] = {"rows"};
      const toml::node* rows = t.get("rows");
      if (!rows) fail(item.pos, item.label + ": missing required field 'rows'");
      encode_fields(item, rec, kSkip, true);
      emit_rows(item, *rows);
      if (!t.contains("row_count"))
        store<int16_t>(w_.at(rec) + pattern_rec::rows, int16_t(rows_written_));
      break;
    }
    case Role::device:
    case Role::master_device: {
      static constexpr std::string_view kSkip[] = {"envelope", "modulation"};
      encode_fields(item, rec, kSkip, true);
      break;
    }
    case Role::envelope: {
      static constexpr std::string_view kSkip[] = {"points"};
      const toml::node* points = t.get("points");
      if (!points) fail(item.pos, item.label + ": missing required field 'points'");
      encode_fields(item, rec, kSkip, true);
      emit_points(item, *points, rec);
      break;
    }
    case Role::modulation: encode_fields(item, rec, {}, true); break;
    case Role::generic: break;
  }
}

}  // namespace

bool compile(std::string_view text, const std::string& file_name, std::vector<uint8_t>* out,
             std::string* error, const CompileOptions& options) {
  out->clear();
  if (options.source_map) options.source_map->clear();
  Compiler c(text, file_name, options.source_map);
  try {
    c.run(options);
  } catch (const Failure&) {
    if (error) *error = c.error();
    return false;
  }
  *out = c.bytes();
  return true;
}

}  // namespace fx::song
