#include "view/meters.h"

#include <algorithm>
#include <cmath>

namespace fx {

double peak_dbfs(double fraction) {
  return fraction > 1e-9 ? 20.0 * std::log10(fraction) : -1e9;
}

double meter_fraction(double db) {
  // Piecewise linear in dB: (dB at the start of a piece, fraction there,
  // fraction per dB).
  struct Piece {
    double db, at, slope;
  };
  static constexpr Piece kPieces[] = {
      {-70, 0.000, 0.0025}, {-60, 0.025, 0.005}, {-50, 0.075, 0.0075},
      {-40, 0.150, 0.015},  {-30, 0.300, 0.020}, {-20, 0.500, 0.025},
  };
  if (!(db > -70.0)) return 0.0;
  if (db >= 0.0) return 1.0;
  const Piece* p = kPieces;
  for (const Piece& q : kPieces)
    if (db >= q.db) p = &q;
  return p->at + (db - p->db) * p->slope;
}

void PeakMeter::fall(double now_ms) {
  if (last_ms_ >= 0 && now_ms > last_ms_) level_ -= kFallDbPerS * (now_ms - last_ms_) / 1000.0;
  last_ms_ = now_ms;
  if (level_ < -90.0) level_ = -1e9;
  if (now_ms - hold_ms_ > kHoldMs) hold_ = level_;
}

void PeakMeter::feed(double now_ms, double fraction, bool clipped) {
  fall(now_ms);
  const double db = peak_dbfs(fraction);
  level_ = std::max(level_, db);
  if (db >= hold_ || now_ms - hold_ms_ > kHoldMs) {
    hold_ = std::max(db, level_);
    hold_ms_ = now_ms;
  }
  if (clipped) clip_ = true;
}

void PeakMeter::idle(double now_ms) { fall(now_ms); }

}  // namespace fx
