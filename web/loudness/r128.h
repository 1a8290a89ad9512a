// Loudness after EBU R128 (ITU-R BS.1770-4 integrated loudness, EBU Tech
// 3342 loudness range, the short-term loudness of the last 3 s, a 4x
// oversampled true peak) for interleaved 16-bit
// audio, computed step by step as libebur128 1.2 computes it, so that a
// report printed from either gives the same figures. The WebAssembly build
// uses it where libebur128 cannot be had (ebur128.h beside this file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx::r128 {

class Meter {
 public:
  explicit Meter(unsigned channels, unsigned long rate);
  void add_frames(const int16_t* frames, size_t n);
  // -inf when no block is above the gates.
  double integrated() const;
  double range() const;
  // The larger of the true peak and the sample peak of a channel, linear.
  double true_peak(unsigned channel) const;
  // The same over the frames of the last add_frames() alone.
  double prev_true_peak(unsigned channel) const;
  // The loudness of the last 3 s (what has not been added counts as
  // silence); -inf for silence.
  double short_term() const;

 private:
  void filter(const int16_t* frames, size_t n);
  double block_energy(size_t frames_per_block) const;
  void true_peak_add(const int16_t* frames, size_t n);

  unsigned channels_;
  size_t per_100ms_;
  double b_[5], a_[5];
  std::vector<double> v_;       // filter state, 5 per channel
  std::vector<double> audio_;   // the filtered frames of the last 3 s, a ring
  size_t audio_frames_, audio_index_ = 0;
  size_t needed_, short_term_counter_ = 0;
  std::vector<double> blocks_, short_terms_;
  // The true-peak interpolator: a 49-tap windowed sinc in 4 phases.
  struct Phase {
    std::vector<unsigned> index;
    std::vector<double> coeff;
  };
  std::vector<Phase> phases_;
  unsigned delay_;
  std::vector<float> z_;  // the interpolator's input history, delay_ per channel
  unsigned zi_ = 0;
  std::vector<double> sample_peak_, true_peak_;
  std::vector<double> prev_sample_peak_, prev_true_peak_;  // of the last add_frames()
};

}  // namespace fx::r128
