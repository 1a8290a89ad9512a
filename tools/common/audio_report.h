// What a musician wants to know about a render: its length, the peaks, the
// clipping, the DC offset and the loudness (EBU R128, through libebur128).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/timing.h"

namespace fx {

struct AudioReport {
  int64_t frames = 0;
  double peak_dbfs[2] = {};    // per channel, 20 log10(max |s| / 32768); -inf when silent
  double true_peak_dbtp = 0;   // the larger channel's true peak (4x oversampled)
  int64_t clipped = 0;         // samples at full scale: |s| >= 32767, where the mixer clamps
  double dc_offset[2] = {};    // per channel, the mean sample / 32768
  double integrated_lufs = 0;  // -inf when too short or too quiet to measure
  double range_lu = 0;         // loudness range
  double end_dbfs = 0;         // the level of the last 10 ms (RMS); -inf when silent
};

// Measures interleaved 16-bit stereo at 44,100 Hz. False with *error when
// the loudness meter cannot be set up. Without `loudness` the meter is not
// run (it costs more than the rest together): the true peak, the loudness
// and its range stay 0.
bool analyse_audio(std::span<const int16_t> interleaved, AudioReport* out, std::string* error,
                   bool loudness = true);

// The report as lines for stderr ("length: ..."), each ending in '\n'.
// length_note says how the length was chosen (may be empty).
std::string report_lines(const AudioReport& r, const std::string& length_note);
// What the report warns about beyond clipping, one line each, without the
// tool's name: a render that ends while the song still sounds (its last
// 10 ms above -60 dBFS), a true peak above 0 dBTP.
std::vector<std::string> report_warnings(const AudioReport& r);

// The report as one JSON object (no trailing newline); -inf values are null.
std::string report_json(const AudioReport& r, const std::string& length_note);

// The tools' clock, "1:45.000": to the nearest millisecond.
inline std::string report_clock(int64_t frames) { return clock_text(double(frames), 3); }

}  // namespace fx
