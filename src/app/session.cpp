#include "app/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/pace.h"
#include "format/timing.h"
#include "songfile/song_length.h"

namespace fx {

namespace {

constexpr double kTickMs = 1000.0 / 60.0;

// The tail rule of the tools, fed by the timeline's worker.
class TailLength final : public MixWatch {
 public:
  explicit TailLength(int64_t pattern_end) : pattern_end_(pattern_end), tail_(pattern_end) {}
  std::unique_ptr<MixWatch> clone() const override { return std::make_unique<TailLength>(*this); }
  bool feed(int32_t t, const int16_t* frames) override {
    return tail_.feed(int64_t(t) * kFrames, {frames, size_t(kFrames) * 2});
  }
  int64_t end_frames() const override { return tail_.end(); }
  // Before the patterns' end nothing the mix did counts.
  std::unique_ptr<MixWatch> blind_at(int32_t tick) const override {
    if (int64_t(tick) * kFrames > pattern_end_ || int64_t(tick) * kFrames >= kMaxSongFrames) return nullptr;
    return std::make_unique<TailLength>(pattern_end_);
  }

 private:
  int64_t pattern_end_;
  TailDetector tail_;
};

// A song's length as fx-render finds it.
std::unique_ptr<MixWatch> length_watch(const std::vector<uint8_t>& stream) {
  SongFile f;
  f.stream = stream;
  const SongTiming timing = song_timing(stream);
  const LengthChoice c = choose_length(f, timing, 0);
  if (c.source == LengthSource::tail) return std::make_unique<TailLength>(timing.pattern_end);
  return std::make_unique<FixedEnd>(c.frames);
}

// What is wrong with a song that loads but cannot sound.
std::vector<std::string> song_problems(const SongFacts& f) {
  std::vector<std::string> p;
  if (!f.has_mixer) p.push_back("this song has no mixer record: no track is heard");
  if (!f.has_patterns) p.push_back("this song has no pattern: no note ever plays");
  return p;
}

}  // namespace

int64_t Metre::bar_of(int64_t frame) const {
  return int64_t(std::floor(double(frame) / bar_frames()));
}
int64_t Metre::bar_start(int64_t bar) const {
  return int64_t(std::ceil(double(bar) * bar_frames()));
}
std::string Metre::text(int64_t frame) const {
  const double b = double(std::max<int64_t>(frame, 0)) / beat_frames;
  const int64_t beat = int64_t(std::floor(b));
  char s[48];
  std::snprintf(s, sizeof s, "bar %lld:%lld", (long long)(beat / kBeatsPerBar + 1),
                (long long)(beat % kBeatsPerBar + 1));
  return s;
}

Metre metre_of(const SongFacts& f) {
  Metre m;
  if (f.tempo > 0) m.beat_frames = double(kSampleRate) * 60.0 / double(f.tempo);
  return m;
}

Session::Session(SessionOptions o, TickQueue& queue)
    : opt_(std::move(o)), queue_(queue), playback_(queue, length_watch),
      loader_(opt_.threads) {}

Session::~Session() { stop(); }

void Session::say(const std::string& line) const {
  if (opt_.log) {
    opt_.log(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// A trace line: the device frame at which a version or a mute was asked
// for, so that the delay to its switch can be read off the trace.
void Session::ask(int32_t version, uint32_t mask) const {
  if (!opt_.trace) return;
  char b[96];
  std::snprintf(b, sizeof b, "ask %llu %d %u", (unsigned long long)queue_.device_frames(), version,
                mask);
  opt_.trace(b);
}

bool Session::open(std::string* error) {
  name_ = song_display_name(opt_.song);
  SongFile f;
  if (!open_song(opt_.song, &f, error)) return false;
  for (const std::string& w : f.warnings) say(w);
  latest_ = std::make_shared<const std::vector<uint8_t>>(std::move(f.stream));
  if (opt_.walk_threads > 0) playback_.set_walk_threads(opt_.walk_threads);
  std::string why;
  if (!playback_.open(latest_, &why)) {
    *error = name_ + ": " + why;
    return false;
  }
  playback_.set_repeat(opt_.repeat);
  notes_.push_back({1, f.warnings, std::make_shared<const song::SongOrigins>(f.origins),
                    std::make_shared<const std::vector<uint8_t>>(std::move(f.file))});
  status_ = playback_.status();
  metre_ = metre_of(*status_.facts);
  song_problems_ = song_problems(*status_.facts);
  for (const std::string& p : song_problems_) say("fx: " + name_ + ": " + p);
  if (opt_.watch) {
    std::string watch_error;
    watching_ = watch_.open(opt_.song, &watch_error);
    if (!watching_) say("fx: " + watch_error + "; saves are not taken up");
  }
  return true;
}

void Session::start() {
  if (opt_.threads) playback_.start();
}

void Session::stop() { playback_.stop(); }

// ---- Input -----------------------------------------------------------------

void Session::key(const KeyPress& k, double now_ms) {
  const int64_t now = heard_frame(now_ms);
  const int64_t bar = metre_.bar_of(now);
  switch (k.key) {
    case Key::escape: quit_ = true; return;
    case Key::space: toggle_pause(); return;
    case Key::left: seek(metre_.bar_start(std::max<int64_t>(bar - 1, 0))); return;
    case Key::right: seek(metre_.bar_start(bar + 1)); return;
    case Key::page_up: seek(metre_.bar_start(std::max<int64_t>(bar - 8, 0))); return;
    case Key::page_down: seek(metre_.bar_start(bar + 8)); return;
    case Key::home: seek(0); return;
    case Key::loop_start: mark_loop_start(now); return;
    case Key::loop_end: mark_loop_end(now); return;
    case Key::loop: toggle_loop(); return;
    case Key::digit:
      if (k.shift)
        toggle_solo(k.digit);
      else
        toggle_mute(k.digit);
      return;
  }
}

void Session::tick(double now_ms) {
  if (watching_) {
    const FileWatch::Event ev = watch_.poll(now_ms, opt_.quiet_ms);
    if (ev == FileWatch::Event::removed) {
      if (!file_gone_)
        say("fx: " + name_ + " is gone; playing on, and taking it up when it comes back");
      file_gone_ = true;
    } else if (ev == FileWatch::Event::changed) {
      file_gone_ = false;
      loader_.request(opt_.song);
    }
  }
  take_load(now_ms);
  if (!opt_.threads) playback_.pump();
  follow_status();
}

void Session::take_load(double) {
  SongLoader::Result r;
  if (!loader_.take(&r)) return;
  if (!r.ok) {
    if (r.error != last_error_) say(r.error);
    last_error_ = r.error;
    load_error_ = lines_of(r.error);
    load_error_.insert(load_error_.begin(),
                       "the last save does not load; the version before plays on:");
    return;
  }
  last_error_.clear();
  load_error_.clear();
  if (r.file.stream == *latest_) return;  // saved again as it was
  std::string why;
  if (!Playback::loadable(r.file.stream, &why)) {
    say(name_ + ": " + why);
    load_error_ = {name_ + ": " + why};
    return;
  }
  for (const std::string& w : r.file.warnings) say(w);
  latest_ = std::make_shared<const std::vector<uint8_t>>(std::move(r.file.stream));
  ++asked_version_;
  notes_.push_back({asked_version_, std::move(r.file.warnings),
                    std::make_shared<const song::SongOrigins>(std::move(r.file.origins)),
                    std::make_shared<const std::vector<uint8_t>>(std::move(r.file.file))});
  // Only the versions that can still be heard keep theirs.
  if (notes_.size() > 4) notes_.erase(notes_.begin());
  ask(asked_version_, mask());
  playback_.reload(latest_);
}

void Session::follow_status() {
  const int32_t before = status_.version;
  status_ = playback_.status();
  // Where each switch was handed to the device: it is heard from the first
  // piece the device had not begun then.
  if (status_.switches != switches_traced_ && opt_.trace) {
    char b[96];
    std::snprintf(b, sizeof b, "switch %llu %d %u", (unsigned long long)status_.switched_at,
                  status_.version, status_.silenced);
    opt_.trace(b);
  }
  switches_traced_ = status_.switches;
  if (status_.version != before && status_.facts) {
    metre_ = metre_of(*status_.facts);
    song_problems_ = song_problems(*status_.facts);
    say("fx: " + name_ + " reloaded (version " + std::to_string(status_.version) +
        "), playing on from " + play_time_text(status_.position) + "");
  }
  // Too slow for real time: said once per version, and kept on screen.
  if (status_.slowness > 1.0 && pace_told_ != status_.version) {
    pace_told_ = status_.version;
    pace_line_ = pace_warning(status_.slowness * kTickMs, kTickMs);
    say("fx: " + name_ + ": " + pace_line_);
  } else if (pace_told_ != status_.version) {
    pace_line_.clear();
  }
  if (status_.switching && status_.pending_slowness > 1.0 &&
      pending_pace_told_ != status_.pending_version) {
    pending_pace_told_ = status_.pending_version;
    char b[200];
    std::snprintf(b, sizeof b,
                  "version %d synthesises %.1f times slower than real time: it takes over "
                  "from where its walk stands and plays as far as it can",
                  status_.pending_version, status_.pending_slowness);
    pending_pace_line_ = b;
    say("fx: " + name_ + ": " + pending_pace_line_);
  } else if (!status_.switching || status_.pending_version != pending_pace_told_) {
    pending_pace_line_.clear();
  }
}

// ---- Commands ---------------------------------------------------------------

void Session::seek(int64_t frame) {
  playback_.seek_frame(std::max<int64_t>(frame, 0));
  status_.ended = false;
}

void Session::toggle_pause() {
  if (status_.ended) {
    paused_ = false;
    playback_.set_paused(false);
    seek(0);
    return;
  }
  paused_ = !paused_;
  playback_.set_paused(paused_);
}

const Session::VersionNotes* Session::notes_of(int32_t version) const {
  for (const VersionNotes& n : notes_)
    if (n.version == version) return &n;
  return nullptr;
}

std::vector<int> Session::voices_of(int track) const {
  const VersionNotes* n = notes_of(status_.version);
  const int tracks = status_.facts ? int(status_.facts->track_names.size()) : 0;
  if (track < 0 || track >= tracks || track >= kTrackSlots) return {};
  if (!n || !n->origins || int(n->origins->tracks.size()) != tracks) return {track};
  const int song_track = n->origins->tracks[size_t(track)].song_track;
  std::vector<int> voices;
  for (int k = 0; k < tracks && k < kTrackSlots; ++k)
    if (n->origins->tracks[size_t(k)].song_track == song_track) voices.push_back(k);
  return voices;
}

uint32_t Session::mask() const {
  return silence_.mask(silence_.solo < 0 ? std::vector<int>{} : voices_of(silence_.solo));
}

void Session::apply_silence() {
  ask(asked_version_, mask());
  playback_.set_silenced(mask());
}

void Session::toggle_mute(int track) {
  const std::vector<int> voices = voices_of(track);
  if (voices.empty()) return;
  silence_.toggle(voices, false);
  apply_silence();
}

void Session::toggle_solo(int track) {
  const std::vector<int> voices = voices_of(track);
  if (voices.empty()) return;
  silence_.toggle(voices, true);
  apply_silence();
}

void Session::push_loop() { playback_.set_loop(loop_begin_, loop_end_, loop_on_); }

void Session::mark_loop_start(int64_t frame) {
  const int64_t bar = metre_.bar_of(frame);
  loop_begin_ = metre_.bar_start(bar);
  loop_end_ = std::max(loop_end_, metre_.bar_start(bar + 1));
  push_loop();
}

void Session::mark_loop_end(int64_t frame) {
  const int64_t bar = metre_.bar_of(frame);
  loop_begin_ = std::min(loop_begin_, metre_.bar_start(bar));
  loop_end_ = metre_.bar_start(bar + 1);
  push_loop();
}

void Session::set_loop(int64_t begin, int64_t end) {
  loop_begin_ = std::max<int64_t>(begin, 0);
  loop_end_ = std::max(end, loop_begin_);
  push_loop();
}

void Session::toggle_loop() {
  loop_on_ = !loop_on_;
  push_loop();
}

// ---- What is heard ------------------------------------------------------------

int64_t Session::heard_frame(double now_ms) const {
  TickQueue::Heard h;
  if (queue_.heard(now_ms, &h) && h.frame >= 0) return h.frame;
  return std::max<int64_t>(status_.position, 0);
}

SessionView Session::view(double now_ms) const {
  SessionView v;
  v.name = name_;
  TickQueue::Heard h;
  const bool heard = queue_.heard(now_ms, &h) && h.frame >= 0;
  v.heard_frame = heard ? h.frame : std::max<int64_t>(status_.position, 0);
  v.version = heard ? h.version : status_.version;
  v.song = status_.song;
  v.facts = status_.facts;
  v.metre = metre_;
  v.length = status_.length;
  v.length_known = status_.length_known;
  v.paused = paused_;
  v.ended = status_.ended && !heard;
  v.switching = status_.switching;
  v.state = paused_ ? "paused" : v.ended ? "at the end (Space plays again)" : "playing";
  if (status_.switching) v.state += ", taking up the new version";
  if (status_.jumping) v.state += ", finding the place";
  if (v.facts) {
    const SongFacts& f = *v.facts;
    const bool song_solo = std::find(f.track_soloed.begin(), f.track_soloed.end(), true) !=
                           f.track_soloed.end();
    const std::vector<int> soloed =
        silence_.solo >= 0 ? voices_of(silence_.solo) : std::vector<int>{};
    const uint32_t silenced = mask();
    for (size_t k = 0; k < f.track_names.size(); ++k) {
      SessionView::Track t;
      t.name = f.track_names[k];
      t.song_muted = f.track_muted[k];
      t.song_soloed = f.track_soloed[k];
      t.silent = t.song_muted || (song_solo && !t.song_soloed);
      if (k < size_t(kTrackSlots)) {
        t.level = heard && !paused_ ? h.levels[k] : 0.0f;
        t.muted = (silence_.muted >> k & 1u) != 0;
        t.soloed = std::find(soloed.begin(), soloed.end(), int(k)) != soloed.end();
        t.silent = t.silent || (silenced >> k & 1u) != 0;
      }
      v.tracks.push_back(t);
    }
  }
  if (heard && !paused_) v.output.assign(h.frames, h.frames + kFrames * 2);
  v.loop_begin = loop_begin_;
  v.loop_end = loop_end_;
  v.loop_on = loop_on_;
  v.repeat = opt_.repeat;
  if (file_gone_) v.problems.push_back(name_ + " is gone; playing on until it comes back");
  v.problems.insert(v.problems.end(), load_error_.begin(), load_error_.end());
  v.problems.insert(v.problems.end(), song_problems_.begin(), song_problems_.end());
  if (!pace_line_.empty()) v.problems.push_back(pace_line_);
  if (!pending_pace_line_.empty()) v.problems.push_back(pending_pace_line_);
  if (const VersionNotes* n = notes_of(v.version)) {
    v.warnings = n->warnings;
    v.origins = n->origins;
    v.file = n->file;
  }
  return v;
}

}  // namespace fx
