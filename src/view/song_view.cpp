#include "view/song_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "format/fields.h"
#include "format/kinds.h"
#include "format/records.h"
#include "format/timing.h"
#include "kinds/pattern/description.h"
#include "song/names.h"
#include "songfile/song_file.h"

namespace fx {

ViewSong view_song(std::span<const uint8_t> s, std::vector<std::string> warnings,
                   const song::SongOrigins* origins) {
  ViewSong v;
  v.warnings = std::move(warnings);
  int16_t tempo = 0;
  bool first_tempo = true, after_mixer = false;
  ViewPattern* pattern = nullptr;  // the one whose rows follow
  size_t rows_left = 0;
  for (const ChainRecord& c : record_chain(s)) {
    const uint8_t* r = s.data() + c.pos;
    if (c.op != kRow) pattern = nullptr;
    if (c.op == kTempo) {
      tempo = load<int16_t>(r + tempo_rec::tempo);
      if (first_tempo && tempo > 0) v.beat_frames = kSampleRate * 60.0 / double(tempo);
      first_tempo = false;
    } else if (c.op == kMixer) {
      after_mixer = true;
    } else if (c.op == kTrack && !after_mixer) {
      ViewSongTrack t;
      const char* name = reinterpret_cast<const char*>(r + track_rec::name);
      t.name.assign(name, strnlen(name, track_rec::name_size));
      t.song_muted = r[track_rec::mute] != 0;
      t.song_soloed = r[track_rec::solo] != 0;
      v.tracks.push_back(std::move(t));
    } else if (c.op == kPattern && !after_mixer && !v.tracks.empty()) {
      ViewPattern p;
      p.start = load<int32_t>(r + pattern_rec::start_frame);
      p.repeats = load<int16_t>(r + pattern_rec::repeats);
      const int32_t rows = load<int16_t>(r + pattern_rec::rows);
      const int32_t rpm = int32_t(load<int8_t>(r + pattern_rec::rows_per_beat)) * tempo;
      if (rpm > 0 && rows > 0) {
        p.length = double(rows) * kSampleRate * 60.0 / double(rpm);
        // Even rows are shortened by the swing, odd ones lengthened.
        const double row = kSampleRate * 60.0 / double(rpm);
        const double swing = double(load<int8_t>(r + pattern_rec::swing)) * row / 100.0;
        double at = 0;
        for (int32_t j = 0; j < rows; ++j) {
          p.row_start.push_back(at);
          at += j % 2 ? row + swing : row - swing;
        }
      }
      v.tracks.back().patterns.push_back(std::move(p));
      pattern = &v.tracks.back().patterns.back();
      rows_left = size_t(std::max(rows, 0));
    } else if (c.op == kRow && pattern && rows_left > 0) {
      pattern->rows.push_back(
          {song::note_name(r[row_rec::note]), origins ? int(origins->row_line(c.pos)) : 0});
      --rows_left;
    }
  }
  // A song track played by several stream tracks is a chord's: its voices
  // are grouped.
  if (origins && origins->tracks.size() == v.tracks.size()) {
    std::vector<int> voices;
    for (const song::TrackOrigin& o : origins->tracks) {
      if (o.song_track >= int(voices.size())) voices.resize(size_t(o.song_track) + 1);
      if (o.song_track >= 0) ++voices[size_t(o.song_track)];
    }
    for (size_t k = 0; k < v.tracks.size(); ++k) {
      const song::TrackOrigin& o = origins->tracks[k];
      if (o.song_track >= 0 && voices[size_t(o.song_track)] > 1) {
        v.tracks[k].group = o.song_track;
        v.tracks[k].voice = o.voice;
      }
    }
  }
  // Row times only for the rows that are there.
  for (ViewSongTrack& t : v.tracks)
    for (ViewPattern& p : t.patterns)
      if (p.row_start.size() > p.rows.size()) p.row_start.resize(p.rows.size());
  return v;
}

void TrackSilence::toggle(const std::vector<int>& voices, bool solo_it) {
  if (voices.empty() || voices.front() >= kTrackSlots) return;
  if (solo_it) {
    solo = solo == voices.front() ? -1 : voices.front();
    return;
  }
  const bool mute = (muted >> voices.front() & 1u) == 0;
  for (int v : voices)
    if (v < kTrackSlots) muted = mute ? muted | 1u << v : muted & ~(1u << v);
}

uint32_t TrackSilence::mask(const std::vector<int>& solo_voices) const {
  if (solo < 0) return muted;
  uint32_t m = ~0u;
  for (int v : solo_voices) m &= ~(1u << v);
  return m;
}

void TrackSilence::show(const ViewSong& song, std::vector<ViewState::Track>* tracks) const {
  const size_t n = song.tracks.size();
  tracks->resize(n);
  bool song_solo = false;
  for (const ViewSongTrack& t : song.tracks) song_solo |= t.song_soloed;
  for (size_t k = 0; k < n; ++k) {
    ViewState::Track& t = (*tracks)[k];
    t.muted = k < size_t(kTrackSlots) && (muted >> k & 1u) != 0;
    t.soloed = solo >= 0 && song.voices_of(int(k)).front() == solo;
    t.silent = (solo >= 0 && !t.soloed) || (song_solo && !song.tracks[k].song_soloed);
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl == std::string::npos ? nl : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

std::string loop_text(const ViewSong& song, int64_t begin, int64_t end, bool on,
                      const std::string& unmarked) {
  if (end <= begin) return unmarked;
  const auto bar = [&](int64_t f) { return (long long)std::floor(double(f) / song.bar_frames()) + 1; };
  char s[96];
  std::snprintf(s, sizeof s, "loop bars %lld-%lld %s", bar(begin), bar(end - 1), on ? "on" : "off");
  return s;
}

void PlayheadClock::observe(double now_ms, int64_t taken, bool running) {
  if (taken != taken_ || running != running_) {
    taken_ = taken;
    since_ms_ = now_ms;
    running_ = running;
  }
}

double PlayheadClock::position(double now_ms) const {
  if (taken_ < 0) return 0.0;
  if (!running_) return double(taken_);
  return double(taken_) + std::clamp((now_ms - since_ms_) * kSampleRate / 1000.0, 0.0, block_);
}

void ViewMeters::heard(double now_ms, std::span<const float> levels,
                       std::span<const int16_t> frames) {
  for (size_t k = 0; k < tracks_.size() && k < levels.size(); ++k)
    tracks_[k].feed(now_ms, levels[k], levels[k] >= kTrackClip);
  int peak[2] = {0, 0};
  for (size_t i = 0; i < frames.size(); ++i)
    peak[i & 1] = std::max(peak[i & 1], std::abs(int(frames[i])));
  for (int c = 0; c < 2; ++c) out_[c].feed(now_ms, peak[c] / 32768.0, peak[c] >= kSampleClip);
  loudness_.add(frames);
}

void ViewMeters::idle(double now_ms) {
  for (PeakMeter& m : tracks_) m.idle(now_ms);
  for (PeakMeter& m : out_) m.idle(now_ms);
}

void ViewMeters::clear_clip(int track) {
  if (track >= 0 && size_t(track) < tracks_.size()) tracks_[size_t(track)].clear_clip();
}

void ViewMeters::clear_out_clip() {
  for (PeakMeter& m : out_) m.clear_clip();
}

void ViewMeters::show(ViewState* s) const {
  if (s->tracks.size() < tracks_.size()) s->tracks.resize(tracks_.size());
  for (size_t k = 0; k < tracks_.size(); ++k) s->tracks[k].meter = tracks_[k].view();
  for (int c = 0; c < 2; ++c) s->out[c] = out_[c].view();
  s->short_term_lufs = loudness_.short_term_lufs();
  s->true_peak_dbtp = loudness_.true_peak_dbtp();
}

}  // namespace fx
