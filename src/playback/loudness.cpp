#include "playback/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "format/timing.h"

namespace fx {

double dbtp(double peak) {
  return peak > 0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

LiveLoudness::LiveLoudness() { reset(); }

LiveLoudness::~LiveLoudness() {
  auto* st = static_cast<ebur128_state*>(state_);
  if (st) ebur128_destroy(&st);
}

void LiveLoudness::reset() {
  auto* st = static_cast<ebur128_state*>(state_);
  if (st) ebur128_destroy(&st);
  state_ = ebur128_init(2, kSampleRate, EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
  blocks_.clear();
  first_ = 0;
  window_frames_ = 0;
  since_measured_ = 0;
  short_term_ = -std::numeric_limits<double>::infinity();
}

void LiveLoudness::add(std::span<const int16_t> s) {
  if (!state_ || s.size() < 2) return;
  auto* st = static_cast<ebur128_state*>(state_);
  const size_t frames = s.size() / 2;
  ebur128_add_frames_short(st, s.data(), frames);
  double tp0 = 0, tp1 = 0;
  ebur128_prev_true_peak(st, 0, &tp0);
  ebur128_prev_true_peak(st, 1, &tp1);
  blocks_.push_back({int64_t(frames), std::max(tp0, tp1)});
  window_frames_ += int64_t(frames);
  // Keep 3 s: drop the oldest blocks that the window no longer needs.
  constexpr int64_t kWindow = 3 * kSampleRate;
  while (first_ + 1 < blocks_.size() && window_frames_ - blocks_[first_].frames >= kWindow) {
    window_frames_ -= blocks_[first_].frames;
    ++first_;
  }
  if (first_ > 1024) {
    blocks_.erase(blocks_.begin(), blocks_.begin() + std::ptrdiff_t(first_));
    first_ = 0;
  }
  since_measured_ += int64_t(frames);
  if (since_measured_ >= kSampleRate / 10 || short_term_ == -std::numeric_limits<double>::infinity()) {
    since_measured_ = 0;
    double v = 0;
    short_term_ = ebur128_loudness_shortterm(st, &v) == EBUR128_SUCCESS
                      ? v
                      : -std::numeric_limits<double>::infinity();
  }
}

double LiveLoudness::true_peak_dbtp() const {
  double tp = 0;
  for (size_t i = first_; i < blocks_.size(); ++i) tp = std::max(tp, blocks_[i].peak);
  return dbtp(tp);
}

}  // namespace fx
