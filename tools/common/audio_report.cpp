#include "common/audio_report.h"
#include "format/timing.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "playback/loudness.h"

namespace fx {

bool analyse_audio(std::span<const int16_t> s, AudioReport* out, std::string* error,
                   bool loudness) {
  AudioReport r;
  r.frames = int64_t(s.size() / 2);
  int peak[2] = {0, 0};
  int64_t sum[2] = {0, 0};
  for (size_t i = 0; i < s.size(); ++i) {
    const int v = std::abs(int(s[i]));
    peak[i & 1] = std::max(peak[i & 1], v);
    sum[i & 1] += s[i];
    if (v >= 32767) ++r.clipped;
  }
  // The end as heard: the last 10 ms, not one sample (a pattern's last frame
  // already starts its first row again).
  const size_t end = std::min<size_t>(s.size(), 2 * 441);
  double squares = 0;
  for (size_t i = s.size() - end; i < s.size(); ++i) squares += double(s[i]) * s[i];
  r.end_dbfs = squares > 0 ? 10.0 * std::log10(squares / double(end)) - 20.0 * std::log10(32768.0)
                           : -std::numeric_limits<double>::infinity();
  for (int c = 0; c < 2; ++c) {
    r.peak_dbfs[c] = peak[c] ? 20.0 * std::log10(peak[c] / 32768.0)
                             : -std::numeric_limits<double>::infinity();
    r.dc_offset[c] = r.frames ? double(sum[c]) / double(r.frames) / 32768.0 : 0.0;
  }
  if (!loudness) {
    *out = r;
    return true;
  }

  ebur128_state* st =
      ebur128_init(2, kSampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
  if (!st) {
    *error = "cannot set up the loudness meter";
    return false;
  }
  // In blocks, so that the meter's own buffers stay small.
  constexpr size_t kBlock = kSampleRate;  // one second
  for (size_t f = 0; f < size_t(r.frames); f += kBlock) {
    const size_t n = std::min(kBlock, size_t(r.frames) - f);
    ebur128_add_frames_short(st, s.data() + 2 * f, n);
  }
  double loud = 0, range = 0, tp0 = 0, tp1 = 0;
  if (ebur128_loudness_global(st, &loud) != EBUR128_SUCCESS)
    loud = -std::numeric_limits<double>::infinity();
  if (ebur128_loudness_range(st, &range) != EBUR128_SUCCESS) range = 0;
  ebur128_true_peak(st, 0, &tp0);
  ebur128_true_peak(st, 1, &tp1);
  ebur128_destroy(&st);
  r.integrated_lufs = loud;
  r.range_lu = range;
  r.true_peak_dbtp = dbtp(std::max(tp0, tp1));
  *out = r;
  return true;
}

namespace {

std::string num(double v, int decimals) {
  if (std::isinf(v) && v < 0) return "-inf";
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

std::string json_num(double v, int decimals) {
  // JSON has no infinity or NaN, so both become null.
  return std::isfinite(v) ? num(v, decimals) : "null";
}

std::string json_string(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

}  // namespace

std::string report_lines(const AudioReport& r, const std::string& note) {
  std::string o;
  o += "length: " + report_clock(r.frames) + " (" + std::to_string(r.frames) + " frames" +
       (note.empty() ? "" : ", " + note) + ")\n";
  o += "peak: left " + num(r.peak_dbfs[0], 2) + " dBFS, right " + num(r.peak_dbfs[1], 2) +
       " dBFS, true peak " + num(r.true_peak_dbtp, 2) + " dBTP\n";
  o += "clipped samples: " + std::to_string(r.clipped) + "\n";
  o += "DC offset: left " + num(r.dc_offset[0] * 100.0, 4) + " %, right " +
       num(r.dc_offset[1] * 100.0, 4) + " % of full scale\n";
  o += "loudness: " + num(r.integrated_lufs, 1) + " LUFS integrated, range " +
       num(r.range_lu, 1) + " LU (EBU R128)\n";
  return o;
}

std::vector<std::string> report_warnings(const AudioReport& r) {
  std::vector<std::string> w;
  // Near silence: below -60 dBFS. A song that rings out to its own end
  // stops at the quiet of the length rule (within -8..8, about -72 dBFS).
  if (r.end_dbfs > -60.0)
    w.push_back("the render ends while the song still sounds: its last 10 ms are at " +
                num(r.end_dbfs, 1) +
                " dBFS, heard as a click; let it ring out (a longer --seconds or --end, a "
                "length in [header], or a ring on the last pattern)");
  if (r.true_peak_dbtp > 0.0)
    w.push_back("the true peak is " + num(r.true_peak_dbtp, 2) +
                " dBTP, above 0 dBTP: between the samples the wave goes past full scale, and "
                "a converter or a lossy encoding may clip it; lower the mix (master_gain or "
                "the loudest track's volume) by at least that much");
  return w;
}

std::string report_json(const AudioReport& r, const std::string& note) {
  std::string o = "{";
  o += "\"frames\": " + std::to_string(r.frames);
  o += ", \"seconds\": " + num(double(r.frames) / double(kSampleRate), 6);
  o += ", \"length_source\": " + json_string(note);
  o += ", \"peak_dbfs\": [" + json_num(r.peak_dbfs[0], 3) + ", " + json_num(r.peak_dbfs[1], 3) + "]";
  o += ", \"true_peak_dbtp\": " + json_num(r.true_peak_dbtp, 3);
  o += ", \"clipped_samples\": " + std::to_string(r.clipped);
  o += ", \"dc_offset\": [" + json_num(r.dc_offset[0], 8) + ", " + json_num(r.dc_offset[1], 8) + "]";
  o += ", \"integrated_lufs\": " + json_num(r.integrated_lufs, 2);
  o += ", \"loudness_range_lu\": " + json_num(r.range_lu, 2);
  return o + "}";
}

}  // namespace fx
