// What a musician wants to know about a render: its length, the peaks, the
// clipping, the DC offset and the loudness (EBU R128, through libebur128).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fx {

struct AudioReport {
  int64_t frames = 0;
  double peak_dbfs[2] = {};    // per channel, 20 log10(max |s| / 32768); -inf when silent
  double true_peak_dbtp = 0;   // the larger channel's true peak (4x oversampled)
  int64_t clipped = 0;         // samples at full scale: |s| >= 32767, where the mixer clamps
  double dc_offset[2] = {};    // per channel, the mean sample / 32768
  double integrated_lufs = 0;  // -inf when too short or too quiet to measure
  double range_lu = 0;         // loudness range
};

// Measures interleaved 16-bit stereo at 44,100 Hz. False with *error when
// the loudness meter cannot be set up. Without `loudness` the meter is not
// run (it costs more than the rest together): the true peak, the loudness
// and its range stay 0.
bool analyse_audio(std::span<const int16_t> interleaved, AudioReport* out, std::string* error,
                   bool loudness = true);

// The loudness of audio as it plays, measured as analyse_audio measures a
// render (libebur128): the short-term loudness (the last 3 s) and the true
// peak (4x oversampled) of the same 3 s.
class LiveLoudness {
 public:
  LiveLoudness();
  ~LiveLoudness();
  LiveLoudness(const LiveLoudness&) = delete;
  LiveLoudness& operator=(const LiveLoudness&) = delete;
  bool ok() const { return state_ != nullptr; }
  // Adds interleaved 16-bit stereo frames that follow the ones before.
  void add(std::span<const int16_t> interleaved);
  // Forgets what was heard (a jump: the next frames do not follow).
  void reset();
  // LUFS of the last 3 s, as of the last tenth of a second added (the meter
  // sums its whole window for it); -inf until something was heard.
  double short_term_lufs() const { return short_term_; }
  // dBTP of the last 3 s; -inf when they were silent.
  double true_peak_dbtp() const;

 private:
  void* state_ = nullptr;  // the meter's ebur128_state
  // The true peak of each block added in the last 3 s, as (frames, peak).
  struct Block {
    int64_t frames;
    double peak;
  };
  std::vector<Block> blocks_;
  size_t first_ = 0;
  int64_t window_frames_ = 0;
  int64_t since_measured_ = 0;
  double short_term_;
};

// The report as lines for stderr ("length: ..."), each ending in '\n'.
// length_note says how the length was chosen (may be empty).
std::string report_lines(const AudioReport& r, const std::string& length_note);
// The report as one JSON object (no trailing newline); -inf values are null.
std::string report_json(const AudioReport& r, const std::string& length_note);

// "1:45.000" for a number of frames.
std::string clock_text(int64_t frames);

}  // namespace fx
