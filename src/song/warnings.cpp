// The song's structure is read back from the compiled stream (tracks, their
// patterns and rows, devices and their envelopes and modulation records, the
// mixer), so the checks see exactly what the player will play.
#include "song/warnings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/steady_walk.h"
#include "format/printable.h"
#include "format/timing.h"
#include "playback/render.h"
#include "playback/song_length.h"
#include "playback/track_threads.h"
#include "song/names.h"
#include "song/song.h"
#include "song/text.h"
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
  std::vector<Track> tracks;        // from the start marker to the mixer
  std::vector<size_t> early_tracks; // before the start marker
  std::vector<size_t> late_tracks;  // after the mixer
  std::vector<Device> master;
  size_t mixer = SIZE_MAX;
  size_t last_record = SIZE_MAX;
};

Song read_song(std::span<const uint8_t> b) {
  Song s;
  int bpm = 0;
  Device* device = nullptr;
  // Only the first walk runs what comes before the start marker.
  const size_t resume = steady_resume_point(b);
  for (size_t pos = 0; pos < b.size() && b[pos] != kTerminator;) {
    const uint8_t op = b[pos];
    const uint32_t len = kind_record_length(op);
    if (len == 0 || pos + len > b.size()) break;
    s.last_record = pos;
    const uint8_t* r = b.data() + pos;
    if (pos < resume) {
      if (op == kTempo) bpm = load<int16_t>(r + tempo_rec::tempo);
      if (op == kTrack) s.early_tracks.push_back(pos);
      pos += len;
      continue;
    }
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
  const char* name = reinterpret_cast<const char*>(track + track_rec::name);
  const std::string n = printable({name, strnlen(name, track_rec::name_size)});
  return n.empty() ? "" : " \"" + n + "\"";
}

// Where a pattern that can play starts and where its last repetition ends
// (the frame after its last one), or nothing when it never plays.
std::optional<std::pair<double, double>> pattern_span(const uint8_t* b, const Pattern& p) {
  const uint8_t* r = b + p.off;
  const int rpm = int(int8_t(r[pattern_rec::rows_per_beat])) * p.bpm;
  const int rows = load<int16_t>(r + pattern_rec::rows);
  const int repeats = load<int16_t>(r + pattern_rec::repeats);
  const bool notes = std::any_of(p.rows.begin(), p.rows.end(), [&](size_t q) {
    return b[q + row_rec::note] != 0 && b[q + row_rec::note] != 255;
  });
  if (rpm <= 0 || rows <= 0 || repeats <= 0 || !notes) return std::nullopt;
  const double start = load<int32_t>(r + pattern_rec::start_frame);
  return std::pair{start, start + repeats * (double(rows * kSampleRate) * 60.0 / rpm)};
}

class Checker {
 public:
  Checker(std::span<const uint8_t> b, const SourceMap& map, const SongOrigins* origins)
      : b_(b), map_(map), s_(read_song(b)) {
    // Each stream track answers for its chord: the first voice's number.
    group_.resize(s_.tracks.size());
    for (size_t t = 0; t < group_.size(); ++t) {
      group_[t] = t;
      if (origins && t < origins->tracks.size() && t > 0 && origins->tracks[t].voice > 0)
        group_[t] = group_[t - 1];
    }
  }

  std::vector<Warning> run(const CheckOptions& options) {
    mixer_checks();
    for (size_t t = 0; t < s_.tracks.size(); ++t) track_checks(t);
    for (const Device& d : s_.master) device_checks(d, nullptr);
    std::stable_sort(out_.begin(), out_.end(),
                     [](const Warning& a, const Warning& b) { return a.offset < b.offset; });
    if (options.render) render_checks();
    // What the voices of a chord (or the tracks of one instrument) share is
    // said once, at the place that wrote it.
    std::vector<Warning> once;
    for (Warning& w : out_) {
      const bool seen = std::any_of(once.begin(), once.end(), [&](const Warning& o) {
        return o.pos.line == w.pos.line && o.pos.column == w.pos.column && o.message == w.message &&
               (w.pos.line > 0 || o.offset == w.offset);
      });
      if (!seen) once.push_back(std::move(w));
    }
    return once;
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
    return "track " + std::to_string(group_[t] + 1) + quoted_name(at(s_.tracks[t].off));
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
    for (size_t off : s_.early_tracks)
      warn(off, 0,
           "this [[track]]" + quoted_name(at(off)) +
               " comes before [start], where every walk after the first begins: it is never "
               "heard, and tracks are numbered from [start] on (--solo, --mute, the stems, the "
               "player's keys); move [start] above the tracks");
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

  // A sustain loop from a point to itself has no length: a held note's time
  // then wraps by a division by zero, and the value it reads is no number.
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

  // The breakpoints of the envelope at off: its own and its point records'.
  long point_count(size_t off) const {
    long n = 1;
    for (size_t q = off + kind_record_length(kEnvelope);
         q + kind_record_length(kPoint) <= b_.size() && b_[q] == kPoint;
         q += kind_record_length(kPoint))
      ++n;
    return n;
  }

  // A sustain loop that the player keeps: both of its points are the
  // envelope's own.
  bool loop_holds(size_t off) const {
    const uint8_t* r = at(off);
    const long n = point_count(off);
    return r[envelope_rec::loop] && r[envelope_rec::loop_start] < n && r[envelope_rec::loop_end] < n;
  }

  // A sustain loop the player turns off, and one of no length.
  void loop_checks(const Device& d) {
    for (const Child& c : d.children) {
      const uint8_t* r = at(c.off);
      if (c.op != kEnvelope || !r[envelope_rec::loop]) continue;
      if (loop_holds(c.off)) {
        if (!r[envelope_rec::note_relative] ||
            r[envelope_rec::loop_start] != r[envelope_rec::loop_end])
          continue;
        const std::string k = std::to_string(r[envelope_rec::loop_start]);
        warn(c.off, envelope_rec::loop_end,
             "envelope: loop_start = loop_end = " + k + " makes a sustain loop of no length: while "
             "a note is held the envelope gives no number, which the device turns into a constant "
             "offset or silence; hold a level with two points of the same value and loop between "
             "them (points [..., [2000, 160], [4000, 160], ...] with loop_start = 1, loop_end = 2)");
        continue;
      }
      const long n = point_count(c.off);
      const bool end = r[envelope_rec::loop_end] >= n;
      warn(c.off, end ? envelope_rec::loop_end : envelope_rec::loop_start,
           std::string("envelope: ") + (end ? "loop_end = " : "loop_start = ") +
               std::to_string(end ? r[envelope_rec::loop_end] : r[envelope_rec::loop_start]) +
               " is beyond its " + std::to_string(n) + (n == 1 ? " point" : " points") +
               " (0.." + std::to_string(n - 1) +
               "), so the sustain loop is off and the curve plays straight through; give "
               "loop_start and loop_end points of this envelope");
    }
  }

  // Settings that turn a device into a constant offset rather than a sound.
  void offset_checks(const Device& d) {
    const uint8_t* r = at(d.off);
    if (d.op == kFilter && !r[filter_rec::bypass] && load<int16_t>(r + filter_rec::frequency) == 0 &&
        !slot_driven(d, unsigned(filter_param::frequency.slot)))
      warn(d.off, filter_rec::frequency,
           "filter: frequency = 0 (or no frequency) makes no filter: its output is a constant "
           "offset of about half of full scale, heard as a thump and silence; set frequency in "
           "Hz (30..16000), or drive it with a modulation record or an envelope");
    if (d.op == kChorus && !r[chorus_rec::bypass] && r[chorus_rec::voices] == 0 &&
        !slot_driven(d, unsigned(chorus_param::voices.slot)))
      warn(d.off, chorus_rec::voices,
           "chorus: voices = 0 (or no voices) averages no copies: its output is a constant "
           "offset of about 40 % of full scale instead of the sound; set voices 3..9");
  }

  void device_checks(const Device& d, const Track* track) {
    target_checks(d);
    loop_checks(d);
    offset_checks(d);
    if (d.op == kDelay) delay_checks(d, track);
  }

  void pattern_checks(const Pattern& p) {
    const int rpb = int8_t(at(p.off)[pattern_rec::rows_per_beat]);
    if (rpb <= 0)
      warn(p.off, pattern_rec::rows_per_beat,
           "pattern: rows_per_beat = " + std::to_string(rpb) + " gives its rows " +
               (rpb == 0 ? "no length" : "a negative length") +
               ", so the pattern never plays; set rows_per_beat 1..8 (4 rows per beat are "
               "sixteenth notes)");
  }

  void track_checks(size_t t) {
    const Track& tr = s_.tracks[t];
    if (std::none_of(tr.devices.begin(), tr.devices.end(),
                     [](const Device& d) { return d.op == kOscillator; }))
      warn(tr.off, 0,
           track_label(t) + " has no oscillator, so nothing makes its sound and it is silent "
           "(its effects work on silence); begin its chain with [[track.oscillator]], or play "
           "an instrument");
    for (const Pattern& p : tr.patterns) pattern_checks(p);
    for (size_t i = 0; i < tr.devices.size(); ++i) {
      if (tr.devices[i].op == kOscillator) oscillator_checks(tr.devices[i], i == 0);
      device_checks(tr.devices[i], &tr);
    }
    bool sustain = false;
    bool reads[4] = {};
    for (const Device& d : tr.devices)
      for (const Child& c : d.children) {
        const uint8_t* r = at(c.off);
        if (c.op == kEnvelope && r[envelope_rec::note_relative] && loop_holds(c.off))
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

  // A track that still sounds where a pattern ends and no other takes over
  // is cut there: the mixer takes nothing of it after that frame, until its
  // next pattern plays. Watched over the last tick's worth of frames before
  // the cut; the last frame mixed itself is left out, since there the
  // pattern already wraps round to its first row.
  struct Cut {
    size_t track, pattern;  // the pattern's index in its track
    int64_t last;           // the last frame mixed
    double next = -1;       // where the track's next pattern starts, or -1
    double peak = 0.0;      // as mixed, at the track's volume, 16-bit units
  };

  std::vector<Cut> cuts_to_watch() const {
    std::vector<Cut> cuts;
    for (size_t t = 0; t < std::min<size_t>(s_.tracks.size(), kTrackBuffers); ++t) {
      const Track& tr = s_.tracks[t];
      std::vector<std::optional<std::pair<double, double>>> spans;
      for (const Pattern& p : tr.patterns) spans.push_back(pattern_span(b_.data(), p));
      for (size_t i = 0; i < spans.size(); ++i) {
        if (!spans[i]) continue;
        const double end = spans[i]->second;
        Cut c{t, i, int64_t(std::ceil(end)) - 1};
        bool taken_over = false;
        for (size_t q = 0; q < spans.size(); ++q) {
          if (q == i || !spans[q] || spans[q]->second <= end) continue;
          if (spans[q]->first <= std::floor(end) + 1) taken_over = true;
          else if (c.next < 0 || spans[q]->first < c.next) c.next = spans[q]->first;
        }
        // Only where the render shows it: after the start-up walks.
        if (!taken_over && end >= 5.0 * kFrames && end < double(kSongTicks - 1) * kFrames)
          cuts.push_back(c);
      }
    }
    return cuts;
  }

  void watch_cuts(const Engine& e, int32_t tick, std::vector<Cut>& cuts) const {
    const int64_t first = int64_t(tick) * kFrames;
    for (Cut& c : cuts) {
      if (c.last < first || c.last - kFrames >= first + kFrames) continue;
      const double volume = at(s_.tracks[c.track].off)[track_rec::volume] / 255.0;
      const int16_t* buf = e.tick_buffers[c.track];
      for (int64_t f = std::max(first, c.last - kFrames + 1); f <= std::min(c.last, first + kFrames - 1); ++f)
        for (int ch = 0; ch < 2; ++ch)
          c.peak = std::max(c.peak, std::abs(double(buf[2 * (f - first) + ch])) * volume);
    }
  }

  void cut_warnings(std::vector<Cut> cuts) {
    constexpr double kHeard = 32767.0 * 0.0031622777;  // -50 dBFS
    // The voices of a chord are cut together: said once, at the loudest.
    for (size_t i = 0; i < cuts.size(); ++i)
      for (size_t j = i + 1; j < cuts.size(); ++j)
        if (group_[cuts[j].track] == group_[cuts[i].track] && cuts[j].pattern == cuts[i].pattern) {
          cuts[i].peak = std::max(cuts[i].peak, cuts[j].peak);
          cuts[j].peak = 0;
        }
    for (const Cut& c : cuts) {
      if (c.peak < kHeard) continue;
      const size_t off = s_.tracks[c.track].patterns[c.pattern].off;
      const std::string level = fmt("%.0f", 20.0 * std::log10(c.peak / 32767.0));
      std::string msg = track_label(c.track) + ": its sound is cut at " +
                        clock_text(double(c.last + 1));
      if (c.next < 0)
        msg += ", where its last pattern ends, while it still sounds at " + level +
               " dBFS (an echo, a release or a held note), because the mixer takes nothing of "
               "a track after its last pattern; add ring = \"1 bar\" (or what it needs) to "
               "this pattern, its placement or the [[track]] to let it ring out";
      else
        msg += ", where this pattern ends, while it still sounds at " + level +
               " dBFS (an echo, a release or a held note), and the track plays nothing until " +
               clock_text(c.next) + ", because the mixer takes nothing of a track between its "
               "patterns; add ring = \"1 bar\" (or what it needs) to this pattern or its "
               "placement, or let the next pattern start where this one ends";
      warn(off, 0, msg);
    }
  }

  // Renders the song as fx-render does, to its own length, on this
  // machine's threads: the clipping is heard in what fx-render writes; the
  // cuts are watched on to the last one when the song is shorter.
  void render_checks() {
    if (s_.mixer == SIZE_MAX || s_.tracks.empty()) return;
    const SongTiming timing = song_timing(b_);
    const LengthChoice length = choose_length(false, timing, 0);
    std::string error;
    auto r = make_renderer(b_, &error);
    if (!r) return;
    Engine& e = *r->engine;
    std::optional<TrackThreads> threads;
    if (machine_threads() > 1) threads.emplace(e, machine_threads());
    const size_t n_tracks = std::min<size_t>(s_.tracks.size(), kTrackBuffers);
    std::vector<double> blame(n_tracks, 0.0);
    std::vector<Cut> cuts = cuts_to_watch();
    int32_t last_tick = 0;
    for (const Cut& c : cuts) last_tick = std::max(last_tick, int32_t(c.last / kFrames) + 1);
    long clipped = 0;
    long first = -1;
    const bool by_tail = length.source == LengthSource::tail;
    auto each = [&](int32_t t) {
      long here = 0;
      const int16_t* s = e.song.data + size_t(t) * kFrames * 2;
      // Only the frames the render writes: a fixed length may end within
      // the tick (after a tail's end it is quiet anyway).
      const int64_t left = by_tail ? kFrames : length.frames - int64_t(t) * kFrames;
      const uint32_t n = uint32_t(std::clamp<int64_t>(left, 0, kFrames)) * 2;
      for (uint32_t i = 0; i < n; ++i)
        if (s[i] >= 32767 || s[i] <= -32767) {
          if (first < 0) first = long(t) * kFrames + i / 2;
          ++here;
        }
      clipped += here;
      // The start-up walks render ticks 0..4 together: the meters hold
      // tick 4's peaks only from the first steady tick on.
      if (here && t >= kFirstSteadyTick)
        for (size_t k = 0; k < n_tracks; ++k)
          blame[k] += double(e.peak_left[k]) + double(e.peak_right[k]);
      if (t >= kFirstSteadyTick) watch_cuts(e, t, cuts);
    };
    int64_t song_end = 0;
    int32_t ticks = 0;
    if (!render_to_end(*r, timing, by_tail ? -1 : length.frames, each, &song_end, &ticks)) return;
    if (ticks == 0 && last_tick > 0 && !render_start(*r)) return;
    // The start-up walks stand for ticks 0..4; a tick they rendered is not
    // walked again.
    for (int32_t t = std::max(ticks, kFirstSteadyTick); t < last_tick; ++t) {
      if (!render_tick(*r, t)) return;
      watch_cuts(e, t, cuts);
    }
    cut_warnings(cuts);
    if (clipped == 0) return;
    const uint8_t* mixer = at(s_.mixer);
    const int gain = int8_t(mixer[mixer_rec::master_gain]);
    const std::string what = "the mix clips: " + std::to_string(clipped) +
                             (clipped == 1 ? " sample reaches" : " samples reach") +
                             " full scale (32767) in the song's " + clock_text(double(song_end)) +
                             " (" + length_source_text(length.source) +
                             ", as fx-render renders it), the first at " + clock_text(double(first));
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
  std::vector<size_t> group_;  // per stream track: the first voice of its chord
  std::vector<Warning> out_;
};

}  // namespace

std::vector<Warning> find_warnings(std::span<const uint8_t> stream, const SourceMap& map,
                                   const CheckOptions& options) {
  return Checker(stream, map, options.origins).run(options);
}

std::vector<Warning> without_allowed(std::string_view text, std::vector<Warning> warnings) {
  const TextLines lines(text);
  std::erase_if(warnings, [&](const Warning& w) {
    return w.pos.line > 0 && w.pos.line <= lines.count() &&
           lines.line(w.pos.line).find("# allow:") != std::string_view::npos;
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
  SongOrigins origins;
  CompileOptions co;
  co.source_map = &map;
  co.origins = &origins;
  std::vector<uint8_t> bytes;
  if (!compile(text, file_name, &bytes, error, co)) return false;
  CheckOptions with_voices = options;
  with_voices.origins = &origins;
  for (const Warning& w : without_allowed(text, find_warnings(bytes, map, with_voices)))
    warnings->push_back(format_warning(file_name, w));
  return true;
}

}  // namespace fx::song
