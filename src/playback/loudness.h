// Loudness and true peak with libebur128, for the render report and for the
// player's meters alike.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fx {

// dBTP of a true peak as the meter gives it (1.0 is full scale); -inf for
// silence.
double dbtp(double peak);

// The loudness of audio as it plays, measured as the render report
// measures a render (libebur128): the short-term loudness (the last 3 s) and the true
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

}  // namespace fx
