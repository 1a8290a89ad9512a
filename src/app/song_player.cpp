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

namespace fx {

namespace {

constexpr int kLeadTicks = 8;        // queued ahead of the device (133 ms)
constexpr int kBeatsPerBar = 4;      // the stream keeps no metre; the text form's default
constexpr double kQuietMs = 80.0;    // a burst of writes is one change

constexpr const char* kKeyHelp =
    "Space pause  \xe2\x86\x90/\xe2\x86\x92 bar  PgUp/PgDn 8 bars  Home start  [ ] loop start/end  "
    "L loop  1-9,0 mute  Shift+digit solo  Esc quit";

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
      "the track (again: all tracks back); Escape quits.\n"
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


std::string clock_text(int64_t frame) {
  if (frame < 0) frame = 0;
  const int64_t tenths = frame * 10 / kSampleRate;
  char b[32];
  std::snprintf(b, sizeof b, "%lld:%02lld.%lld", (long long)(tenths / 600),
                (long long)(tenths / 10 % 60), (long long)(tenths % 10));
  return b;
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
  uint32_t muted_ = 0;
  int solo_ = -1;
  std::vector<std::string> names_;
  Metre metre_;
  std::vector<std::string> problems_;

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
  std::fprintf(stderr, "fx: %s reloaded (version %d), playing on from %s\n", name_.c_str(),
               playback_.version(), clock_text(playback_.position_frame()).c_str());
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
  fill_queue();
}

void SongPlayer::apply_silence() {
  uint32_t mask = muted_;
  if (solo_ >= 0) mask = ~(1u << solo_);
  if (!playback_.set_silenced(mask)) return;  // heard once the queue has played
  // Heard from the next tick: what is queued after the stretch playing now
  // is walked again.
  audio_.lock();
  const int64_t at = queue_.after_playing();
  audio_.unlock();
  if (at < 0 || (playback_.length_known() && at >= playback_.length_frames())) return;
  audio_.lock();
  queue_.keep_playing_only();
  audio_.unlock();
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
    default: break;
  }
  int digit = -1;
  if (k.sym >= SDLK_1 && k.sym <= SDLK_9) digit = int(k.sym - SDLK_1);
  if (k.sym == SDLK_0) digit = 9;
  if (k.scancode >= SDL_SCANCODE_1 && k.scancode <= SDL_SCANCODE_9)
    digit = int(k.scancode - SDL_SCANCODE_1);
  if (k.scancode == SDL_SCANCODE_0) digit = 9;
  if (digit < 0 || digit >= int(names_.size())) return;
  if (shift)
    solo_ = solo_ == digit ? -1 : digit;
  else
    muted_ ^= 1u << digit;
  apply_silence();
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
  ScreenModel m;
  m.title = name_;
  const int64_t now = playing_frame();
  m.time = clock_text(now);
  if (playback_.length_known()) m.time += " / " + clock_text(playback_.length_frames());
  m.bar = metre_.text(now);
  m.state = paused_ ? "paused" : ended_ ? "at the end (Space plays again)" : "playing";
  if (playback_.switching()) m.state += ", taking up the new version";
  {
    const Metre& t = metre_;
    const int64_t b = playback_.loop_begin(), e = playback_.loop_end();
    char s[96];
    if (e > b)
      std::snprintf(s, sizeof s, "loop bars %lld-%lld %s", (long long)(t.bar_of(b) + 1),
                    (long long)(t.bar_of(e - 1) + 1), playback_.loop_on() ? "on" : "off");
    else
      std::snprintf(s, sizeof s, "loop %s", opt_.loop ? "whole song" : "off");
    m.loop = s;
  }
  const int32_t tick = int32_t(now / kFrames);
  const Shown& sh = shown_[size_t(tick) % std::size(shown_)];
  const bool have = sh.tick == tick;
  for (size_t k = 0; k < names_.size(); ++k) {
    ScreenModel::Track t;
    t.name = names_[k].empty() ? "(no name)" : names_[k];
    if (k < size_t(kTrackSlots)) {
      t.level = have && !paused_ ? sh.levels[k] : 0.0f;
      t.muted = (muted_ >> k & 1u) != 0;
      t.soloed = solo_ == int(k);
      t.silent = solo_ >= 0 && !t.soloed;
    }
    m.tracks.push_back(t);
  }
  if (have && !paused_) m.scope.assign(sh.frames, sh.frames + kFrames * 2);
  m.problems = reload_error_;
  m.problems.insert(m.problems.end(), problems_.begin(), problems_.end());
  m.help = kKeyHelp;
  screen_.draw(m);
  // Every second the labels go to the trace, for a test to find on a
  // screenshot.
  if (trace_ && traced_draws_++ % 60 == 0) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    std::fprintf(trace_, "screen %d %d\n", w, h);
    for (const DrawnText& d : screen_.drawn())
      std::fprintf(trace_, "text %d %d %d %d %s\n", d.box.x, d.box.y, d.box.w, d.box.h,
                   d.text.c_str());
    std::fprintf(trace_, "end\n");
    std::fflush(trace_);
  }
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
    if (now - last_draw >= 1000.0 / 60.0) {
      last_draw = now;
      draw();
    } else {
      SDL_Delay(1);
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
