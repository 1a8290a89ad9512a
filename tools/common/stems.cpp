#include "common/stems.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "format/printable.h"
#include "format/records.h"
#include "songfile/files.h"
#include "songfile/song_file.h"
#include "song/names.h"
#include "arith/shared.h"
#include "engine/tracks.h"

namespace fx {

std::vector<TrackInfo> song_tracks(std::span<const uint8_t> s) {
  std::vector<TrackInfo> out;
  const size_t resume = steady_resume_point(s);
  for (const auto [pos, op] : record_chain(s)) {
    if (pos < resume) continue;
    if (op == kMixer) break;
    if (op == kTrack && out.size() < size_t(kTrackBuffers)) {
      std::string name;
      for (uint32_t i = 0; i < track_rec::name_size && s[pos + track_rec::name + i]; ++i)
        name += char(s[pos + track_rec::name + i]);
      out.push_back({int(out.size()) + 1, name});
    }
  }
  return out;
}

float song_master_gain(std::span<const uint8_t> s) {
  for (const auto [pos, op] : record_chain(s))
    if (op == kMixer)
      return fmaf_exact(float(load<int8_t>(&s[pos + mixer_rec::master_gain])), 0.015625f, 1.0f);
  return 1.0f;
}

std::string stem_base_name(const TrackInfo& t) {
  char num[16];
  // Track 3 named "Lead 1/2" becomes "03-Lead_1_2"; the number keeps tracks with equal names
  // apart.
  std::snprintf(num, sizeof num, "%02d-", t.number);
  std::string name = t.name.empty() ? "track" : t.name;
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '.' && c != '_' && c != '-') c = '_';
  }
  if (name[0] == '.') name[0] = '_';
  return num + name;
}

StemTap::StemTap(int tracks, float master_gain)
    : tracks_(std::clamp(tracks, 0, kTrackBuffers)), gain_(master_gain) {
  for (Tick& t : ring_) t.samples.assign(size_t(tracks_) * 2 * kFrames, 0);
}

void StemTap::capture(const Engine& e) {
  if (!tick_in_song(e.tick) || e.tick < 0) return;
  Tick& slot = ring_[e.tick % kRing];
  slot.tick = e.tick;
  std::fill(slot.samples.begin(), slot.samples.end(), 0);
  const int n = std::min(std::clamp<int32_t>(e.track_count, 0, kTrackBuffers), tracks_);
  float sum_left[kFrames] = {};
  float sum_right[kFrames] = {};
  int32_t before_left[kFrames] = {};
  int32_t before_right[kFrames] = {};
  for (int k = 0; k < n; ++k) {
    const int16_t* in = e.tick_buffers[k];
    int16_t* out = slot.samples.data() + size_t(k) * 2 * kFrames;
    if (!in || !e.live[k]) continue;  // adds nothing: its stem stays zero
    // The mixer's steps, frame by frame in the same order.
    const float g = fmaf_exact(-float(e.track_pan[k]), kInv255, 0.49803925f);
    const float rg = 1.0f - g;
    const float h = float(e.track_volume[k]) * kInv255;
    for (int i = 0; i < kFrames; ++i) {
      if (!mixes_frame(e, k, i)) continue;
      sum_left[i] = fmaf_exact(float(in[2 * i]) * g, h, sum_left[i]);
      sum_right[i] = fmaf_exact(rg * float(in[2 * i + 1]), h, sum_right[i]);
      const int32_t l = int32_t(clamp_full_scale(sum_left[i] * gain_));
      const int32_t r = int32_t(clamp_full_scale(sum_right[i] * gain_));
      out[2 * i] = int16_t(clamp_sample(l - before_left[i]));
      out[2 * i + 1] = int16_t(clamp_sample(r - before_right[i]));
      before_left[i] = l;
      before_right[i] = r;
    }
  }
}

const int16_t* StemTap::stem(int32_t t, int k) const {
  if (t < 0 || k < 0 || k >= tracks_) return nullptr;
  const Tick& slot = ring_[t % kRing];
  // The slot holds another tick. Samples behind a returned pointer are overwritten once capture
  // takes the slot again.
  if (slot.tick != t) return nullptr;
  return slot.samples.data() + size_t(k) * 2 * kFrames;
}


std::string stems_manifest(const std::vector<std::string>& names) {
  std::string s = "# the stems fx-render wrote here last; the next render removes those it\n"
                  "# does not write again\n";
  for (const std::string& n : names) s += n + "\n";
  return s;
}

std::vector<std::string> stale_stems(const std::string& dir, const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes;
  std::string error;
  const std::string manifest = dir + "/" + kStemsManifest;
  struct stat st;
  if (::stat(manifest.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !read_file(manifest, &bytes, &error, 1 << 16))
    return {};
  std::vector<std::string> out;
  const std::string text(bytes.begin(), bytes.end());
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string name = text.substr(at, nl - at);
    at = nl + 1;
    // Only plain names of this folder: never a path elsewhere.
    if (name.empty() || name[0] == '#' || name.find('/') != std::string::npos || name == "." ||
        name == "..")
      continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    const std::string path = dir + "/" + name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path);
  }
  return out;
}

bool select_tracks(const std::vector<TrackInfo>& tracks, const std::string& track,
                   std::vector<int>* out, std::string* error) {
  out->clear();
  if (!track.empty() && track.find_first_not_of("0123456789") == std::string::npos) {
    const long n = track.size() > 3 ? 0 : std::stol(track);
    if (n < 1 || n > long(tracks.size())) {
      *error = "track " + printable(track) + " does not exist (the song has " +
               std::to_string(tracks.size()) + " tracks, numbered from 1)";
      return false;
    }
    out->push_back(int(n) - 1);
    return true;
  }
  for (const TrackInfo& t : tracks)
    if (t.name == track) out->push_back(t.number - 1);
  if (out->empty())
    for (const TrackInfo& t : tracks)
      if (song::same_name(t.name, track)) out->push_back(t.number - 1);
  if (out->empty()) {
    std::string names;
    for (const TrackInfo& t : tracks)
      names += (names.empty() ? "" : ", ") + std::to_string(t.number) + " \"" + printable(t.name) +
               "\"";
    *error = "no track is named '" + printable(track) + "' (tracks: " +
             (names.empty() ? "none" : names) + ")";
    return false;
  }
  return true;
}

uint32_t keep_tracks(std::vector<uint8_t>& s, const std::vector<bool>& audible) {
  uint32_t silenced = 0;
  size_t k = 0;
  const size_t resume = steady_resume_point(s);
  for (const auto [pos, op] : record_chain(s)) {
    if (op == kMixer && pos >= resume) break;
    if (op != kTrack) continue;
    // The tracks before the start marker too: the first walk keeps their
    // solo flags.
    s[pos + track_rec::mute] = 0;
    s[pos + track_rec::solo] = 0;
    if (pos < resume) continue;
    if (k < audible.size() && !audible[k]) silenced |= 1u << k;
    ++k;
  }
  return silenced;
}

}  // namespace fx
