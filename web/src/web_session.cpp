#include "web_session.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "songfile/song_file.h"

namespace fx::web {

namespace {

constexpr int kBeatsPerBar = 4;  // the stream keeps no metre; the text form's default
constexpr size_t kSentKept = 96;  // runs sent that the worklet may still hold

constexpr const char* kKeyHelp =
    "Space pause  \xe2\x86\x90/\xe2\x86\x92 bar  PgUp/PgDn 8 bars  Home start  [ ] loop start/end  "
    "L loop  1-9,0 mute  Shift+digit solo  \xe2\x86\x91/\xe2\x86\x93 track  +/- zoom  "
    "click: bar, name mutes, Shift solos  Esc leaves the editor";

}  // namespace

bool WebSession::load(const SongFile& song, std::string* error) {
  const bool first = !play_;
  if (first) play_ = std::make_unique<WebPlayback>();
  if (!play_->load(song.stream, error)) {
    if (first) play_.reset();
    return false;
  }
  ++loaded_version_;
  name_ = song.name;
  notes_[loaded_version_] = {std::make_shared<const std::vector<uint8_t>>(song.stream),
                             song.warnings, song.origins};
  load_error_.clear();
  if (first) {
    flush_ = true;
    ended_ = false;
  }
  follow_version();
  return true;
}

void WebSession::reset() {
  play_.reset();
  notes_.clear();
  loaded_version_ = 0;
  shown_version_ = 0;
  piece_left_ = false;
  ended_ = false;
  paused_ = false;
  silence_ = TrackSilence{};
  control_ = ViewControl{};
  load_error_.clear();
}

void WebSession::set_load_error(const std::string& message) {
  load_error_.clear();
  if (message.empty()) return;
  load_error_.push_back("the text does not compile; the version before plays on:");
  for (const std::string& l : lines_of(message)) load_error_.push_back(l);
}

void WebSession::set_checked(std::vector<std::string> warnings) {
  auto it = notes_.find(loaded_version_);
  if (it == notes_.end()) return;
  it->second.warnings = std::move(warnings);
  if (shown_version_ == loaded_version_) view_song_.warnings = it->second.warnings;
}

bool WebSession::work(double budget_ms) { return play_ && play_->work(budget_ms); }

// The version heard is the one shown: its arrangement, once it plays.
void WebSession::follow_version() {
  if (!play_ || play_->version() == shown_version_) return;
  shown_version_ = play_->version();
  // The notes of versions before it go.
  for (auto it = notes_.begin(); it != notes_.end();)
    it = it->first < shown_version_ ? notes_.erase(it) : std::next(it);
  const auto it = notes_.find(shown_version_);
  if (it == notes_.end()) return;
  view_song_ = view_song(*it->second.song, it->second.warnings, &it->second.origins);
  view_song_.beats_per_bar = kBeatsPerBar;
  meters_.set_tracks(int(view_song_.tracks.size()));
  control_.select(control_.selected, int(view_song_.tracks.size()));
}

bool WebSession::take(int max_frames, Run* out) {
  if (!play_ || max_frames <= 0) return false;
  if (!piece_left_) {
    if (!play_->next(&piece_)) {
      ended_ = true;
      return false;
    }
    piece_left_ = true;
    ended_ = false;
    follow_version();
  }
  const int n = std::min(max_frames, piece_.end - piece_.begin);
  out->frames = piece_.frames + 2 * size_t(piece_.begin);
  out->count = n;
  out->song_frame = int64_t(piece_.tick) * kFrames + piece_.begin;
  out->version = piece_.version;
  out->levels = piece_.levels;
  Sent s{taken_, n, out->song_frame, out->version,
         std::vector<float>(piece_.levels, piece_.levels + kTrackSlots),
         std::vector<int16_t>(out->frames, out->frames + 2 * size_t(n))};
  sent_.push_back(std::move(s));
  while (sent_.size() > kSentKept) sent_.pop_front();
  taken_ += n;
  piece_.begin += n;
  piece_left_ = piece_.begin < piece_.end;
  return true;
}

bool WebSession::take_flush() {
  const bool f = flush_;
  flush_ = false;
  return f;
}

void WebSession::seek(int64_t frame) {
  if (!play_) return;
  play_->seek_frame(std::max<int64_t>(frame, 0));
  piece_left_ = false;
  ended_ = false;
  flush_ = true;
  sent_.clear();
  taken_ = played_ = metered_ = 0;
  meters_.jumped();
}

void WebSession::played(int64_t frames, int gaps) {
  gaps_ = gaps;
  if (flush_) return;  // the count of what was flushed
  played_ = std::min(frames, taken_);
  const double now = emscripten_get_now();
  // The meters take every run heard since the last report, in order.
  for (const Sent& s : sent_) {
    if (s.start + s.count <= metered_) continue;
    if (s.start >= played_) break;
    meters_.heard(now, s.levels, s.frames);
    metered_ = s.start + s.count;
  }
}

int64_t WebSession::heard_frame() const {
  for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
    if (it->start <= played_) return it->song_frame + std::min<int64_t>(played_ - it->start, it->count);
  return play_ ? play_->position_frame() : 0;
}

const SongFacts& WebSession::facts() const {
  static const SongFacts none;
  return play_ ? play_->facts() : none;
}

int64_t WebSession::bar_of(int64_t frame) const {
  return int64_t(std::floor(double(frame) / (beat_frames() * kBeatsPerBar)));
}
int64_t WebSession::bar_start(int64_t bar) const {
  return int64_t(std::ceil(double(bar) * beat_frames() * kBeatsPerBar));
}

void WebSession::toggle_mute(int track, bool solo) {
  silence_.toggle(view_song_, track, solo);
  // Heard at once where the states walked so far still fit the mask: what
  // the worklet holds is walked again from the frame heard.
  if (play_ && play_->set_silenced(silence_.mask(view_song_)) && !ended_) seek(heard_frame());
}

void WebSession::key(Key k, int digit, bool shift) {
  if (!play_) return;
  const int64_t now = heard_frame();
  const int64_t bar = bar_of(now);
  switch (k) {
    case Key::space:
      if (ended_) {
        paused_ = false;
        seek(0);
      } else {
        paused_ = !paused_;
      }
      return;
    case Key::left: seek(bar_start(std::max<int64_t>(bar - 1, 0))); return;
    case Key::right: seek(bar_start(bar + 1)); return;
    case Key::page_up: seek(bar_start(std::max<int64_t>(bar - 8, 0))); return;
    case Key::page_down: seek(bar_start(bar + 8)); return;
    case Key::home: seek(0); return;
    case Key::loop_start:
      play_->set_loop(bar_start(bar), std::max(play_->loop_end(), bar_start(bar + 1)));
      return;
    case Key::loop_end:
      play_->set_loop(std::min(play_->loop_begin(), bar_start(bar)), bar_start(bar + 1));
      return;
    case Key::loop: play_->set_loop_on(!play_->loop_on()); return;
    case Key::up: control_.select(control_.selected - 1, int(view_song_.tracks.size())); return;
    case Key::down: control_.select(control_.selected + 1, int(view_song_.tracks.size())); return;
    case Key::zoom_in: control_.zoom(1, state_.position, view_song_.bar_frames()); return;
    case Key::zoom_out: control_.zoom(-1, state_.position, view_song_.bar_frames()); return;
    case Key::digit: toggle_mute(digit, shift); return;
  }
}

void WebSession::click(int x, int y, bool shift) {
  if (!state_.song) return;
  const ViewAction a = fx::click(layout_, state_, control_, x, y, shift);
  switch (a.kind) {
    case ViewAction::Kind::seek: seek(a.frame); break;
    case ViewAction::Kind::mute: toggle_mute(a.track, false); break;
    case ViewAction::Kind::solo: toggle_mute(a.track, true); break;
    case ViewAction::Kind::clear_clip: meters_.clear_clip(a.track); break;
    case ViewAction::Kind::clear_out_clip: meters_.clear_out_clip(); break;
    default: break;
  }
}

void WebSession::wheel(int x, int steps) {
  const double anchor =
      layout_.lanes.w > 0 && x >= layout_.lane_x0 ? layout_.frame_of(x) : state_.position;
  control_.zoom(steps, anchor, view_song_.bar_frames());
}

const Layout& WebSession::layout(int w, int h, FontCell cell) {
  ViewState& m = state_;
  m.song = &view_song_;
  m.title = name_;
  const double now_ms = emscripten_get_now();
  const int64_t now = heard_frame();
  const bool running = play_ && !paused_ && !(ended_ && played_ >= taken_) && played_ > 0;
  playhead_.observe(now_ms, now, running);
  m.position = playhead_.position(now_ms);
  m.time = play_time_text(now);
  if (length_known()) m.time += " / " + play_time_text(length_frames());
  m.length = length_known() ? double(length_frames()) : 0.0;
  {
    const double b = double(std::max<int64_t>(now, 0)) / beat_frames();
    const int64_t beat = int64_t(std::floor(b));
    char s[48];
    std::snprintf(s, sizeof s, "bar %lld:%lld", (long long)(beat / kBeatsPerBar + 1),
                  (long long)(beat % kBeatsPerBar + 1));
    m.bar = s;
  }
  const bool at_end = ended_ && played_ >= taken_;
  m.state = paused_ ? "paused" : at_end ? "at the end (Space plays again)" : "playing";
  if (switching()) m.state += ", taking up the new version";
  m.loop_on = play_ && play_->loop_on();
  m.loop_begin = play_ ? play_->loop_begin() : 0;
  m.loop_end = play_ ? play_->loop_end() : 0;
  m.loop = loop_text(view_song_, m.loop_begin, m.loop_end, m.loop_on, "loop off");
  if (!running) meters_.idle(now_ms);
  silence_.show(view_song_, &m.tracks);
  meters_.show(&m);
  m.selected = control_.selected;
  m.problems = load_error_;
  const SongFacts& f = facts();
  if (play_ && !f.has_mixer) m.problems.push_back("this song has no mixer record: no track is heard");
  if (play_ && !f.has_patterns) m.problems.push_back("this song has no pattern: no note ever plays");
  if (gaps_ > 0)
    m.problems.push_back("this machine cannot keep up: " + std::to_string(gaps_) + " gap" +
                         (gaps_ == 1 ? "" : "s") + " in the sound so far");
  m.help = kKeyHelp;
  control_.follow_playhead(m.position, view_song_.bar_frames());
  layout_ = lay_out(m, control_, cell, w, h);
  return layout_;
}

}  // namespace fx::web
