#include "app/song_player.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/timing.h"
#include "platform/file_watch.h"
#include "app/pace.h"
#include "app/video_check.h"
#include "playback/playback.h"
#include "platform/sdl_audio.h"
#include "playback/tick_queue.h"
#include "songfile/cli.h"
#include "songfile/song_file.h"
#include "songfile/song_length.h"
#include "platform/song_screen.h"
#include "view/song_check.h"
#include "view/song_view.h"
#include "view/view_layout.h"

namespace fx {

namespace {

constexpr int kLeadTicks = 8;        // queued ahead of the device (133 ms)
constexpr int kBeatsPerBar = 4;      // the stream keeps no metre; the text form's default
constexpr double kQuietMs = 80.0;    // a burst of writes is one change

constexpr const char* kKeyHelp =
    "Space pause  \xe2\x86\x90/\xe2\x86\x92 bar  PgUp/PgDn 8 bars  Home start  [ ] loop start/end  "
    "L loop  1-9,0 mute  Shift+digit solo  \xe2\x86\x91/\xe2\x86\x93 track  +/- zoom  "
    "click: bar, name mutes, Shift solos  Esc quit";

struct Options {
  std::string song;
  bool fullscreen = false, loop = false, reload = true;
  std::string trace;
};

// -1 to go on, otherwise the exit code (after the help, the version or the
// error).
int parse(int argc, char** argv, Options* o) {
  CLI::App app(
      "Without SONG, plays the built-in song full-screen for 105 seconds (Escape\n"
      "or closing the window ends it earlier).\n"
      "\n"
      "With SONG (a song in the readable text form or a binary project stream,\n"
      "told apart by content), plays it in a window to its end, and takes up\n"
      "every save of the file while it plays: the new version goes on from the\n"
      "same position. A save that does not compile leaves the old version\n"
      "playing and shows the error until the next good save.",
      "fx");
  cli::setup(app);
  app.add_option("SONG", o->song, "the song file to play and watch")->type_name("");
  bool no_reload = false;
  app.add_flag("--fullscreen", o->fullscreen, "full screen instead of a window");
  app.add_flag("--loop", o->loop, "play the whole song again and again");
  app.add_flag("--no-reload", no_reload, "do not watch the file for changes");
  app.add_option("--trace", o->trace,
                 "log where each stretch of the audio written comes from\n"
                 "(device frame, song frame, song version, silenced tracks\n"
                 "as a bit mask), one a line, and the labels drawn")
      ->type_name("FILE");
  app.footer(
      "Keys: Space pause and resume; Left/Right one bar back or ahead; Page Up/Page\n"
      "Down eight bars; Home the start; [ and ] loop start and end at the current\n"
      "bar; L loop on or off; 1-9 and 0 mute tracks 1-10, Shift with a digit solos\n"
      "the track (again: all tracks back); Up/Down the track whose rows are listed;\n"
      "+ and - zoom the arrangement (so does the mouse wheel); Escape quits.\n"
      "\n"
      "Clicks: on the ruler or a lane, the start of that bar (Shift: that exact\n"
      "place; a lane also lists its track's rows); on a track's name, mute it\n"
      "(Shift: solo it); on a clip light, put it out.\n"
      "\n"
      "Exit status: 0 when the song was ended (Escape, closing the window), 1 on a\n"
      "failure (a file that is no song, no window), 2 on a usage error.");
  if (const int rc = cli::parse(app, argc, argv); rc >= 0) return rc;
  o->reload = !no_reload;
  if (o->song.empty()) return cli::usage_error(app, "the song path is empty");
  if (app.count("--trace") && o->trace.empty())
    return cli::usage_error(app, "--trace: the path is empty");
  return -1;
}

// The length rule of the tools, fed by the timeline's worker.
class FixedLength final : public MixWatch {
 public:
  explicit FixedLength(int64_t frames) : frames_(frames) {}
  std::unique_ptr<MixWatch> clone() const override { return std::make_unique<FixedLength>(*this); }
  bool feed(int32_t t, const int16_t*) override { return int64_t(t + 1) * kFrames >= frames_; }
  int64_t end_frames() const override { return frames_; }

 private:
  int64_t frames_;
};

class TailLength final : public MixWatch {
 public:
  explicit TailLength(int64_t pattern_end) : tail_(pattern_end) {}
  std::unique_ptr<MixWatch> clone() const override { return std::make_unique<TailLength>(*this); }
  bool feed(int32_t t, const int16_t* frames) override {
    return tail_.feed(int64_t(t) * kFrames, {frames, size_t(kFrames) * 2});
  }
  int64_t end_frames() const override { return tail_.end(); }

 private:
  TailDetector tail_;
};

std::unique_ptr<MixWatch> length_watch(const std::vector<uint8_t>& stream) {
  SongFile f;
  f.stream = stream;
  const SongTiming timing = song_timing(stream);
  const LengthChoice c = choose_length(f, timing, 0);
  if (c.source == LengthSource::tail) return std::make_unique<TailLength>(timing.pattern_end);
  return std::make_unique<FixedLength>(c.frames);
}



// Bars from the song's first tempo (120 when it has none).
struct Metre {
  double beat_frames = 22050.0;
  double bar_frames() const { return beat_frames * kBeatsPerBar; }
  int64_t bar_of(int64_t frame) const { return int64_t(std::floor(double(frame) / bar_frames())); }
  int64_t bar_start(int64_t bar) const { return int64_t(std::ceil(double(bar) * bar_frames())); }
  std::string text(int64_t frame) const {
    const double b = double(std::max<int64_t>(frame, 0)) / beat_frames;
    const int64_t beat = int64_t(std::floor(b));
    char s[48];
    std::snprintf(s, sizeof s, "bar %lld:%lld", (long long)(beat / kBeatsPerBar + 1),
                  (long long)(beat % kBeatsPerBar + 1));
    return s;
  }
};

Metre metre_of(const SongFacts& f) {
  Metre m;
  if (f.tempo > 0) m.beat_frames = double(kSampleRate) * 60.0 / double(f.tempo);
  return m;
}

// What is wrong with a song that loads but cannot sound.
std::vector<std::string> song_problems(const SongFacts& f) {
  std::vector<std::string> p;
  if (!f.has_mixer) p.push_back("this song has no mixer record: no track is heard");
  if (!f.has_patterns) p.push_back("this song has no pattern: no note ever plays");
  return p;
}

class SongPlayer {
 public:
  explicit SongPlayer(Options o) : opt_(std::move(o)), playback_(length_watch) {}
  int run();

 private:
  bool open_window();
  void handle_key(const SDL_Keysym& k);
  void handle_file();
  void jump(int64_t frame);
  void switched();
  void fill_queue();
  void drain_without_device(double now_ms);
  void write_trace();
  void draw();
  int64_t playing_frame();
  void apply_silence();
  void toggle_mute(int track, bool solo);
  void handle_mouse(const SDL_Event& ev);
  void new_view();

  Options opt_;
  std::string name_;
  Playback playback_;
  SDL_Window* window_ = nullptr;
  SdlAudio audio_;
  TickQueue queue_;
  SongScreen screen_;
  bool text_ok_ = false;
  FileWatch watch_;
  bool watching_ = false;
  std::FILE* trace_ = nullptr;
  int traced_draws_ = 0;

  std::vector<std::string> reload_error_;
  std::string last_error_;
  bool file_gone_ = false;
  bool ended_ = false;
  bool paused_ = false;
  bool quit_ = false;
  TrackSilence silence_;
  std::vector<std::string> names_;
  Metre metre_;
  std::vector<std::string> problems_;

  // The view: the playing version's arrangement, what the user made of it,
  // the meters, and the last layout (for clicks).
  ViewSong view_song_;
  std::vector<std::string> warnings_, pending_warnings_;
  std::vector<uint8_t> pending_file_;  // the edit's bytes as read, for its check
  song::SongOrigins origins_, pending_origins_;  // where tracks and rows come from
  SongCheck check_;
  std::vector<std::string> checked_;
  ViewControl view_;
  ViewMeters meters_{0};
  PlayheadClock playhead_{double(kDeviceBlockFrames)};
  Layout layout_;
  ViewState view_state_;
  int32_t metered_tick_ = -1;
  uint64_t silenced_device_ = 0;  // the device frame the last mute or solo came at

  // The levels and frames of recently queued ticks, for the tick that plays.
  struct Shown {
    int32_t tick = -1;
    float levels[kTrackSlots];
    int16_t frames[kFrames * 2];
  };
  Shown shown_[TickQueue::kCapacity + 4];
  double silent_clock_ms_ = -1.0;
};

bool SongPlayer::open_window() {
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SongScreen::prepare();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "fx: cannot open a window: no window system (%s)\n", SDL_GetError());
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (const std::string why =
          invisible_video_message(driver ? driver : "", std::getenv("SDL_VIDEODRIVER"));
      !why.empty()) {
    std::fprintf(stderr, "fx: cannot open a window: %s\n", why.c_str());
    return false;
  }
  const std::string title = "fx - " + name_;
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (opt_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  // 1024 x 640, or less on a small screen.
  SDL_Rect usable{0, 0, 1024, 640};
  SDL_GetDisplayUsableBounds(0, &usable);
  const int w = std::min(1024, std::max(320, usable.w * 9 / 10));
  const int h = std::min(640, std::max(200, usable.h * 9 / 10));
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                             flags);
  if (!window_) {
    std::fprintf(stderr, "fx: cannot open a window (%s)\n", SDL_GetError());
    return false;
  }
  SDL_SetWindowMinimumSize(window_, 320, 200);
  std::string error;
  text_ok_ = screen_.open(window_, &error);
  if (!text_ok_) std::fprintf(stderr, "fx: %s; the screen shows no labels\n", error.c_str());
  return true;
}

int64_t SongPlayer::playing_frame() {
  audio_.lock();
  const int64_t f = queue_.playing_frame();
  audio_.unlock();
  return f >= 0 ? f : playback_.position_frame();
}

void SongPlayer::switched() {
  const SongFacts& f = playback_.facts();
  names_ = f.track_names;
  metre_ = metre_of(f);
  problems_ = song_problems(f);
  warnings_ = pending_warnings_;
  origins_ = pending_origins_;
  new_view();
  check_.start(playback_.version(), std::move(pending_file_), name_);
  std::fprintf(stderr, "fx: %s reloaded (version %d), playing on from %s\n", name_.c_str(),
               playback_.version(), play_time_text(playback_.position_frame()).c_str());
  std::fflush(stderr);
}

void SongPlayer::jump(int64_t frame) {
  const int32_t before = playback_.version();
  playback_.seek_frame(frame);
  if (playback_.version() != before) switched();  // an edit ready there takes over
  audio_.lock();
  queue_.clear();
  audio_.unlock();
  ended_ = false;
  meters_.jumped();
  fill_queue();
}

void SongPlayer::new_view() {
  view_song_ = view_song(*playback_.song(), warnings_, &origins_);
  view_song_.beat_frames = metre_.beat_frames;
  view_song_.beats_per_bar = kBeatsPerBar;
  meters_.set_tracks(int(view_song_.tracks.size()));
  view_.select(view_.selected, int(view_song_.tracks.size()));
}

void SongPlayer::toggle_mute(int track, bool solo) {
  silence_.toggle(view_song_, track, solo);
  apply_silence();
}

void SongPlayer::handle_mouse(const SDL_Event& ev) {
  if (ev.type == SDL_MOUSEWHEEL) {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    const double anchor = layout_.lanes.w > 0 && x >= layout_.lane_x0 ? layout_.frame_of(x)
                                                                      : view_state_.position;
    view_.zoom(ev.wheel.y, anchor, view_song_.bar_frames());
    return;
  }
  if (ev.type != SDL_MOUSEBUTTONDOWN || ev.button.button != SDL_BUTTON_LEFT || !view_state_.song)
    return;
  const bool shift = (SDL_GetModState() & KMOD_SHIFT) != 0;
  const ViewAction a = click(layout_, view_state_, view_, ev.button.x, ev.button.y, shift);
  switch (a.kind) {
    case ViewAction::Kind::seek: jump(a.frame); break;
    case ViewAction::Kind::mute: toggle_mute(a.track, false); break;
    case ViewAction::Kind::solo: toggle_mute(a.track, true); break;
    case ViewAction::Kind::clear_clip: meters_.clear_clip(a.track); break;
    case ViewAction::Kind::clear_out_clip: meters_.clear_out_clip(); break;
    default: break;
  }
  // The device frame the click took effect at, for a test to say when it
  // is heard: a mute's from when the queue was cut, anything else's now.
  audio_.lock();
  const uint64_t now = queue_.device_frames();
  audio_.unlock();
  const bool silencing = a.kind == ViewAction::Kind::mute || a.kind == ViewAction::Kind::solo;
  const uint64_t device = silencing ? silenced_device_ : now;
  if (trace_)
    std::fprintf(trace_, "click %d %d %d %lld %llu\n", int(a.kind), a.track, (long long)a.frame,
                 (unsigned long long)device);
}

void SongPlayer::apply_silence() {
  if (!playback_.set_silenced(silence_.mask(view_song_))) return;  // heard once the queue has played
  // Heard from the next tick: what is queued after the stretch playing now
  // is walked again. One lock for both, so that the device cannot move on
  // to the next stretch in between (it would then be kept, and walked again).
  audio_.lock();
  const int64_t at = queue_.after_playing();
  const bool again = at >= 0 && !(playback_.length_known() && at >= playback_.length_frames());
  if (again) queue_.keep_playing_only();
  silenced_device_ = queue_.device_frames();
  audio_.unlock();
  if (!again) return;
  const int32_t before = playback_.version();
  playback_.seek_frame(at);
  if (playback_.version() != before) switched();  // an edit ready there takes over
  fill_queue();
}

void SongPlayer::handle_key(const SDL_Keysym& k) {
  const bool shift = (k.mod & KMOD_SHIFT) != 0;
  const int64_t now = playing_frame();
  const int64_t bar = metre_.bar_of(now);
  switch (k.sym) {
    case SDLK_ESCAPE: quit_ = true; return;
    case SDLK_SPACE:
      if (ended_) {
        paused_ = false;
        jump(0);
      } else {
        paused_ = !paused_;
      }
      audio_.lock();
      queue_.set_paused(paused_);
      audio_.unlock();
      return;
    case SDLK_LEFT: jump(metre_.bar_start(std::max<int64_t>(bar - 1, 0))); return;
    case SDLK_RIGHT: jump(metre_.bar_start(bar + 1)); return;
    case SDLK_PAGEUP: jump(metre_.bar_start(std::max<int64_t>(bar - 8, 0))); return;
    case SDLK_PAGEDOWN: jump(metre_.bar_start(bar + 8)); return;
    case SDLK_HOME: jump(0); return;
    case SDLK_LEFTBRACKET: {
      const int64_t end = std::max(playback_.loop_end(), metre_.bar_start(bar + 1));
      playback_.set_loop(metre_.bar_start(bar), end);
      return;
    }
    case SDLK_RIGHTBRACKET: {
      const int64_t begin = std::min(playback_.loop_begin(), metre_.bar_start(bar));
      playback_.set_loop(begin, metre_.bar_start(bar + 1));
      return;
    }
    case SDLK_l: playback_.set_loop_on(!playback_.loop_on()); return;
    case SDLK_UP: view_.select(view_.selected - 1, int(view_song_.tracks.size())); return;
    case SDLK_DOWN: view_.select(view_.selected + 1, int(view_song_.tracks.size())); return;
    case SDLK_EQUALS:
    case SDLK_PLUS:
    case SDLK_KP_PLUS: view_.zoom(1, view_state_.position, view_song_.bar_frames()); return;
    case SDLK_MINUS:
    case SDLK_KP_MINUS: view_.zoom(-1, view_state_.position, view_song_.bar_frames()); return;
    default: break;
  }
  int digit = -1;
  if (k.sym >= SDLK_1 && k.sym <= SDLK_9) digit = int(k.sym - SDLK_1);
  if (k.sym == SDLK_0) digit = 9;
  if (k.scancode >= SDL_SCANCODE_1 && k.scancode <= SDL_SCANCODE_9)
    digit = int(k.scancode - SDL_SCANCODE_1);
  if (k.scancode == SDL_SCANCODE_0) digit = 9;
  toggle_mute(digit, shift);
}

void SongPlayer::handle_file() {
  const FileWatch::Event ev = watch_.poll(double(SDL_GetTicks64()), kQuietMs);
  if (ev == FileWatch::Event::none) return;
  if (ev == FileWatch::Event::removed) {
    if (!file_gone_)
      std::fprintf(stderr, "fx: %s is gone; playing on, and taking it up when it comes back\n",
                   name_.c_str());
    file_gone_ = true;
    reload_error_ = {name_ + " is gone; playing on until it comes back"};
    return;
  }
  file_gone_ = false;
  SongFile f;
  std::string error;
  if (!open_song(opt_.song, &f, &error)) {
    if (error != last_error_) std::fprintf(stderr, "%s\n", error.c_str());
    std::fflush(stderr);
    last_error_ = error;
    reload_error_.clear();
    size_t at = 0;
    while (at < error.size()) {  // one screen line per line of the message
      const size_t nl = error.find('\n', at);
      reload_error_.push_back(error.substr(at, nl == std::string::npos ? nl : nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    reload_error_.insert(reload_error_.begin(), "the last save does not load; the version before plays on:");
    return;
  }
  last_error_.clear();
  reload_error_.clear();
  if (f.stream == *playback_.song()) return;
  for (const std::string& w : f.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  pending_warnings_ = f.warnings;
  pending_file_ = f.file;
  pending_origins_ = f.origins;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(f.stream));
  if (!playback_.reload(bytes, &error)) {
    std::fprintf(stderr, "%s: %s\n", name_.c_str(), error.c_str());
    reload_error_ = {name_ + ": " + error};
  }
  std::fflush(stderr);
}

void SongPlayer::fill_queue() {
  // An edit ready to be heard takes over right after the stretch that plays
  // now, not behind the whole queue of the old version.
  if (playback_.switching() && !paused_) {
    audio_.lock();
    const int64_t at = queue_.after_playing();
    audio_.unlock();
    const bool at_end = playback_.length_known() && at >= playback_.length_frames();
    if (at >= 0 && !at_end && playback_.switch_ready_at(at)) {
      audio_.lock();
      queue_.keep_playing_only();
      audio_.unlock();
      const int32_t before = playback_.version();
      playback_.seek_frame(at);
      if (playback_.version() != before) switched();
    }
  }
  for (;;) {
    audio_.lock();
    const int queued = queue_.queued();
    audio_.unlock();
    if (queued >= kLeadTicks) return;
    if (playback_.poll_switch()) switched();
    Playback::Piece p;
    if (!playback_.next(&p)) {
      ended_ = true;
      return;
    }
    ended_ = false;  // an edit that makes the song longer plays on
    Shown& s = shown_[size_t(p.tick) % std::size(shown_)];
    s.tick = p.tick;
    std::memcpy(s.levels, p.levels, sizeof s.levels);
    std::memcpy(s.frames, p.frames, sizeof s.frames);
    audio_.lock();
    queue_.push(p.tick, p.frames, p.begin, p.end, p.version, p.silenced);
    audio_.unlock();
  }
}

void SongPlayer::drain_without_device(double now_ms) {
  if (audio_.is_open()) return;
  if (silent_clock_ms_ < 0) silent_clock_ms_ = now_ms;
  const double due = (now_ms - silent_clock_ms_) * 44.1;
  if (due >= 1.0) {
    queue_.read(nullptr, uint32_t(due));
    silent_clock_ms_ += double(uint32_t(due)) / 44.1;
  }
}

void SongPlayer::write_trace() {
  TickQueue::Mark marks[TickQueue::kMarks];
  audio_.lock();
  const int n = queue_.take_marks(marks);
  audio_.unlock();
  if (!trace_) return;
  for (int i = 0; i < n; ++i)
    std::fprintf(trace_, "play %llu %lld %d %u\n", (unsigned long long)marks[i].device_frame,
                 (long long)marks[i].song_frame, marks[i].version, marks[i].silenced);
  if (n) std::fflush(trace_);
}

void SongPlayer::draw() {
  ViewState& m = view_state_;
  m.song = &view_song_;
  m.title = name_;
  const double now_ms = double(SDL_GetPerformanceCounter()) * 1000.0 /
                        double(SDL_GetPerformanceFrequency());
  audio_.lock();
  const int64_t taken = queue_.playing_frame();
  const uint64_t device = queue_.device_frames();
  audio_.unlock();
  const int64_t now = taken >= 0 ? taken : playback_.position_frame();
  playhead_.observe(now_ms, now, taken >= 0 && !paused_);
  m.position = playhead_.position(now_ms);
  m.time = play_time_text(now);
  if (playback_.length_known()) m.time += " / " + play_time_text(playback_.length_frames());
  m.length = playback_.length_known() ? double(playback_.length_frames()) : 0.0;
  m.bar = metre_.text(now);
  m.state = paused_ ? "paused" : ended_ ? "at the end (Space plays again)" : "playing";
  if (playback_.switching()) m.state += ", taking up the new version";
  m.loop_on = playback_.loop_on();
  m.loop_begin = playback_.loop_begin();
  m.loop_end = playback_.loop_end();
  m.loop = loop_text(view_song_, m.loop_begin, m.loop_end, m.loop_on,
                     opt_.loop ? "loop whole song" : "loop off");
  // The meters take every tick heard since the last draw, in order.
  const int32_t tick = int32_t(now / kFrames);
  const bool running = taken >= 0 && !paused_;
  if (running && tick != metered_tick_) {
    int32_t from = metered_tick_ + 1;
    if (metered_tick_ < 0 || tick < from || tick - from >= int32_t(std::size(shown_))) {
      meters_.jumped();
      from = tick;
    }
    for (int32_t t = from; t <= tick; ++t) {
      const Shown& sh = shown_[size_t(t) % std::size(shown_)];
      if (sh.tick == t) meters_.heard(now_ms, sh.levels, {sh.frames, size_t(kFrames) * 2});
    }
    metered_tick_ = tick;
  } else if (!running) {
    meters_.idle(now_ms);
  }
  silence_.show(view_song_, &m.tracks);
  meters_.show(&m);
  // The full check of the version playing replaces the quick one.
  if (int32_t v = 0; check_.take(&v, &checked_) && v == playback_.version())
    warnings_ = view_song_.warnings = checked_;
  m.selected = view_.selected;
  m.problems = reload_error_;
  m.problems.insert(m.problems.end(), problems_.begin(), problems_.end());
  m.help = kKeyHelp;
  view_.follow_playhead(m.position, view_song_.bar_frames());
  int w = 0, h = 0;
  const FontCell cell = screen_.cell(&w, &h);
  layout_ = lay_out(m, view_, cell, w, h);
  screen_.draw(layout_);
  if (!trace_) return;
  // Where the playhead was drawn, with the device frame heard then and the
  // bar lines around it, for a test to place it on the song.
  const Prim* head = nullptr;
  std::vector<const Prim*> bars;
  for (const Prim& p : layout_.prims) {
    if (p.role == Role::playhead) head = &p;
    if (p.role == Role::bar_number) bars.push_back(&p);
  }
  if (head && bars.size() >= 2 && running)
    std::fprintf(trace_, "view %llu %.1f %d %s %d %s %d\n",
                 (unsigned long long)device, m.position - double(now), head->box.x,
                 bars.front()->text.c_str(), bars.front()->box.x - 3, bars.back()->text.c_str(),
                 bars.back()->box.x - 3);
  // Every second the labels go to the trace, for a test to find on a
  // screenshot.
  if (traced_draws_++ % 60 == 0) {
    std::fprintf(trace_, "screen %d %d\n", w, h);
    for (const DrawnText& d : screen_.drawn())
      std::fprintf(trace_, "text %d %d %d %d %s\n", d.box.x, d.box.y, d.box.w, d.box.h,
                   d.text.c_str());
    // The items a screenshot must show, by what they are.
    static constexpr std::pair<Role, const char*> kTraced[] = {
        {Role::bar_number, "bar"}, {Role::block, "block"}, {Role::playhead, "playhead"},
        {Role::scale, "scale"},    {Role::current_row, "row"}};
    for (const Prim& p : layout_.prims)
      for (const auto& [role, name] : kTraced)
        if (p.role == role)
          std::fprintf(trace_, "prim %s %d %d %d %d %s\n", name, p.box.x, p.box.y, p.box.w,
                       p.box.h, p.text.c_str());
    std::fprintf(trace_, "end\n");
  }
  std::fflush(trace_);
}

int SongPlayer::run() {
  name_ = song_display_name(opt_.song);
  SongFile f;
  std::string error;
  if (!open_song(opt_.song, &f, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  for (const std::string& w : f.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  if (!opt_.trace.empty()) {
    trace_ = std::fopen(opt_.trace.c_str(), "w");
    if (!trace_) {
      std::fprintf(stderr, "fx: cannot write the trace %s (%s)\n", opt_.trace.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(f.stream));
  if (!playback_.open(bytes, &error)) {
    std::fprintf(stderr, "%s: %s\n", name_.c_str(), error.c_str());
    return 1;
  }
  playback_.set_repeat(opt_.loop);
  names_ = playback_.facts().track_names;
  metre_ = metre_of(playback_.facts());
  problems_ = song_problems(playback_.facts());
  warnings_ = f.warnings;
  origins_ = f.origins;
  new_view();
  check_.start(playback_.version(), f.file, name_);
  for (const std::string& p : problems_) std::fprintf(stderr, "fx: %s: %s\n", name_.c_str(), p.c_str());
  if (!open_window()) return 1;
  if (opt_.reload) {
    watching_ = watch_.open(opt_.song, &error);
    if (!watching_) std::fprintf(stderr, "fx: %s; saves are not taken up\n", error.c_str());
  }

  draw();  // the first draw opens the font's glyphs: before the device runs
  audio_.play_from(&queue_);
  audio_.open(/*quiet_library=*/true);
  // The first ticks, timed: a machine that synthesises them slower than they
  // play is said to at once.
  const auto began = std::chrono::steady_clock::now();
  fill_queue();
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - began;
  audio_.lock();
  const int first_ticks = queue_.queued();
  audio_.unlock();
  if (first_ticks > 0)
    if (const std::string w = pace_warning(spent.count() / first_ticks, 1000.0 / 60.0); !w.empty())
      std::fprintf(stderr, "fx: %s: %s\n", name_.c_str(), w.c_str());
  // The device runs from now on; pausing is the queue's (silence it counts).
  audio_.start();

  double last_draw = -1e9;
  while (!quit_) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      if (ev.type == SDL_QUIT) quit_ = true;
      else if (ev.type == SDL_KEYDOWN) handle_key(ev.key.keysym);
      else if (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEWHEEL) handle_mouse(ev);
      else if (ev.type == SDL_WINDOWEVENT) screen_.invalidate();
    }
    if (quit_) break;
    const double now = double(SDL_GetPerformanceCounter()) * 1000.0 /
                       double(SDL_GetPerformanceFrequency());
    if (watching_) handle_file();
    // Paused, nothing plays on towards the switch: the edit takes over where
    // playback goes on, once it is ready there.
    if (paused_ && playback_.switching() && playback_.switch_ready_at(playing_frame()))
      jump(playing_frame());
    drain_without_device(now);
    fill_queue();
    write_trace();
    {
      // The playhead runs on from the moment the device takes a block.
      audio_.lock();
      const int64_t taken = queue_.playing_frame();
      audio_.unlock();
      playhead_.observe(now, taken >= 0 ? taken : playback_.position_frame(), taken >= 0 && !paused_);
    }
    if (now - last_draw >= screen_.frame_interval_ms()) {
      last_draw = now;
      draw();
    } else {
      // Until an event or a few milliseconds: the playhead needs to see
      // the device take its blocks about when it does, nothing needs more.
      SDL_WaitEventTimeout(nullptr, 4);
    }
  }
  audio_.close();
  write_trace();
  if (trace_) {
    std::fprintf(trace_, "total %llu\n", (unsigned long long)queue_.device_frames());
    std::fclose(trace_);
  }
  SDL_Quit();
  return 0;
}

}  // namespace

bool wants_song_player(int argc, char**) { return argc > 1; }

int run_song_player(int argc, char** argv) {
  Options o;
  if (const int rc = parse(argc, argv, &o); rc >= 0) return rc;
  SongPlayer player(std::move(o));
  return player.run();
}

}  // namespace fx
