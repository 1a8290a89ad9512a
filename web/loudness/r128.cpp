#include "r128.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fx::r128 {

namespace {

constexpr double kPi = 3.14159265358979323846;

double energy_of(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }
double loudness_of(double energy) { return 10.0 * std::log10(energy) - 0.691; }

}  // namespace

Meter::Meter(unsigned channels, unsigned long rate)
    : channels_(channels), per_100ms_((rate + 5) / 10) {
  // The K-weighting: a high shelf, then the RLB high-pass, as one filter.
  double f0 = 1681.974450955533, G = 3.999843853973347, Q = 0.7071752369554196;
  double K = std::tan(kPi * f0 / double(rate));
  const double Vh = std::pow(10.0, G / 20.0);
  const double Vb = std::pow(Vh, 0.4996667741545416);
  double pb[3], pa[3] = {1.0, 0.0, 0.0};
  const double rb[3] = {1.0, -2.0, 1.0};
  double ra[3] = {1.0, 0.0, 0.0};
  const double a0 = 1.0 + K / Q + K * K;
  pb[0] = (Vh + Vb * K / Q + K * K) / a0;
  pb[1] = 2.0 * (K * K - Vh) / a0;
  pb[2] = (Vh - Vb * K / Q + K * K) / a0;
  pa[1] = 2.0 * (K * K - 1.0) / a0;
  pa[2] = (1.0 - K / Q + K * K) / a0;
  f0 = 38.13547087602444;
  Q = 0.5003270373238773;
  K = std::tan(kPi * f0 / double(rate));
  ra[1] = 2.0 * (K * K - 1.0) / (1.0 + K / Q + K * K);
  ra[2] = (1.0 - K / Q + K * K) / (1.0 + K / Q + K * K);
  b_[0] = pb[0] * rb[0];
  b_[1] = pb[0] * rb[1] + pb[1] * rb[0];
  b_[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
  b_[3] = pb[1] * rb[2] + pb[2] * rb[1];
  b_[4] = pb[2] * rb[2];
  a_[0] = pa[0] * ra[0];
  a_[1] = pa[0] * ra[1] + pa[1] * ra[0];
  a_[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
  a_[3] = pa[1] * ra[2] + pa[2] * ra[1];
  a_[4] = pa[2] * ra[2];
  v_.assign(size_t(channels) * 5, 0.0);
  // Three seconds of filtered audio: the short-term window of the range.
  audio_frames_ = per_100ms_ * 30;
  audio_.assign(audio_frames_ * channels, 0.0);
  needed_ = per_100ms_ * 4;

  constexpr unsigned kTaps = 49, kFactor = 4;
  phases_.resize(kFactor);
  delay_ = (kTaps + kFactor - 1) / kFactor;
  for (unsigned j = 0; j < kTaps; ++j) {
    const double m = double(j) - double(kTaps - 1) / 2.0;
    double c = 1.0;
    if (std::fabs(m) > 0.000001) c = std::sin(m * kPi / kFactor) / (m * kPi / kFactor);
    c *= 0.5 * (1.0 - std::cos(2.0 * kPi * j / (kTaps - 1)));
    if (std::fabs(c) > 0.000001) {
      phases_[j % kFactor].index.push_back(j / kFactor);
      phases_[j % kFactor].coeff.push_back(c);
    }
  }
  z_.assign(size_t(delay_) * channels, 0.0f);
  sample_peak_.assign(channels, 0.0);
  true_peak_.assign(channels, 0.0);
  prev_sample_peak_.assign(channels, 0.0);
  prev_true_peak_.assign(channels, 0.0);
}

void Meter::filter(const int16_t* src, size_t n) {
  for (unsigned c = 0; c < channels_; ++c) {
    double* v = &v_[size_t(c) * 5];
    double peak = prev_sample_peak_[c];
    for (size_t i = 0; i < n; ++i) {
      const double x = double(src[i * channels_ + c]) / 32768.0;
      peak = std::max(peak, std::fabs(x));
      v[0] = x - a_[1] * v[1] - a_[2] * v[2] - a_[3] * v[3] - a_[4] * v[4];
      audio_[(audio_index_ + i) * channels_ + c] =
          b_[0] * v[0] + b_[1] * v[1] + b_[2] * v[2] + b_[3] * v[3] + b_[4] * v[4];
      v[4] = v[3];
      v[3] = v[2];
      v[2] = v[1];
      v[1] = v[0];
    }
    prev_sample_peak_[c] = peak;
    // Denormals flushed, as the filter's state is at the end of each run.
    for (int k = 0; k < 5; ++k)
      if (std::fabs(v[k]) < std::numeric_limits<double>::min()) v[k] = 0.0;
  }
}

double Meter::block_energy(size_t frames_per_block) const {
  double sum = 0.0;
  for (unsigned c = 0; c < channels_; ++c) {
    double channel = 0.0;
    if (audio_index_ < frames_per_block) {
      for (size_t i = 0; i < audio_index_; ++i) {
        const double s = audio_[i * channels_ + c];
        channel += s * s;
      }
      for (size_t i = audio_frames_ - (frames_per_block - audio_index_); i < audio_frames_; ++i) {
        const double s = audio_[i * channels_ + c];
        channel += s * s;
      }
    } else {
      for (size_t i = audio_index_ - frames_per_block; i < audio_index_; ++i) {
        const double s = audio_[i * channels_ + c];
        channel += s * s;
      }
    }
    sum += channel;
  }
  return sum / double(frames_per_block);
}

void Meter::true_peak_add(const int16_t* src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    for (unsigned c = 0; c < channels_; ++c) {
      z_[size_t(c) * delay_ + zi_] = float(double(src[i * channels_ + c]) / 32768.0);
      for (const Phase& p : phases_) {
        double acc = 0.0;
        for (size_t t = 0; t < p.index.size(); ++t) {
          unsigned k = zi_ + delay_ - p.index[t];
          if (k >= delay_) k -= delay_;
          acc += double(z_[size_t(c) * delay_ + k]) * p.coeff[t];
        }
        prev_true_peak_[c] = std::max(prev_true_peak_[c], std::fabs(double(float(acc))));
      }
    }
    if (++zi_ == delay_) zi_ = 0;
  }
}

void Meter::add_frames(const int16_t* src, size_t frames) {
  size_t done = 0;
  // The peaks of this call, then taken into the whole's.
  std::fill(prev_sample_peak_.begin(), prev_sample_peak_.end(), 0.0);
  std::fill(prev_true_peak_.begin(), prev_true_peak_.end(), 0.0);
  true_peak_add(src, frames);
  while (frames > 0) {
    if (frames >= needed_) {
      filter(src + done * channels_, needed_);
      done += needed_;
      frames -= needed_;
      audio_index_ += needed_;
      blocks_.push_back(block_energy(per_100ms_ * 4));
      short_term_counter_ += needed_;
      if (short_term_counter_ == per_100ms_ * 30) {
        short_terms_.push_back(block_energy(per_100ms_ * 30));
        short_term_counter_ = per_100ms_ * 20;
      }
      needed_ = per_100ms_;
      if (audio_index_ == audio_frames_) audio_index_ = 0;
    } else {
      filter(src + done * channels_, frames);
      audio_index_ += frames;
      short_term_counter_ += frames;
      needed_ -= frames;
      frames = 0;
    }
  }
  for (unsigned c = 0; c < channels_; ++c) {
    sample_peak_[c] = std::max(sample_peak_[c], prev_sample_peak_[c]);
    true_peak_[c] = std::max(true_peak_[c], prev_true_peak_[c]);
  }
}

double Meter::integrated() const {
  const double absolute = energy_of(-70.0);
  double sum = 0.0;
  size_t count = 0;
  for (double z : blocks_)
    if (z >= absolute) {
      sum += z;
      ++count;
    }
  if (count == 0) return -std::numeric_limits<double>::infinity();
  const double relative = sum / double(count) * std::pow(10.0, -10.0 / 10.0);
  sum = 0.0;
  count = 0;
  for (double z : blocks_)
    if (z >= relative && z >= absolute) {
      sum += z;
      ++count;
    }
  if (count == 0) return -std::numeric_limits<double>::infinity();
  return loudness_of(sum / double(count));
}

double Meter::range() const {
  const double absolute = energy_of(-70.0);
  std::vector<double> above;
  double sum = 0.0;
  for (double z : short_terms_)
    if (z >= absolute) {
      above.push_back(z);
      sum += z;
    }
  if (above.empty()) return 0.0;
  const double relative = sum / double(above.size()) * std::pow(10.0, -20.0 / 10.0);
  std::vector<double> gated;
  for (double z : above)
    if (z >= relative) gated.push_back(z);
  if (gated.empty()) return 0.0;
  std::sort(gated.begin(), gated.end());
  const double high = gated[size_t(double(gated.size() - 1) * 0.95 + 0.5)];
  const double low = gated[size_t(double(gated.size() - 1) * 0.1 + 0.5)];
  return loudness_of(high) - loudness_of(low);
}

double Meter::true_peak(unsigned channel) const {
  return std::max(true_peak_[channel], sample_peak_[channel]);
}

double Meter::prev_true_peak(unsigned channel) const {
  return std::max(prev_true_peak_[channel], prev_sample_peak_[channel]);
}

double Meter::short_term() const { return loudness_of(block_energy(per_100ms_ * 30)); }

}  // namespace fx::r128
