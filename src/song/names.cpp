#include "format/timing.h"
#include "song/names.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

namespace fx::song {

namespace {

constexpr std::string_view kWaveforms[] = {"sine", "noise", "triangle", "saw", "square"};
constexpr std::string_view kOperators[] = {"replace", "add", "subtract", "multiply", "divide"};
constexpr std::string_view kFilterModes[] = {"lowpass", "highpass", "bandpass", "notch",
                                             "peak"};
constexpr std::string_view kCurves[] = {"clip", "fold", "soft", "sine", "asymmetric", "ripple"};
constexpr std::string_view kSources[] = {"track", "note_param", "note_period", "note_period2"};

// Fields whose spelling differs from the plain number under the
// descriptor's own name. `always` -1 keeps the default rule (written unless
// spare or state).
struct Override {
  uint8_t opcode;
  std::string_view field;
  std::string_view key;  // empty: the descriptor name
  Codec codec;
  std::span<const std::string_view> names;
  bool required;
  int always;
};

const Override kOverrides[] = {
    {kHeader, "length", "", Codec::length, {}, false, 0},
    {kTempo, "tempo", "bpm", Codec::integer, {}, true, -1},
    {kTrack, "name", "", Codec::text, {}, false, -1},
    {kTrack, "volume", "", Codec::integer, {}, true, -1},
    {kTrack, "mute", "", Codec::flag, {}, false, -1},
    {kTrack, "solo", "", Codec::flag, {}, false, -1},
    {kPattern, "start_frame", "start", Codec::position, {}, true, -1},
    {kPattern, "rows", "row_count", Codec::integer, {}, false, 0},
    {kPattern, "repeats", "", Codec::integer, {}, true, -1},
    {kPattern, "rows_per_beat", "", Codec::integer, {}, true, -1},
    {kRow, "note", "", Codec::note, {}, false, -1},
    {kRow, "legato", "", Codec::flag, {}, false, -1},
    {kEnvelope, "time", "", Codec::position, {}, false, -1},
    {kEnvelope, "channel", "", Codec::integer, {}, false, 0},
    {kEnvelope, "merge_op", "", Codec::choice, kOperators, false, -1},
    {kEnvelope, "target", "", Codec::slot, {}, true, -1},
    {kEnvelope, "read_op", "", Codec::choice, kOperators, false, -1},
    {kEnvelope, "lower", "", Codec::integer, {}, false, 0},
    {kEnvelope, "upper", "", Codec::integer, {}, false, 0},
    {kEnvelope, "note_relative", "", Codec::flag, {}, false, -1},
    {kEnvelope, "loop", "", Codec::flag, {}, false, 0},
    {kEnvelope, "loop_start", "", Codec::integer, {}, false, 0},
    {kEnvelope, "loop_end", "", Codec::integer, {}, false, 0},
    {kPoint, "time", "", Codec::position, {}, false, -1},
    {kOscillator, "amplitude", "", Codec::integer, {}, true, -1},
    {kOscillator, "waveform", "", Codec::choice, kWaveforms, false, -1},
    {kOscillator, "mix_mode", "", Codec::choice, kOperators, false, -1},
    {kFilter, "mode", "", Codec::choice, kFilterModes, false, -1},
    {kFilter, "curve", "", Codec::choice, kCurves, false, -1},
    {kFilter, "bypass", "", Codec::flag, {}, false, -1},
    {kDelay, "bypass", "", Codec::flag, {}, false, -1},
    {kChorus, "bypass", "", Codec::flag, {}, false, -1},
    {kDistortion, "bypass", "", Codec::flag, {}, false, -1},
    {kWaveshaper, "mode", "", Codec::choice, kCurves, false, -1},
    {kWaveshaper, "bypass", "", Codec::flag, {}, false, -1},
    {kModulation, "source_type", "", Codec::choice, kSources, true, -1},
    {kModulation, "target", "", Codec::slot, {}, true, -1},
    {kModulation, "read_op", "", Codec::choice, kOperators, false, -1},
};

// The units each field may be written in (songs/FORMAT.md, "Units").
struct UnitOf {
  uint8_t opcode;
  std::string_view field;
  UnitRule rule;
};

// Radians per 10,000 frames for one hertz.
constexpr double kModRatePerHz = 2.0 * 3.14159265358979323846 * 10000.0 / double(kSampleRate);

const UnitOf kUnits[] = {
    {kTrack, "volume", {Measure::gain, 255}},
    {kOscillator, "amplitude", {Measure::gain, 255}},
    {kOscillator, "vibrato_rate", {Measure::frequency, 16}},
    {kOscillator, "fine_tune", {Measure::pitch, 0.1}},
    {kFilter, "frequency", {Measure::frequency, 1}},
    {kFilter, "gain", {Measure::decibels, 1}},
    {kFilter, "bandwidth", {Measure::octaves, 255}},
    {kFilter, "drive", {Measure::gain, 16, 1, 127}},
    {kDelay, "time", {Measure::time}},
    {kDelay, "feedback", {Measure::gain, 64}},
    {kDelay, "jitter", {Measure::time}},
    {kDelay, "mod_depth", {Measure::time}},
    {kDelay, "mod_rate", {Measure::frequency, kModRatePerHz}},
    {kDelay, "stereo", {Measure::time}},
    {kChorus, "depth", {Measure::time}},
    {kChorus, "gain", {Measure::gain, 64, 1}},
    {kDistortion, "drive", {Measure::gain, 255.0 / 8.0, 1}},
    {kDistortion, "level", {Measure::gain, 255}},
    {kWaveshaper, "pregain", {Measure::gain, 32, 1}},
    {kWaveshaper, "gain", {Measure::gain, 255}},
    {kMixer, "master_gain", {Measure::gain, 64, 1}},
    {kEnvelope, "time", {Measure::time}},
    {kPoint, "time", {Measure::time}},
};

Codec default_codec(FieldType t) {
  switch (t) {
    case FieldType::text: return Codec::text;
    case FieldType::bytes: return Codec::blob;
    case FieldType::f32:
    case FieldType::f64: return Codec::real;
    default: return Codec::integer;
  }
}

const std::map<uint8_t, std::vector<FieldStyle>>& all_styles() {
  static const std::map<uint8_t, std::vector<FieldStyle>> styles = [] {
    std::map<uint8_t, std::vector<FieldStyle>> m;
    for (const KindInfo& k : kKinds) {
      std::vector<FieldStyle>& v = m[k.opcode];
      for (const FieldInfo& f : fields_of(k.opcode)) {
        FieldStyle s{&f, f.name, default_codec(f.type), {}, false, !f.spare && !f.state, {}};
        for (const UnitOf& u : kUnits)
          if (u.opcode == k.opcode && u.field == f.name) s.unit = u.rule;
        for (const Override& o : kOverrides) {
          if (o.opcode != k.opcode || o.field != f.name) continue;
          if (!o.key.empty()) s.key = o.key;
          s.codec = o.codec;
          s.names = o.names;
          s.required = o.required;
          if (o.always >= 0) s.always = o.always != 0;
        }
        v.push_back(s);
      }
    }
    return m;
  }();
  return styles;
}

constexpr const char* kNoteLetters[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                          "F#", "G-", "G#", "A-", "A#", "B-"};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64_digit(char c) {
  const char* p = std::strchr(kBase64, c);
  return (c && p) ? int(p - kBase64) : -1;
}

}  // namespace

std::span<const FieldStyle> styles_of(uint8_t opcode) {
  const auto& m = all_styles();
  auto it = m.find(opcode);
  if (it == m.end()) return {};
  return it->second;
}

const FieldStyle* find_style(uint8_t opcode, std::string_view key) {
  for (const FieldStyle& s : styles_of(opcode))
    if (s.key == key) return &s;
  return nullptr;
}

std::string_view kind_name(uint8_t opcode) {
  if (opcode == kTerminator) return {};
  const KindInfo* k = find_kind(opcode);
  return k ? std::string_view(k->name) : std::string_view();
}

int kind_from_name(std::string_view name) {
  for (const KindInfo& k : kKinds)
    if (k.opcode != kTerminator && name == k.name) return k.opcode;
  return -1;
}

bool is_unassigned(uint8_t opcode) {
  return opcode >= 1 && opcode <= 53 && !find_kind(opcode);
}

// A device's parameter slots are named as its description names them.
std::string_view slot_name(uint8_t device, unsigned slot) {
  for (const ParamInfo& p : params_of(device))
    if (unsigned(p.slot) == slot) return p.name;
  return {};
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return true;
}

int slot_from_name(uint8_t device, std::string_view name) {
  for (const ParamInfo& p : params_of(device))
    if (same_name(p.name, name)) return p.slot;
  return -1;
}

std::string slot_names_list(uint8_t device) {
  std::string out;
  for (const ParamInfo& p : params_of(device)) {
    if (!out.empty()) out += ", ";
    out += p.name;
  }
  return out;
}

UnitRule slot_unit(uint8_t device, unsigned slot) {
  // The oscillator's frequency is computed, in Hz.
  if (device == kOscillator && slot == unsigned(oscillator_param::frequency.slot))
    return {Measure::frequency, 1};
  for (const ParamInfo& p : params_of(device)) {
    if (unsigned(p.slot) != slot || p.offset == 0) continue;
    for (const FieldStyle& s : styles_of(device))
      if (s.field->offset == p.offset && s.unit.proportional()) return s.unit;
  }
  return {};
}

std::string note_name(uint8_t byte) {
  if (byte == 0) return "...";
  if (byte == 255) return "===";
  const int v = byte - 1;
  return std::string(kNoteLetters[v % 12]) + std::to_string(v / 12);
}

std::optional<uint8_t> parse_note(std::string_view t) {
  if (t == "...") return uint8_t(0);
  if (t == "===") return uint8_t(255);
  if (t.size() < 3 || t.size() > 4) return std::nullopt;
  static constexpr int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  char letter = t[0];
  if (letter >= 'a' && letter <= 'g') letter = char(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'G') return std::nullopt;
  int semi = kSemitone[letter - 'A'];
  if (t[1] == '#') semi += 1;
  else if (t[1] == 'b') semi -= 1;
  else if (t[1] != '-') return std::nullopt;
  int octave = 0;
  for (char c : t.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    octave = octave * 10 + (c - '0');
  }
  if (t.size() == 4 && t[2] == '0') return std::nullopt;  // "C-04"
  const int value = 12 * octave + semi;
  if (value < 0 || value > 253) return std::nullopt;
  return uint8_t(value + 1);
}

bool looks_like_blob(std::string_view t) {
  return t.starts_with("hex:") || t.starts_with("base64:");
}

bool parse_blob(std::string_view t, size_t size, std::vector<uint8_t>* out,
                std::string* error) {
  out->clear();
  if (t.starts_with("hex:")) {
    int hi = -1;
    for (char c : t.substr(4)) {
      if (c == ' ' || c == '_') continue;
      const int d = hex_digit(c);
      if (d < 0) {
        *error = std::string("'") + c + "' is not a hex digit";
        return false;
      }
      if (hi < 0) {
        hi = d;
      } else {
        out->push_back(uint8_t(hi * 16 + d));
        hi = -1;
      }
    }
    if (hi >= 0) {
      *error = "odd number of hex digits";
      return false;
    }
  } else if (t.starts_with("base64:")) {
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : t.substr(7)) {
      if (c == '=') {
        padding = true;
        continue;
      }
      const int d = base64_digit(c);
      if (d < 0 || padding) {
        *error = std::string("'") + c + "' is not a base64 digit here";
        return false;
      }
      acc = (acc << 6) | uint32_t(d);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out->push_back(uint8_t(acc >> bits));
        acc &= (1u << bits) - 1;
      }
    }
  } else {
    *error = "a blob starts with 'hex:' or 'base64:'";
    return false;
  }
  if (size == SIZE_MAX) return true;
  if (out->size() > size) {
    *error = std::to_string(out->size()) + " bytes given, the field holds " +
             std::to_string(size);
    return false;
  }
  out->resize(size, 0);
  return true;
}

std::string blob_text(std::span<const uint8_t> b, bool fixed_size) {
  if (b.size() <= 32) {
    std::string s = "hex:";
    static constexpr char kHex[] = "0123456789abcdef";
    for (uint8_t x : b) {
      s += kHex[x >> 4];
      s += kHex[x & 15];
    }
    return s;
  }
  size_t n = b.size();
  while (fixed_size && n > 0 && b[n - 1] == 0) --n;
  std::string s = "base64:";
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
    for (int k = 18; k >= 0; k -= 6) s += kBase64[(v >> k) & 63];
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t(b[i]) << 16;
    s += kBase64[(v >> 18) & 63];
    s += kBase64[(v >> 12) & 63];
    s += "==";
  } else if (n - i == 2) {
    const uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8;
    s += kBase64[(v >> 18) & 63];
    s += kBase64[(v >> 12) & 63];
    s += kBase64[(v >> 6) & 63];
    s += '=';
  }
  return s;
}

namespace {

// frames = round(beats * 2646000 / bpm), beats = units / scale, half up.
std::optional<int32_t> beats_to_frames(long long units, long long scale, int bpm) {
  const __int128 num = __int128(units) * kFramesPerMinute;
  const __int128 den = __int128(scale) * bpm;
  const __int128 f = (2 * num + den) / (2 * den);
  if (f > INT32_MAX) return std::nullopt;
  return int32_t(f);
}

}  // namespace

std::optional<std::string> parse_position(std::string_view t, int beats_per_bar, int bpm,
                                          int32_t* frames) {
  const std::string form = " (a position is \"BAR:BEAT\", e.g. \"33:1\" or \"2:3.5\")";
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos) return "no ':' in '" + std::string(t) + "'" + form;
  auto digits = [](std::string_view s, long long* v) {
    if (s.empty() || s.size() > 9) return false;
    *v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      *v = *v * 10 + (c - '0');
    }
    return true;
  };
  long long bar = 0, beat = 0, frac = 0, scale = 1;
  const std::string_view bar_t = t.substr(0, colon);
  std::string_view beat_t = t.substr(colon + 1), frac_t;
  if (const size_t dot = beat_t.find('.'); dot != std::string_view::npos) {
    frac_t = beat_t.substr(dot + 1);
    beat_t = beat_t.substr(0, dot);
    if (frac_t.empty() || frac_t.size() > 6 || !digits(frac_t, &frac))
      return "bad beat fraction in '" + std::string(t) + "' (1 to 6 decimals)" + form;
    for (size_t i = 0; i < frac_t.size(); ++i) scale *= 10;
  }
  if (!digits(bar_t, &bar) || !digits(beat_t, &beat))
    return "'" + std::string(t) + "' is not a position" + form;
  if (bar < 1) return "bar " + std::to_string(bar) + " in '" + std::string(t) +
                      "': bars count from 1";
  if (beat < 1 || beat > beats_per_bar)
    return "beat " + std::to_string(beat) + " in '" + std::string(t) + "' is out of range 1.." +
           std::to_string(beats_per_bar) + " (beats_per_bar = " + std::to_string(beats_per_bar) +
           ")";
  if (bpm <= 0)
    return "a position needs a positive tempo before it in the file (the tempo is " +
           std::to_string(bpm) + ")";
  const long long beats = (bar - 1) * beats_per_bar + (beat - 1);
  auto f = beats_to_frames(beats * scale + frac, scale, bpm);
  if (!f) return "position '" + std::string(t) + "' lies beyond frame 2147483647";
  *frames = *f;
  return std::nullopt;
}

std::optional<std::string> position_text(int32_t frames, int beats_per_bar, int bpm) {
  if (frames < 0 || bpm <= 0 || beats_per_bar <= 0) return std::nullopt;
  // Thousandths of a beat nearest to the frame, then check that they map back.
  const __int128 num = __int128(frames) * bpm * 1000;
  const long long milli = (long long)((2 * num + kFramesPerMinute) / (2 * kFramesPerMinute));
  auto back = beats_to_frames(milli, 1000, bpm);
  if (!back || *back != frames) return std::nullopt;
  const long long whole = milli / 1000, frac = milli % 1000;
  std::string s = std::to_string(whole / beats_per_bar + 1) + ":" +
                  std::to_string(whole % beats_per_bar + 1);
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03lld", frac);
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    s += f;
  }
  return s;
}

void type_range(FieldType t, long long* lo, long long* hi) {
  switch (t) {
    case FieldType::u8: *lo = 0; *hi = 255; break;
    case FieldType::s8: *lo = -128; *hi = 127; break;
    case FieldType::u16: *lo = 0; *hi = 65535; break;
    case FieldType::s16: *lo = -32768; *hi = 32767; break;
    case FieldType::s32: *lo = INT32_MIN; *hi = INT32_MAX; break;
    default: *lo = 0; *hi = 0; break;
  }
}

}  // namespace fx::song
