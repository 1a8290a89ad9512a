// The song's structure is read back from the compiled stream (tracks, their
// patterns and rows, devices and their envelopes and modulation records, the
// mixer), so the checks see exactly what the player will play.
#include "song/warnings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "format/timing.h"
#include "playback/render.h"
#include "song/names.h"
#include "song/song.h"
#include "engine/engine.h"

namespace fx::song {

namespace {

struct Child {
  size_t off;
  uint8_t op;
};

struct Device {
  size_t off;
  uint8_t op;
  std::vector<Child> children;
};

struct Pattern {
  size_t off;
  int bpm;  // the tempo in force where it stands
  std::vector<size_t> rows;
};

struct Track {
  size_t off;
  std::vector<Pattern> patterns;
  std::vector<Device> devices;
};

struct Song {
  std::vector<Track> tracks;       // before the mixer
  std::vector<size_t> late_tracks; // after it
  std::vector<Device> master;
  size_t mixer = SIZE_MAX;
  size_t last_record = SIZE_MAX;
};

Song read_song(std::span<const uint8_t> b) {
  Song s;
  int bpm = 0;
  Device* device = nullptr;
  for (size_t pos = 0; pos < b.size() && b[pos] != kTerminator;) {
    const uint8_t op = b[pos];
    const uint32_t len = kind_record_length(op);
    if (len == 0 || pos + len > b.size()) break;
    s.last_record = pos;
    const uint8_t* r = b.data() + pos;
    if (op == kTempo) {
      bpm = load<int16_t>(r + tempo_rec::tempo);
    } else if (op == kTrack) {
      device = nullptr;
      if (s.mixer == SIZE_MAX) s.tracks.push_back({pos, {}, {}});
      else s.late_tracks.push_back(pos);
    } else if (op == kMixer) {
      device = nullptr;
      if (s.mixer == SIZE_MAX) s.mixer = pos;
    } else if (op == kPattern) {
      if (s.mixer == SIZE_MAX && !s.tracks.empty())
        s.tracks.back().patterns.push_back({pos, bpm, {}});
    } else if (op == kRow) {
      if (s.mixer == SIZE_MAX && !s.tracks.empty() && !s.tracks.back().patterns.empty())
        s.tracks.back().patterns.back().rows.push_back(pos);
    } else if (is_device(op)) {
      std::vector<Device>* chain = s.mixer != SIZE_MAX ? &s.master
                                   : s.tracks.empty()  ? nullptr
                                                       : &s.tracks.back().devices;
      device = nullptr;
      if (chain) {
        chain->push_back({pos, op, {}});
        device = &chain->back();
      }
    } else if ((op == kEnvelope || op == kModulation) && device) {
      device->children.push_back({pos, op});
    } else if (find_kind(op) && find_kind(op)->level <= 2) {
      device = nullptr;
    }
    pos += len;
  }
  return s;
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string quoted_name(const uint8_t* track) {
  std::string n;
  for (uint32_t i = 0; i < track_rec::name_size && track[track_rec::name + i]; ++i) {
    const char c = char(track[track_rec::name + i]);
    n += (c >= 32 && c < 127) ? c : '?';
  }
  return n.empty() ? "" : " \"" + n + "\"";
}

std::string time_text(double frames) {
  const double s = frames / double(kSampleRate);
  const int m = int(s / 60);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%04.1f", m, s - 60.0 * m);
  return buf;
}

class Checker {
 public:
  Checker(std::span<const uint8_t> b, const SourceMap& map) : b_(b), map_(map), s_(read_song(b)) {}

  std::vector<Warning> run(const CheckOptions& options) {
    mixer_checks();
    for (size_t t = 0; t < s_.tracks.size(); ++t) track_checks(t);
    for (const Device& d : s_.master) device_checks(d, nullptr);
    std::stable_sort(out_.begin(), out_.end(),
                     [](const Warning& a, const Warning& b) { return a.offset < b.offset; });
    if (options.render) clip_check(options.ticks);
    return std::move(out_);
  }

 private:
  const uint8_t* at(size_t off) const { return b_.data() + off; }

  // A field's position, or its record's when the field was left out.
  void warn(size_t record, uint32_t field, std::string message) {
    Warning w;
    w.offset = record + field;
    auto it = map_.find(record + field);
    if (it == map_.end()) it = map_.find(record);
    if (it != map_.end()) w.pos = it->second;
    w.message = std::move(message);
    out_.push_back(std::move(w));
  }

  std::string track_label(size_t t) const {
    return "track " + std::to_string(t + 1) + quoted_name(at(s_.tracks[t].off));
  }

  void mixer_checks() {
    if (s_.mixer == SIZE_MAX) {
      if (s_.last_record != SIZE_MAX)
        warn(s_.last_record, 0,
             "the song has no [mixer], so no track reaches the output and the whole song is "
             "silent; add [mixer] after the last track");
      return;
    }
    if (s_.tracks.empty())
      warn(s_.mixer, 0,
           "no [[track]] comes before [mixer]: the mixer mixes only the tracks before it, so "
           "the song is silent; move the tracks above [mixer]");
    for (size_t t = kTrackBuffers; t < s_.tracks.size(); ++t)
      warn(s_.tracks[t].off, 0,
           "track " + std::to_string(t + 1) + quoted_name(at(s_.tracks[t].off)) +
               " is beyond the " + std::to_string(kTrackBuffers) +
               " tracks the mixer can take: it is never heard (and the player refuses the "
               "song); merge it into another track");
    for (size_t off : s_.late_tracks)
      warn(off, 0,
           "this [[track]] comes after [mixer], which mixes only the tracks before it: it is "
           "never heard; move it above [mixer]");
  }

  // Whether a child of the device sets slot `slot` to something other than
  // a multiple of the record's own value (replace, add or subtract).
  bool slot_driven(const Device& d, unsigned slot) const {
    for (const Child& c : d.children) {
      const uint8_t* r = at(c.off);
      const unsigned target = c.op == kEnvelope ? r[envelope_rec::target] : r[modulation_rec::target];
      const unsigned op = c.op == kEnvelope ? r[envelope_rec::read_op] : r[modulation_rec::read_op];
      if (target == slot && op <= 2) return true;
    }
    return false;
  }

  void oscillator_checks(const Device& d, bool first) {
    const uint8_t* r = at(d.off);
    const unsigned wave = r[oscillator_rec::waveform];
    const unsigned mix = r[oscillator_rec::mix_mode];
    if (wave > 4) {
      warn(d.off, oscillator_rec::waveform,
           "oscillator: waveform = " + std::to_string(wave) +
               " makes no sound (the waveforms are sine, noise, triangle, saw and square); "
               "choose one of them");
      return;
    }
    if (r[oscillator_rec::amplitude] == 0 && !slot_driven(d, 0))
      warn(d.off, oscillator_rec::amplitude,
           "oscillator: amplitude = 0 makes it silent (a multiplying envelope keeps it at 0); "
           "set amplitude 1..255, where 255 is full scale");
    if ((wave == 3 || wave == 4) && r[oscillator_rec::shape] == 0 && !slot_driven(d, 2))
      warn(d.off, oscillator_rec::shape,
           std::string("oscillator: a ") + (wave == 3 ? "saw" : "square") +
               " with shape = 0 (or no shape) is silent; set shape 1..255: low values are "
               "soft, 8 or more bright");
    if (first && (mix == 3 || mix == 4))
      warn(d.off, oscillator_rec::mix_mode,
           std::string("oscillator: mix_mode = \"") + (mix == 3 ? "multiply" : "divide") +
               "\" on the first device works on the track's silence and gives silence; use "
               "\"replace\" (or leave mix_mode out)");
  }

  void target_checks(const Device& d) {
    for (const Child& c : d.children) {
      const bool env = c.op == kEnvelope;
      const uint32_t field = env ? envelope_rec::target : modulation_rec::target;
      const unsigned slot = at(c.off)[field];
      if (slot >= 32 || !slot_name(d.op, slot).empty()) continue;
      warn(c.off, field,
           std::string(env ? "envelope" : "modulation") + ": target = " + std::to_string(slot) +
               " is not a parameter of " + std::string(kind_name(d.op)) +
               ", so it changes nothing; target one of " + slot_names_list(d.op));
    }
  }

  void delay_checks(const Device& d, const Track* track) {
    const uint8_t* r = at(d.off);
    const double time = load<uint16_t>(r + delay_rec::time);
    const double sync = load<uint16_t>(r + delay_rec::sync_rows);
    const double extra = load<uint16_t>(r + delay_rec::jitter) +
                         0.75 * load<uint16_t>(r + delay_rec::mod_depth) +
                         load<uint16_t>(r + delay_rec::stereo);
    // The row length comes from the pattern that plays; the longest one counts.
    double row = 0;
    int rpb = 0, bpm = 0;
    auto consider = [&](const Pattern& p) {
      const int rpm = int(int8_t(at(p.off)[pattern_rec::rows_per_beat])) * p.bpm;
      if (rpm <= 0) return;
      const double len = 2646000.0 / rpm;
      if (len > row) row = len, rpb = at(p.off)[pattern_rec::rows_per_beat], bpm = p.bpm;
    };
    if (track) {
      for (const Pattern& p : track->patterns) consider(p);
    } else {
      for (const Track& t : s_.tracks)
        for (const Pattern& p : t.patterns) consider(p);
    }
    const double total = time + sync * row + extra;
    if (total < delay_rec::line_frames) return;
    std::string sum = "time " + fmt("%.0f", time);
    if (sync > 0)
      sum += " + sync_rows " + fmt("%.0f", sync) + " x " + fmt("%.1f", row) + "-frame rows (" +
             std::to_string(rpb) + " per beat at " + std::to_string(bpm) + " bpm)";
    if (extra > 0) sum += " + jitter, modulation and stereo " + fmt("%.0f", extra);
    const long wrapped = long(std::fmod(time + sync * row, double(delay_rec::line_frames)));
    warn(d.off, time > 0 || sync == 0 ? delay_rec::time : delay_rec::sync_rows,
         "delay: " + sum + " = " + fmt("%.0f", total) +
             " frames, but the delay line holds 44,100 frames (1 s): the echo wraps around" +
             (wrapped == 0 ? " to no echo at all" : " to " + std::to_string(wrapped) + " frames") +
             "; keep time + sync_rows x row length below 44,100 (the two add up)");
  }

  void device_checks(const Device& d, const Track* track) {
    target_checks(d);
    if (d.op == kDelay) delay_checks(d, track);
  }

  void track_checks(size_t t) {
    const Track& tr = s_.tracks[t];
    for (size_t i = 0; i < tr.devices.size(); ++i) {
      if (tr.devices[i].op == kOscillator) oscillator_checks(tr.devices[i], i == 0);
      device_checks(tr.devices[i], &tr);
    }
    bool sustain = false;
    bool reads[4] = {};
    for (const Device& d : tr.devices)
      for (const Child& c : d.children) {
        const uint8_t* r = at(c.off);
        if (c.op == kEnvelope && r[envelope_rec::loop] && r[envelope_rec::note_relative])
          sustain = true;
        if (c.op == kModulation && r[modulation_rec::source_type] == 1 &&
            r[modulation_rec::source_index] < 4)
          reads[r[modulation_rec::source_index]] = true;
      }
    bool told[4] = {};
    for (const Pattern& p : tr.patterns) {
      bool release_told = false;
      for (size_t row : p.rows) {
        const uint8_t* r = at(row);
        if (r[row_rec::note] == 255 && !sustain && !release_told) {
          release_told = true;
          warn(row, row_rec::note,
               "pattern rows: '===' ends a note only on an envelope with a sustain loop, and no "
               "envelope of " + track_label(t) +
                   " has one (loop = true, note_relative = true), so the note sounds on through "
                   "this row; end it with an amplitude envelope that falls to 0, or give that "
                   "envelope a loop");
        }
        for (unsigned k = 0; k < 4; ++k) {
          const unsigned v = r[row_rec::param1 + k];
          if (v == 0 || reads[k] || told[k]) continue;
          told[k] = true;
          warn(row, row_rec::param1 + k,
               "pattern rows: p" + std::to_string(k + 1) + " = " + std::to_string(v) +
                   " is read by no modulation record of " + track_label(t) +
                   ", so it does not change this track's sound; route it with a modulation "
                   "record (source_type = \"note_param\", source_index = " + std::to_string(k) +
                   ") or leave the column '.'");
        }
      }
    }
  }

  void clip_check(int32_t ticks) {
    if (s_.mixer == SIZE_MAX || s_.tracks.empty() || ticks <= 0) return;
    std::string error;
    auto r = make_renderer(b_, &error);
    if (!r || !render_start(*r)) return;
    Engine& e = *r->engine;
    const size_t n_tracks = std::min<size_t>(s_.tracks.size(), kTrackBuffers);
    std::vector<double> blame(n_tracks, 0.0);
    long clipped = 0;
    long first = -1;
    auto count = [&](int32_t t) {
      long here = 0;
      const int16_t* s = e.song.data + size_t(t) * kFrames * 2;
      for (uint32_t i = 0; i < kFrames * 2; ++i)
        if (s[i] >= 32767 || s[i] <= -32767) {
          if (first < 0) first = long(t) * kFrames + i / 2;
          ++here;
        }
      return here;
    };
    for (int32_t t = 0; t < std::min(ticks, 4); ++t) clipped += count(t);
    for (int32_t t = 4; t < ticks; ++t) {
      if (!render_tick(*r, t)) return;
      const long here = count(t);
      clipped += here;
      if (here)
        for (size_t k = 0; k < n_tracks; ++k)
          blame[k] += double(e.peak_left[k]) + double(e.peak_right[k]);
    }
    if (clipped == 0) return;
    const uint8_t* mixer = at(s_.mixer);
    const int gain = int8_t(mixer[mixer_rec::master_gain]);
    const std::string what = "the mix clips: " + std::to_string(clipped) +
                             (clipped == 1 ? " sample reaches" : " samples reach") +
                             " full scale (32767) in the default render of " +
                             time_text(double(ticks) * kFrames) + ", the first at " +
                             time_text(double(first));
    if (gain > 0) {
      warn(s_.mixer, mixer_rec::master_gain,
           what + "; master_gain = " + std::to_string(gain) + " multiplies the mix by " +
               fmt("%.3g", 1 + gain / 64.0) + ": lower it (0 is unity)");
      return;
    }
    const size_t k = size_t(std::max_element(blame.begin(), blame.end()) - blame.begin());
    warn(s_.tracks[k].off, track_rec::volume,
         what + "; " + track_label(k) + " (volume " +
             std::to_string(at(s_.tracks[k].off)[track_rec::volume]) +
             ") is the loudest where it clips: lower its volume, the other tracks' volumes, or "
             "master_gain (gain = 1 + master_gain/64)");
  }

  std::span<const uint8_t> b_;
  const SourceMap& map_;
  Song s_;
  std::vector<Warning> out_;
};

}  // namespace

std::vector<Warning> find_warnings(std::span<const uint8_t> stream, const SourceMap& map,
                                   const CheckOptions& options) {
  return Checker(stream, map).run(options);
}

std::vector<Warning> without_allowed(std::string_view text, std::vector<Warning> warnings) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::erase_if(warnings, [&](const Warning& w) {
    return w.pos.line > 0 && w.pos.line <= lines.size() &&
           lines[w.pos.line - 1].find("# allow:") != std::string_view::npos;
  });
  return warnings;
}

std::string format_warning(const std::string& file, const Warning& w) {
  if (w.pos.line == 0)
    return file + ": offset " + std::to_string(w.offset) + ": warning: " + w.message;
  return file + ":" + std::to_string(w.pos.line) + ":" + std::to_string(w.pos.column) +
         ": warning: " + w.message;
}

bool check(std::string_view text, const std::string& file_name, std::vector<std::string>* warnings,
           std::string* error, const CheckOptions& options) {
  SourceMap map;
  CompileOptions co;
  co.source_map = &map;
  std::vector<uint8_t> bytes;
  if (!compile(text, file_name, &bytes, error, co)) return false;
  for (const Warning& w : without_allowed(text, find_warnings(bytes, map, options)))
    warnings->push_back(format_warning(file_name, w));
  return true;
}

}  // namespace fx::song
