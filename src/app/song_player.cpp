#include "app/song_player.h"

#include <SDL.h>
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/session.h"
#include "app/video_check.h"
#include "platform/sdl_audio.h"
#include "platform/song_screen.h"
#include "playback/tick_queue.h"
#include "songfile/cli.h"
#include "songfile/song_file.h"

namespace fx {

namespace {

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

// SIGINT and SIGTERM end the player as Escape does.
volatile std::sig_atomic_t g_signalled = 0;
extern "C" void on_signal(int) { g_signalled = 1; }

void catch_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// The session's key for an SDL key, if it has one.
std::optional<KeyPress> key_of(const SDL_Keysym& k) {
  const bool shift = (k.mod & KMOD_SHIFT) != 0;
  switch (k.sym) {
    case SDLK_ESCAPE: return KeyPress{Key::escape};
    case SDLK_SPACE: return KeyPress{Key::space};
    case SDLK_LEFT: return KeyPress{Key::left};
    case SDLK_RIGHT: return KeyPress{Key::right};
    case SDLK_PAGEUP: return KeyPress{Key::page_up};
    case SDLK_PAGEDOWN: return KeyPress{Key::page_down};
    case SDLK_HOME: return KeyPress{Key::home};
    case SDLK_LEFTBRACKET: return KeyPress{Key::loop_start};
    case SDLK_RIGHTBRACKET: return KeyPress{Key::loop_end};
    case SDLK_l: return KeyPress{Key::loop};
    default: break;
  }
  // Digits by the key's place too, so that Shift+digit is one on any layout.
  int digit = -1;
  if (k.sym >= SDLK_1 && k.sym <= SDLK_9) digit = int(k.sym - SDLK_1);
  if (k.sym == SDLK_0) digit = 9;
  if (k.scancode >= SDL_SCANCODE_1 && k.scancode <= SDL_SCANCODE_9)
    digit = int(k.scancode - SDL_SCANCODE_1);
  if (k.scancode == SDL_SCANCODE_0) digit = 9;
  if (digit < 0) return std::nullopt;
  return KeyPress{Key::digit, digit, shift};
}

double now_ms() {
  return double(SDL_GetPerformanceCounter()) * 1000.0 / double(SDL_GetPerformanceFrequency());
}

class SongPlayer {
 public:
  explicit SongPlayer(Options o);
  int run();

 private:
  bool open_window();
  void drain_without_device(double now);
  void write_trace();
  void trace_line(const std::string& line);
  void draw(double now);

  Options opt_;
  std::string name_;
  TickQueue queue_;
  Session session_;
  SDL_Window* window_ = nullptr;
  SdlAudio audio_;
  SongScreen screen_;
  bool text_ok_ = false;
  std::FILE* trace_ = nullptr;
  int traced_draws_ = 0;
  double silent_clock_ms_ = -1.0;
};

SessionOptions session_options(const Options& o, std::function<void(const std::string&)> trace) {
  SessionOptions s;
  s.song = o.song;
  s.repeat = o.loop;
  s.watch = o.reload;
  s.trace = std::move(trace);
  return s;
}

SongPlayer::SongPlayer(Options o)
    : opt_(std::move(o)),
      session_(session_options(opt_, [this](const std::string& l) { trace_line(l); }),
               queue_) {}

bool SongPlayer::open_window() {
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // The signals are the player's own: they end it as Escape does.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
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

// Without an audio device the queue is drained at the clock's pace, so
// that playback, the screen and the trace go on as with one.
void SongPlayer::drain_without_device(double now) {
  if (audio_.is_open()) return;
  if (silent_clock_ms_ < 0) silent_clock_ms_ = now;
  const double due = (now - silent_clock_ms_) * (kSampleRate / 1000.0);
  if (due >= 1.0) {
    queue_.read(nullptr, uint32_t(due), now);
    silent_clock_ms_ += double(uint32_t(due)) * 1000.0 / kSampleRate;
  }
}

void SongPlayer::trace_line(const std::string& line) {
  if (!trace_) return;
  std::fprintf(trace_, "%s\n", line.c_str());
}

void SongPlayer::write_trace() {
  TickQueue::Mark marks[TickQueue::kMarks];
  const int n = queue_.take_marks(marks);
  if (!trace_) return;
  for (int i = 0; i < n; ++i)
    std::fprintf(trace_, "play %llu %lld %d %u\n", (unsigned long long)marks[i].device_frame,
                 (long long)marks[i].song_frame, marks[i].version, marks[i].silenced);
  std::fflush(trace_);
}

void SongPlayer::draw(double now) {
  const SessionView v = session_.view(now);
  ScreenModel m;
  m.title = v.name;
  m.time = clock_text(v.heard_frame);
  if (v.length_known) m.time += " / " + clock_text(v.length);
  m.bar = v.metre.text(v.heard_frame);
  m.state = v.state;
  {
    const Metre& t = v.metre;
    char s[96];
    if (v.loop_end > v.loop_begin)
      std::snprintf(s, sizeof s, "loop bars %lld-%lld %s", (long long)(t.bar_of(v.loop_begin) + 1),
                    (long long)(t.bar_of(v.loop_end - 1) + 1), v.loop_on ? "on" : "off");
    else
      std::snprintf(s, sizeof s, "loop %s", v.repeat ? "whole song" : "off");
    m.loop = s;
  }
  for (const SessionView::Track& tr : v.tracks) {
    ScreenModel::Track t;
    t.name = tr.name.empty() ? "(no name)" : tr.name;
    t.level = tr.level;
    t.muted = tr.muted;
    t.soloed = tr.soloed;
    t.silent = tr.silent && !tr.muted;
    m.tracks.push_back(t);
  }
  m.scope = v.output;
  m.problems = v.problems;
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
  catch_signals();
  std::string error;
  if (!session_.open(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!opt_.trace.empty()) {
    trace_ = std::fopen(opt_.trace.c_str(), "w");
    if (!trace_) {
      std::fprintf(stderr, "fx: cannot write the trace %s (%s)\n", opt_.trace.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  if (!open_window()) return 1;

  draw(now_ms());  // the first draw opens the font's glyphs: before the device runs
  audio_.play_from(&queue_);
  audio_.open(/*quiet_library=*/true);
  session_.start();
  // The device runs from now on; pausing is the queue's (silence it counts).
  audio_.start();

  double next_draw = now_ms();
  while (!session_.quit() && !g_signalled) {
    // Input, or the next frame to draw: the loop waits for nothing else.
    const double wait = std::clamp(next_draw - now_ms(), 0.0, 1000.0 / 60.0);
    SDL_Event ev;
    if (SDL_WaitEventTimeout(&ev, int(std::ceil(wait)))) {
      do {
        if (ev.type == SDL_QUIT) session_.request_quit();
        if (ev.type == SDL_KEYDOWN)
          if (const auto k = key_of(ev.key.keysym)) session_.key(*k, now_ms());
      } while (SDL_PollEvent(&ev));
    }
    if (session_.quit() || g_signalled) break;
    const double now = now_ms();
    session_.tick(now);
    drain_without_device(now);
    write_trace();
    if (now >= next_draw) {
      draw(now);
      next_draw = now + 1000.0 / 60.0;
    }
  }
  // The playback and its walks end while the device closes.
  session_.request_stop();
  audio_.close();
  session_.stop();
  write_trace();
  if (trace_) {
    std::fprintf(trace_, "total %llu\n", (unsigned long long)queue_.device_frames());
    std::fclose(trace_);
  }
  const bool loading = session_.loading();
  SDL_Quit();
  // A huge save still being compiled is not waited for.
  if (loading) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace

bool wants_song_player(int argc, char**) { return argc > 1; }

int run_song_player(int argc, char** argv) {
  // The engines' large zero-filled blocks and the snapshots come and go
  // with every save: mapped and unmapped whole, they leave nothing behind.
  // (glibc otherwise raises its mapping threshold after the first free and
  // serves the next ones from a heap that keeps their pages.)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  Options o;
  if (const int rc = parse(argc, argv, &o); rc >= 0) return rc;
  SongPlayer player(std::move(o));
  return player.run();
}

}  // namespace fx
