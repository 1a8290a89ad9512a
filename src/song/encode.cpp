// Field values -> record bytes: each codec of names.h (numbers, flags, names,
// notes, positions, texts, blobs, floats), with the units of units.h, the
// range of the field and a message that names the field, the value and what
// is allowed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "song/compiler.h"
#include "song/shortest_text.h"
#include "song/syntax.h"

namespace fx::song {

namespace {

// Half an ulp above the largest float: the smallest magnitude that rounds
// (to even) to infinity.
constexpr double kFloatRoundsToInfinity = 0x1.ffffffp+127;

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

// " (or a level in dB such as "-6 dB")" for a field with a unit.
std::string unit_hint(const UnitRule& u) {
  if (u.measure == Measure::none) return "";
  static constexpr const char* kWhat[] = {"", "a time", "a level in dB", "a level in dB",
                                          "a frequency", "a width in octaves", "a pitch in cents"};
  return std::string(" (or ") + kWhat[int(u.measure)] + " such as " +
         std::string(unit_example(u.measure)) + ")";
}

}  // namespace

std::string describe(const toml::node& v) {
  if (auto i = v.as_integer()) return std::to_string(i->get());
  if (auto s = v.as_string()) return "\"" + s->get() + "\"";
  if (auto b = v.as_boolean()) return b->get() ? "true" : "false";
  if (auto f = v.as_floating_point()) {
    // The shortest text that reads back to the value: what the file says.
    return shortest_text(f->get());
  }
  if (v.is_table()) return "a table";
  if (v.is_array()) return "an array";
  return "a date/time";
}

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

void Compiler::encode_fields(const Item& item, const Fields& f, size_t rec,
                             std::span<const std::string_view> skip, bool structured) {
  const uint8_t op = item.opcode;
  const std::string kname(kind_name(op));
  // A modulation offset in a unit is in its target's unit: written last.
  std::vector<const Entry*> after_target;
  for (const Entry& e : f.entries) {
    if (std::find(skip.begin(), skip.end(), e.key) != skip.end()) continue;
    if (e.key == "tail") {
      encode_tail(*e.value, rec, op, kname);
      continue;
    }
    const FieldStyle* s = find_style(op, e.key);
    if (structured && op == kEnvelope && (e.key == "time" || e.key == "value"))
      fail(e.key_pos, "envelope: the first breakpoint is the first entry of 'points', not '" +
                          e.key + "'");
    if (!s) unknown_field(item, e, structured);
    if (op == kModulation && e.key == "offset" && e.value->is_string()) {
      after_target.push_back(&e);
      continue;
    }
    encode_value(item, *s, *e.value, rec, kname + "." + e.key);
  }
  for (const Entry* e : after_target)
    encode_value(item, *find_style(op, e->key), *e->value, rec, kname + "." + e->key);
  if (!structured) return;
  for (const FieldStyle& s : styles_of(op)) {
    if (!s.required || f.find(s.key)) continue;
    fail(item.pos, item.label + ": missing required field '" + std::string(s.key) + "'");
  }
}

void Compiler::unknown_field(const Item& item, const Entry& e, bool structured) {
  const uint8_t op = item.opcode;
  const bool device = item.role == Role::device || item.role == Role::master_device;
  if (device && e.value->is_array_of_tables()) {
    // A misspelt [[....envelope]]: said at its own header, with the name meant.
    static constexpr std::string_view kChildren[] = {"envelope", "modulation"};
    const std::string path = item.label.substr(2, item.label.size() - 4);
    if (auto meant = closest(e.key, kChildren))
      fail(pos_of(e.value->as_array()->get(0)->source()),
           "[[" + path + "." + e.key + "]] is not a table of a device; did you mean [[" + path +
               "." + *meant + "]]?");
  }
  if (e.value->is_table() || e.value->is_array_of_tables()) {
    const char* holds = item.role == Role::track ? "its fields, [[track.pattern]] and devices"
                        : item.role == Role::pattern ? "its fields and 'rows'"
                        : item.role == Role::envelope ? "its fields and 'points'"
                        : (item.role == Role::device || item.role == Role::master_device)
                            ? "its fields, [[...envelope]] and [[...modulation]]"
                            : "only fields";
    fail(e.key_pos, "'" + e.key + "' cannot be nested in " + item.label + ", which holds " + holds);
  }
  std::string msg = std::string(kind_name(op)) + ": unknown field '" + e.key + "'";
  std::vector<std::string_view> keys;
  std::string all;
  for (const FieldStyle& c : styles_of(op)) {
    if (structured && op == kEnvelope && (c.key == "time" || c.key == "value")) continue;
    keys.push_back(c.key);
    all += (all.empty() ? "" : ", ") + std::string(c.key);
  }
  if (auto best = closest(e.key, keys)) msg += "; did you mean '" + *best + "'?";
  else msg += " (fields: " + all + (all.empty() ? "" : ", ") + "tail)";
  fail(e.key_pos, msg);
}

void Compiler::put(const FieldStyle& s, size_t rec, long long x) {
  uint8_t* at = w_.at(rec) + s.field->offset;
  switch (s.field->type) {
    case FieldType::u8: store<uint8_t>(at, uint8_t(x)); break;
    case FieldType::s8: store<int8_t>(at, int8_t(x)); break;
    case FieldType::u16: store<uint16_t>(at, uint16_t(x)); break;
    case FieldType::s16: store<int16_t>(at, int16_t(x)); break;
    case FieldType::s32: store<int32_t>(at, int32_t(x)); break;
    default: break;
  }
}

void Compiler::encode_value(const Item& item, const FieldStyle& s, const toml::node& v,
                            size_t rec, const std::string& label) {
  const FieldInfo& f = *s.field;
  mark(rec + f.offset, pos_of(v.source()));
  long long lo, hi;
  type_range(f.type, &lo, &hi);
  switch (s.codec) {
    case Codec::integer: {
      UnitRule unit = s.unit;
      if (item.opcode == kModulation && s.key == "offset")
        unit = slot_unit(item.device, w_.at(rec)[modulation_rec::target]);
      if (v.is_string() && unit.measure != Measure::none)
        put(s, rec, quantity(v, unit, lo, hi, label));
      else
        put(s, rec, integer(v, lo, hi, label, unit_hint(unit)));
      break;
    }
    case Codec::flag:
      if (const auto b = v.as_boolean()) put(s, rec, b->get() ? 1 : 0);
      else put(s, rec, integer(v, lo, hi, label, " (or true/false)"));
      break;
    case Codec::choice: put(s, rec, encode_choice(s, v, label)); break;
    case Codec::slot: put(s, rec, encode_slot(item, s, v, label)); break;
    case Codec::note: put(s, rec, encode_note(s, v, label)); break;
    case Codec::position: put(s, rec, position(v, label)); break;
    case Codec::length: put(s, rec, length(v, rec + f.offset, label)); break;
    case Codec::text: encode_text(s, v, rec, label); break;
    case Codec::blob: {
      auto bytes = blob(v, f.size, label);
      std::memcpy(w_.at(rec) + f.offset, bytes.data(), f.size);
      break;
    }
    case Codec::real: encode_real(s, v, rec, label); break;
  }
}

long long Compiler::encode_choice(const FieldStyle& s, const toml::node& v,
                                  const std::string& label) {
  long long lo, hi;
  type_range(s.field->type, &lo, &hi);
  const std::string names = join(s.names);
  const auto str = v.as_string();
  if (!str) return integer(v, lo, hi, label, " (or one of " + names + ")");
  auto it = std::find_if(s.names.begin(), s.names.end(),
                         [&](std::string_view n) { return same_name(n, str->get()); });
  if (it == s.names.end())
    fail(pos_of(v.source()), label + " = " + describe(v) + " is not one of " + names +
                                 " (or a number " + range_text(lo, hi) + ")");
  return it - s.names.begin();
}

long long Compiler::encode_slot(const Item& item, const FieldStyle& s, const toml::node& v,
                                const std::string& label) {
  long long lo, hi;
  type_range(s.field->type, &lo, &hi);
  const auto str = v.as_string();
  if (!str) return integer(v, lo, hi, label, " (or a parameter name)");
  const Pos p = pos_of(v.source());
  if (!item.device)
    fail(p, label + " = " + describe(v) +
                ": a [[record]] has no parent device to name a parameter of; write the slot "
                "number " + range_text(lo, hi));
  const int slot = slot_from_name(item.device, str->get());
  if (slot < 0)
    fail(p, label + " = " + describe(v) + " is not a parameter of " +
                std::string(kind_name(item.device)) + " (parameters: " +
                slot_names_list(item.device) + "; or a slot number " + range_text(lo, hi) + ")");
  return slot;
}

long long Compiler::encode_note(const FieldStyle& s, const toml::node& v,
                                const std::string& label) {
  long long lo, hi;
  type_range(s.field->type, &lo, &hi);
  const auto str = v.as_string();
  if (!str) return integer(v, lo, hi, label, " (or a note name)");
  auto n = parse_note(str->get());
  if (!n) {
    const auto meant = suggest_note(str->get());
    fail(pos_of(v.source()), label + " = " + describe(v) + " is not a note name" +
                                 (meant ? "; did you mean \"" + *meant + "\"?" : "") +
                                 " (C-4, C#4, Db4, ..., '...' or '===')");
  }
  return *n;
}

void Compiler::encode_text(const FieldStyle& s, const toml::node& v, size_t rec,
                           const std::string& label) {
  const FieldInfo& f = *s.field;
  const Pos p = pos_of(v.source());
  const auto str = v.as_string();
  if (!str)
    fail(p, label + " = " + describe(v) + " must be a string of at most " +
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
}

void Compiler::encode_real(const FieldStyle& s, const toml::node& v, size_t rec,
                           const std::string& label) {
  const FieldInfo& f = *s.field;
  uint8_t* at = w_.at(rec) + f.offset;
  if (v.is_string()) {
    auto bytes = blob(v, f.size, label);
    std::memcpy(at, bytes.data(), f.size);
    return;
  }
  double d;
  if (const auto fp = v.as_floating_point()) d = fp->get();
  else if (const auto i = v.as_integer()) d = double(i->get());
  else fail(pos_of(v.source()), label + " = " + describe(v) + " must be a number (or a blob of its bytes)");
  if (f.type == FieldType::f32) {
    // Everything that rounds to a finite float is one: 3.4028235e+38,
    // the shortest text of the largest float, lies just above it.
    if (std::isfinite(d) && !(std::fabs(d) < kFloatRoundsToInfinity))
      fail(pos_of(v.source()), label + " = " + describe(v) +
                                   " is out of range for a single-precision float (largest "
                                   "3.4028235e+38)");
    store<float>(at, float(d));
  } else {
    store<double>(at, d);
  }
}

void Compiler::encode_tail(const toml::node& v, size_t rec, uint8_t op, const std::string& label) {
  const uint32_t len = kind_record_length(op);
  auto bytes = blob(v, kRecordTail, label + ".tail");
  std::memcpy(w_.at(rec) + len - kRecordTail, bytes.data(), kRecordTail);
}

long long Compiler::integer(const toml::node& v, long long lo, long long hi,
                            const std::string& label, const std::string& also) {
  const Pos p = pos_of(v.source());
  if (const auto fp = v.as_floating_point(); fp && std::isfinite(fp->get()) &&
                                             std::fabs(fp->get()) < 1e18) {
    // The two whole numbers either side, where the field can hold them.
    const long long below = (long long)std::floor(fp->get()), above = below + 1;
    std::string choices;
    for (long long c : {below, above})
      if (c >= lo && c <= hi) choices += (choices.empty() ? "" : " or ") + std::to_string(c);
    fail(p, label + " = " + describe(v) + " is not a whole number" +
                (choices.empty() ? "; allowed " + range_text(lo, hi) : "; write " + choices) +
                also);
  }
  const toml::value<int64_t>* i = v.as_integer();
  if (!i)
    fail(p, label + " = " + describe(v) + " is not a number; allowed " + range_text(lo, hi) + also);
  const long long x = i->get();
  if (x < lo || x > hi)
    fail(p, label + " = " + std::to_string(x) + " is out of range " + range_text(lo, hi) + also);
  return x;
}

long long Compiler::quantity(const toml::node& v, const UnitRule& unit, long long lo,
                             long long hi, const std::string& label) {
  const Pos p = pos_of(v.source());
  long long stored = 0;
  if (auto why = parse_quantity(v.as_string()->get(), unit, tempo(), &stored))
    fail(p, label + " = " + describe(v) + ": " + *why + ", or a number " + range_text(lo, hi));
  if (stored < lo || stored > hi)
    fail(p, label + " = " + describe(v) + " is " + std::to_string(stored) + ", out of range " +
                range_text(lo, hi) + " (" + stored_in_unit(lo, unit) + " to " +
                stored_in_unit(hi, unit) + ")");
  explain(v, label, stored, unit);
  return stored;
}

void Compiler::explain(const toml::node& v, const std::string& label, long long stored,
                       const UnitRule& unit) {
  if (!options_.explained) return;
  const Pos p = pos_of(v.source());
  if (!explained_at_.insert({p.line, p.column}).second) return;  // an instrument's, again
  std::string back = unit.measure == Measure::time
                         ? std::to_string(stored) + " frames (" + stored_in_unit(stored, unit) + ")"
                         : std::to_string(stored) + " (" + stored_in_unit(stored, unit) + ")";
  options_.explained->push_back({p.line, p.column, label, describe(v), stored, back});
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
  if (!s)
    fail(p, label + " = " + describe(v) + " must be a frame number, a position \"BAR:BEAT\" or a "
                "time such as \"250 ms\" or \"1/16\"");
  const UnitRule time{Measure::time};
  if (looks_like_quantity(s->get()))
    return int32_t(quantity(v, time, INT32_MIN, INT32_MAX, label));
  if (!have_tempo_)
    fail(p, label + " = " + describe(v) + ": a position needs a tempo record before it in the "
                                          "file ([tempo]); or write a frame number");
  int32_t frames = 0;
  if (auto why = parse_position(s->get(), beats_per_bar_, bpm_, &frames))
    fail(p, label + " = " + describe(v) + ": " + *why);
  explain(v, label, frames, time);
  return frames;
}

int32_t Compiler::length(const toml::node& v, size_t field, const std::string& label) {
  const Pos p = pos_of(v.source());
  if (const auto* s = v.as_string()) {
    pending_lengths_.push_back({field, s->get(), label, p});
    return 0;
  }
  // Any frame count the field holds, INT32_MIN included: decompile writes
  // every header as seconds.
  const std::optional<double> sec = v.value<double>();
  const double frames = sec ? std::round(*sec * double(kSampleRate)) : 0.0;
  if (!sec || !(frames >= double(INT32_MIN) && frames <= double(INT32_MAX)))
    fail(p, label + " = " + describe(v) + " must be a number of seconds (16, 93.5), a time "
                                          "(\"8 bars\") or the position \"BAR:BEAT\" where the "
                                          "song ends");
  return int32_t(frames);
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
    int32_t frames = 0;
    if (looks_like_quantity(l.text)) {
      ExactTime t;
      if (auto why = parse_time(l.text, &t)) fail(l.pos, l.label + " = \"" + l.text + "\": " + *why);
      const auto f = time_frames(t, {bpm, beats_per_bar_});
      if (!f)
        fail(l.pos, l.label + " = \"" + l.text + "\": a length in beats or bars needs a tempo "
                    "record with a positive bpm in the song; or write seconds");
      frames = int32_t(*f);
    } else {
      if (bpm <= 0)
        fail(l.pos, l.label + " = \"" + l.text + "\": a length in BAR:BEAT needs a tempo record "
                    "with a positive bpm in the song; or write seconds");
      if (auto why = parse_position(l.text, beats_per_bar_, bpm, &frames))
        fail(l.pos, l.label + " = \"" + l.text + "\": " + *why);
    }
    store<int32_t>(w_.bytes().data() + l.field, frames);
  }
}

}  // namespace fx::song
