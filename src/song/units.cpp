#include "song/units.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "song/names.h"

namespace fx::song {

namespace {

// An exact decimal: num / den, den a power of ten.
struct Decimal {
  __int128 num = 0, den = 1;
  bool infinite = false;  // "inf" (only dB takes it)
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A signed decimal at the start of s; the rest is left in s.
std::optional<Decimal> take_decimal(std::string_view* s) {
  Decimal d;
  size_t i = 0;
  bool negative = false;
  if (i < s->size() && ((*s)[i] == '+' || (*s)[i] == '-')) negative = (*s)[i++] == '-';
  if (s->substr(i, 3) == "inf") {
    d.infinite = true;
    d.num = negative ? -1 : 1;
    s->remove_prefix(i + 3);
    return d;
  }
  int digits = 0;
  bool point = false;
  for (; i < s->size(); ++i) {
    const char c = (*s)[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (++digits > 18) return std::nullopt;
    d.num = d.num * 10 + (c - '0');
    if (point) d.den *= 10;
  }
  if (digits == 0 || (point && d.den == 1)) return std::nullopt;
  if (negative) d.num = -d.num;
  s->remove_prefix(i);
  return d;
}

bool unit_is(std::string_view u, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (same_name(u, n)) return true;
  return false;
}

// Nearest whole number to num / den, halves away from zero.
__int128 round_half_away(__int128 num, __int128 den) {
  if (den < 0) num = -num, den = -den;
  const __int128 a = num < 0 ? -num : num;
  const __int128 q = (2 * a + den) / (2 * den);
  return num < 0 ? -q : q;
}

__int128 ceil_div(__int128 num, __int128 den) {
  if (den < 0) num = -num, den = -den;
  return num >= 0 ? (num + den - 1) / den : -((-num) / den);
}

bool fits(__int128 v) { return v >= INT32_MIN && v <= INT32_MAX; }

// 1 / scale as a whole number, when the scale is one over a whole number.
std::optional<long long> inverse_whole(double scale) {
  const double inv = 1.0 / scale;
  if (scale > 0 && scale < 1 && inv == std::round(inv)) return (long long)inv;
  return std::nullopt;
}

// quantity × scale, exactly where the scale is a whole number or one over one.
long long scaled(const Decimal& d, double scale) {
  if (scale == std::round(scale)) return (long long)round_half_away(d.num * (long long)scale, d.den);
  if (auto inv = inverse_whole(scale)) return (long long)round_half_away(d.num, d.den * *inv);
  return std::llround(double(d.num) / double(d.den) * scale);
}

std::string number(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  std::string s = b;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s == "-0" ? "0" : s;
}

std::string what_it_takes(const UnitRule& rule) {
  switch (rule.measure) {
    case Measure::time:
      return "a time in frames, \"250 ms\", \"0.5 s\", \"2 beats\", \"1 bar\" or a note value "
             "such as \"1/16\", \"1/8.\" (dotted) or \"1/8t\" (triplet)";
    case Measure::gain:
    case Measure::decibels: return "a level in dB (\"-6 dB\")";
    case Measure::frequency: return "a frequency in Hz (\"440 Hz\", \"1.2 kHz\")";
    case Measure::octaves: return "a width in octaves (\"0.5 oct\")";
    case Measure::pitch: return "a pitch offset in cents (\"+20 cents\")";
    case Measure::none: break;
  }
  return "a number";
}

}  // namespace

bool looks_like_quantity(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty() || s.find(':') != std::string_view::npos) return false;  // a position
  const char c = s[0];
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::optional<std::string> parse_time(std::string_view text, ExactTime* out) {
  std::string_view s = trim(text);
  auto d = take_decimal(&s);
  if (!d || d->infinite)
    return std::string("it is not a time: a time is a number with its unit (\"250 ms\", "
                       "\"0.5 s\", \"1200 frames\", \"2 beats\", \"1 bar\") or a note value "
                       "(\"1/16\", \"1/8.\" dotted, \"1/8t\" a triplet)");
  s = trim(s);
  ExactTime t;
  if (!s.empty() && s[0] == '/') {
    // A note value: N/M of a whole note, four beats.
    s.remove_prefix(1);
    __int128 m = 0;
    size_t digits = 0;
    while (digits < s.size() && digits < 6 && s[digits] >= '0' && s[digits] <= '9')
      m = m * 10 + (s[digits++] - '0');
    s.remove_prefix(digits);
    const std::string form = "a note value is N/M in whole numbers (\"1/16\", \"3/8\"), with '.' "
                             "after it for dotted or 't' for a triplet";
    if (d->den != 1 || m <= 0) return form;
    t.base = ExactTime::Base::beats;
    t.num = 4 * d->num;
    t.den = m;
    if (s == ".") t.num *= 3, t.den *= 2;
    else if (s == "t") t.num *= 2, t.den *= 3;
    else if (!s.empty()) return form;
    *out = t;
    return std::nullopt;
  }
  t.num = d->num;
  t.den = d->den;
  if (unit_is(s, {"ms"})) {
    t.num *= kSampleRate, t.den *= 1000;
  } else if (unit_is(s, {"s", "sec"})) {
    t.num *= kSampleRate;
  } else if (unit_is(s, {"frame", "frames"})) {
  } else if (unit_is(s, {"beat", "beats"})) {
    t.base = ExactTime::Base::beats;
  } else if (unit_is(s, {"bar", "bars"})) {
    t.base = ExactTime::Base::bars;
  } else {
    return s.empty() ? std::string("the number has no unit: ms, s, frames, beats or bars")
                     : "'" + std::string(s) + "' is not a unit of time (ms, s, frames, beats, bars)";
  }
  *out = t;
  return std::nullopt;
}

namespace {

// Beats as a fraction, bars counted at the tempo's beats per bar.
void beats_of(const ExactTime& t, const Tempo& tempo, __int128* num, __int128* den) {
  *num = t.num * (t.base == ExactTime::Base::bars ? tempo.beats_per_bar : 1);
  *den = t.den;
}

}  // namespace

std::optional<int64_t> time_frames(const ExactTime& t, const Tempo& tempo) {
  __int128 f;
  if (t.musical()) {
    if (tempo.bpm <= 0) return std::nullopt;
    __int128 num, den;
    beats_of(t, tempo, &num, &den);
    f = round_half_away(num * kFramesPerMinute, den * tempo.bpm);
  } else {
    f = round_half_away(t.num, t.den);
  }
  if (!fits(f)) return std::nullopt;
  return int64_t(f);
}

std::optional<int64_t> time_rows(const ExactTime& t, int rows_per_beat, const Tempo& tempo) {
  if (rows_per_beat <= 0 || tempo.bpm <= 0) return std::nullopt;
  __int128 r;
  if (t.musical()) {
    __int128 num, den;
    beats_of(t, tempo, &num, &den);
    r = ceil_div(num * rows_per_beat, den);
  } else {
    r = ceil_div(t.num * rows_per_beat * tempo.bpm, t.den * kFramesPerMinute);
  }
  if (r < 0) r = 0;
  if (!fits(r)) return std::nullopt;
  return int64_t(r);
}

std::optional<std::string> parse_quantity(std::string_view text, const UnitRule& rule,
                                          const Tempo& tempo, long long* stored) {
  const std::string takes = what_it_takes(rule);
  if (rule.measure == Measure::none) return "this field takes a plain number, not a unit";
  if (rule.measure == Measure::time) {
    ExactTime t;
    if (auto why = parse_time(text, &t)) return *why;
    auto f = time_frames(t, tempo);
    if (!f) {
      if (t.musical() && tempo.bpm <= 0)
        return "a time in beats or bars needs a positive tempo before it in the file ([tempo])";
      return "'" + std::string(text) + "' lies beyond frame 2147483647";
    }
    *stored = *f;
    return std::nullopt;
  }
  std::string_view s = trim(text);
  auto d = take_decimal(&s);
  s = trim(s);
  if (!d) return "it is not a number with a unit: this field takes " + takes;
  auto wrong_unit = [&]() -> std::optional<std::string> {
    if (s.empty()) return "the number has no unit (a plain number is written without quotes): this field takes " + takes;
    return "'" + std::string(s) + "' is not a unit of this field, which takes " + takes;
  };
  if (d->infinite && !(rule.measure == Measure::gain && d->num < 0 && unit_is(s, {"dB"})))
    return "only a level can be -inf dB (silence); this field takes " + takes;
  switch (rule.measure) {
    case Measure::gain: {
      if (!unit_is(s, {"dB"})) return wrong_unit();
      const double g = d->infinite ? 0.0 : std::pow(10.0, double(d->num) / double(d->den) / 20.0);
      const double above = g - rule.offset;
      const double scale = above < 0 && rule.negative_scale > 0 ? rule.negative_scale : rule.scale;
      *stored = std::llround(above * scale);
      return std::nullopt;
    }
    case Measure::decibels:
      if (!unit_is(s, {"dB"})) return wrong_unit();
      *stored = scaled(*d, rule.scale);
      return std::nullopt;
    case Measure::frequency:
      if (unit_is(s, {"kHz"})) d->num *= 1000;
      else if (!unit_is(s, {"Hz"})) return wrong_unit();
      *stored = scaled(*d, rule.scale);
      return std::nullopt;
    case Measure::octaves:
      if (!unit_is(s, {"oct", "octave", "octaves"})) return wrong_unit();
      *stored = (long long)round_half_away((d->num - d->den) * (long long)rule.scale, d->den);
      return std::nullopt;
    case Measure::pitch:
      if (!unit_is(s, {"cent", "cents"})) return wrong_unit();
      *stored = scaled(*d, rule.scale);
      return std::nullopt;
    case Measure::none:
    case Measure::time: break;
  }
  return wrong_unit();
}

std::string stored_in_unit(long long v, const UnitRule& rule) {
  switch (rule.measure) {
    case Measure::time: {
      const double ms = double(v) * 1000.0 / double(kSampleRate);
      return std::fabs(ms) < 1000.0 ? number(ms, 3) + " ms" : number(ms / 1000.0, 3) + " s";
    }
    case Measure::gain: {
      const double scale = v < 0 && rule.negative_scale > 0 ? rule.negative_scale : rule.scale;
      const double g = rule.offset + double(v) / scale;
      return g > 0 ? number(20.0 * std::log10(g), 2) + " dB" : std::string("-inf dB");
    }
    case Measure::decibels: return number(double(v) / rule.scale, 3) + " dB";
    case Measure::frequency: return number(double(v) / rule.scale, 3) + " Hz";
    case Measure::octaves: return number(1.0 + double(v) / rule.scale, 3) + " oct";
    case Measure::pitch: return number(double(v) / rule.scale, 3) + " cents";
    case Measure::none: break;
  }
  return std::to_string(v);
}

std::string_view unit_example(Measure m) {
  switch (m) {
    case Measure::time: return "\"250 ms\"";
    case Measure::gain:
    case Measure::decibels: return "\"-6 dB\"";
    case Measure::frequency: return "\"440 Hz\"";
    case Measure::octaves: return "\"0.5 oct\"";
    case Measure::pitch: return "\"+20 cents\"";
    case Measure::none: break;
  }
  return "";
}

}  // namespace fx::song
