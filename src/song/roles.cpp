#include "song/roles.h"

#include <cmath>
#include <cstdio>

#include "format/timing.h"
#include "song/names.h"
#include "format/records.h"

namespace fx::song {

namespace {

std::string num(double v, int decimals = 0) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Frames as milliseconds or seconds.
std::string duration(double frames) {
  const double ms = frames * 1000.0 / double(kSampleRate);
  if (std::fabs(ms) < 1000) return num(ms) + " ms";
  return num(ms / 1000.0, 2) + " s";
}

std::string gain_text(double g) { return "x" + num(g, 2); }

std::string choice(std::span<const FieldStyle> styles, std::string_view key, long v) {
  for (const FieldStyle& s : styles)
    if (s.key == key && v >= 0 && size_t(v) < s.names.size()) return std::string(s.names[size_t(v)]);
  return std::to_string(v);
}

// Rows of the pattern from frame 0 to its start, when that is a whole number.
std::optional<long> start_row(const uint8_t* p, int bpm) {
  const int rpb = int8_t(p[pattern_rec::rows_per_beat]);
  if (bpm <= 0 || rpb <= 0) return std::nullopt;
  const double row = 2646000.0 / (double(rpb) * bpm);
  const double start = load<int32_t>(p + pattern_rec::start_frame);
  const double rows = std::round(start / row);
  if (std::fabs(rows * row - start) >= 1.0) return std::nullopt;
  return long(rows);
}

}  // namespace

int bar_at_row(const uint8_t* p, int row, int bpm, int beats_per_bar) {
  const auto first = start_row(p, bpm);
  if (!first) return 0;
  const long per_bar = long(int8_t(p[pattern_rec::rows_per_beat])) * beats_per_bar;
  const long at = *first + row;
  if (at < 0 || at % per_bar != 0) return 0;
  return int(at / per_bar + 1);
}

std::optional<std::string> pattern_bars(const uint8_t* p, int bpm, int beats_per_bar) {
  const auto first = start_row(p, bpm);
  const long rows = long(load<int16_t>(p + pattern_rec::rows)) * load<int16_t>(p + pattern_rec::repeats);
  if (!first || *first < 0 || rows <= 0) return std::nullopt;
  const long per_bar = long(int8_t(p[pattern_rec::rows_per_beat])) * beats_per_bar;
  const long a = *first / per_bar + 1, b = (*first + rows - 1) / per_bar + 1;
  return a == b ? "bar " + std::to_string(a) : "bars " + std::to_string(a) + "-" + std::to_string(b);
}

std::string record_role(uint8_t op, const uint8_t* r, int bpm) {
  const auto styles = styles_of(op);
  switch (op) {
    case kOscillator: {
      const unsigned w = r[oscillator_rec::waveform];
      std::string s = "sound source: " + choice(styles, "waveform", long(w));
      if (w == 3 || w == 4) s += ", shape " + std::to_string(r[oscillator_rec::shape]);
      s += ", amplitude " + num(r[oscillator_rec::amplitude] / 255.0, 2);
      if (r[oscillator_rec::vibrato_depth]) s += ", vibrato";
      if (r[oscillator_rec::mix_mode]) s += ", mixed by " + choice(styles, "mix_mode", r[oscillator_rec::mix_mode]);
      return s;
    }
    case kFilter: {
      if (r[filter_rec::bypass]) return "filter, bypassed";
      const int f = load<int16_t>(r + filter_rec::frequency);
      const std::string mode = choice(styles, "mode", r[filter_rec::mode]);
      std::string s = f < 0 ? mode + " at a negative frequency: self-oscillating, a resonant tone"
                            : f == 0 ? mode + " at 0 Hz (moved by its modulation or envelopes)"
                                     : mode + " at " + std::to_string(f) + " Hz";
      const int drive = int8_t(r[filter_rec::drive]);
      if (drive > 0) s += ", input " + gain_text(1 + drive / 16.0);
      if (r[filter_rec::dry]) s += ", " + num(r[filter_rec::dry] / 2.55) + "% dry";
      return s;
    }
    case kDelay: {
      if (r[delay_rec::bypass]) return "delay, bypassed";
      const double g = int8_t(r[delay_rec::feedback]) / 64.0;
      const unsigned t = load<uint16_t>(r + delay_rec::time);
      const unsigned sync = load<uint16_t>(r + delay_rec::sync_rows);
      if (t == 0 && sync == 0 && !load<uint16_t>(r + delay_rec::jitter) &&
          !load<uint16_t>(r + delay_rec::mod_depth) && !load<uint16_t>(r + delay_rec::stereo))
        return "no delay: a gain stage of " + gain_text(1 + g);
      std::string s = "echo after ";
      if (sync) s += std::to_string(sync) + " rows" + (t ? " + " : "");
      if (t || !sync) s += duration(t);
      return s + ", feedback " + gain_text(g);
    }
    case kChorus:
      return "chorus of " + std::to_string(r[chorus_rec::voices]) + " voices, depth " +
             duration(load<uint16_t>(r + chorus_rec::depth)) + ", output " +
             gain_text(1 + int8_t(r[chorus_rec::gain]) / 64.0);
    case kDistortion:
      return "distortion, drive " + num(r[distortion_rec::drive] / 255.0, 2) + ", exponent " +
             num(load<int16_t>(r + distortion_rec::exponent) / 255.0, 2) + ", level " +
             num(r[distortion_rec::level] / 255.0, 2);
    case kWaveshaper:
      return "shaper: " + choice(styles, "mode", r[waveshaper_rec::mode]) + " curve, input " +
             gain_text(1 + load<uint16_t>(r + waveshaper_rec::pregain) / 32.0) + ", output " +
             num(r[waveshaper_rec::gain] / 255.0, 2);
    case kModulation: {
      const unsigned type = r[modulation_rec::source_type];
      const unsigned idx = r[modulation_rec::source_index];
      const std::string from =
          type == 0   ? (idx == 31 ? std::string("the master output") : "track " + std::to_string(idx + 1) + "'s output")
          : type == 1 ? (idx < 4 ? "note parameter p" + std::to_string(idx + 1) : std::string("the note channel"))
          : type <= 3 ? std::string("the note's period")
                      : std::string("nothing (unknown source)");
      return "drives its parameter from " + from;
    }
    case kEnvelope: {
      const bool rel = r[envelope_rec::note_relative];
      std::string s = rel ? "restarts with every note" : "runs with the song, from frame 0";
      if (r[envelope_rec::loop]) s += ", held in a sustain loop until '==='";
      if (r[envelope_rec::channel]) s += ", notes of channel " + std::to_string(r[envelope_rec::channel]) + " only";
      (void)bpm;
      return s;
    }
    default: return {};
  }
}

}  // namespace fx::song
