// Stems: each track as it enters the mixer's sum, after volume, pan and the
// end-of-track cut-off, taken in the same walks that render the mix.
//
// The relation to the mix is exact by construction. Let S_k be the mixer's
// running sum after tracks 1..k (in track order, with the mixer's own fused
// steps) and M(x) = the stored sample of x (times the master gain, clamped to
// +-32767, truncated toward zero), so that the mix is M(S_n) before the
// master chain. Stem k is M(S_k) - M(S_(k-1)), held to +-32767 where the
// difference does not fit. The differences telescope, so the stems add up to
// the mix sample for sample, clipped samples included, wherever no stem
// sample is held and the song has no master-chain devices; each stem is
// within 2 of its track's own truncated contribution, and a track that adds
// nothing has an all-zero stem.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace fx {

struct TrackInfo {
  int number;        // 1 for the first track
  std::string name;  // the track record's name, "" when none
};

// The tracks that the mixer mixes, numbered as every walk after the first
// numbers them: the track records from the start marker (see
// steady_resume_point) to the mixer, at most 31. Tracks before the start
// marker are never heard and have no number.
std::vector<TrackInfo> song_tracks(std::span<const uint8_t> stream);

// The master gain of the first mixer record (1 without one).
float song_master_gain(std::span<const uint8_t> stream);

// A file name for a stem: "01-kick" (the number, and the name with every
// character other than letters, digits, '.', '_' and '-' made '_').
std::string stem_base_name(const TrackInfo& t);

class StemTap {
 public:
  StemTap(int tracks, float master_gain);
  // Takes the stems of the tick just walked; call after every walk.
  void capture(const Engine& e);
  // Interleaved stereo stem of track index k (0-based) for tick t, as last
  // captured; nullptr when tick t is no longer (or not yet) held.
  const int16_t* stem(int32_t t, int k) const;

 private:
  static constexpr int kRing = 8;  // ticks held; walks never go back more than 1
  struct Tick {
    int32_t tick = -1;
    std::vector<int16_t> samples;  // tracks x 2 x kFrames
  };
  int tracks_;
  float gain_;
  Tick ring_[kRing];
};


// The hidden file in a stems folder that lists the files of the set last
// written there, one name a line: the next set written into the folder
// removes those it does not write again, and nothing else.
inline constexpr const char* kStemsManifest = ".fx-stems";
std::string stems_manifest(const std::vector<std::string>& names);
// The files the folder's manifest lists that are not among names and are
// regular files in it (paths).
std::vector<std::string> stale_stems(const std::string& dir, const std::vector<std::string>& names);

// Parses a --solo/--mute argument: a track number (from 1) or a track name
// (exact, else ignoring case; a name shared by several tracks selects them
// all). Returns the 0-based indexes, or an error text.
bool select_tracks(const std::vector<TrackInfo>& tracks, const std::string& track,
                   std::vector<int>* out, std::string* error);

// Keeps only the audible tracks (by song_tracks' numbering): every track
// record gets mute and solo 0 (the choice replaces the song's own), and the
// returned mask has bit k set for each silenced track k, for
// Engine::silenced. A silenced
// track's volume is 0 from the first walk on, so the mixer adds exactly
// nothing from it, while it still synthesises as a muted track does.
uint32_t keep_tracks(std::vector<uint8_t>& stream, const std::vector<bool>& audible);

}  // namespace fx
