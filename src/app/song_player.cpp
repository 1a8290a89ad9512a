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
#include "format/timing.h"
#include "platform/sdl_audio.h"
#include "platform/song_screen.h"
#include "playback/tick_queue.h"
#include "songfile/cli.h"
#include "songfile/song_file.h"
#include "view/song_check.h"
#include "view/song_view.h"
#include "view/view_layout.h"

namespace fx {

namespace {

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
      "SIGINT and SIGTERM end it as Escape does.\n"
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
  bool view_key(const SDL_Keysym& k);
  void handle_mouse(const SDL_Event& ev);
  void drain_without_device(double now);
  void write_trace();
  void trace_line(const std::string& line);
  void follow_version(const SessionView& v);
  void feed_meters(double now, bool running, int64_t taken);
  void draw(double now);
  void trace_draw(uint64_t device, double ahead, bool running, int w, int h);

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

  // The view: the heard version's arrangement, what the user made of it,
  // the meters, and the last layout (for clicks).
  int32_t viewed_version_ = 0;
  ViewSong view_song_;
  SongCheck check_;
  std::vector<std::string> checked_;
  ViewControl view_;
  ViewMeters meters_{0};
  PlayheadClock playhead_{double(kDeviceBlockFrames)};
  Layout layout_;
  ViewState view_state_;
  int32_t metered_tick_ = -1;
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

// A new version heard: its arrangement, and its full check on a thread.
void SongPlayer::follow_version(const SessionView& v) {
  if (v.version == viewed_version_ || !v.song) return;
  viewed_version_ = v.version;
  view_song_ = view_song(*v.song, v.warnings, v.origins.get());
  view_song_.beat_frames = v.metre.beat_frames;
  view_song_.beats_per_bar = Metre::kBeatsPerBar;
  meters_.set_tracks(int(view_song_.tracks.size()));
  view_.select(view_.selected, int(view_song_.tracks.size()));
  if (v.file) check_.start(v.version, *v.file, name_);
}

// The meters take every tick heard since the last draw, in order.
void SongPlayer::feed_meters(double now, bool running, int64_t taken) {
  if (!running) {
    meters_.idle(now);
    return;
  }
  const int32_t tick = int32_t(taken / kFrames);
  if (tick == metered_tick_) return;
  int32_t from = metered_tick_ + 1;
  if (metered_tick_ < 0 || tick < from || tick - from >= TickQueue::kHistory) {
    meters_.jumped();
    from = tick;
  }
  TickQueue::Heard h;
  for (int32_t t = from; t <= tick; ++t)
    if (queue_.tick_heard(t, &h)) meters_.heard(now, h.levels, {h.frames, size_t(kFrames) * 2});
  metered_tick_ = tick;
}

// Keys that only the view knows: the track whose rows are listed, the zoom.
bool SongPlayer::view_key(const SDL_Keysym& k) {
  const int tracks = int(view_song_.tracks.size());
  switch (k.sym) {
    case SDLK_UP: view_.select(view_.selected - 1, tracks); return true;
    case SDLK_DOWN: view_.select(view_.selected + 1, tracks); return true;
    case SDLK_EQUALS:
    case SDLK_PLUS:
    case SDLK_KP_PLUS: view_.zoom(1, view_state_.position, view_song_.bar_frames()); return true;
    case SDLK_MINUS:
    case SDLK_KP_MINUS: view_.zoom(-1, view_state_.position, view_song_.bar_frames()); return true;
    default: return false;
  }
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
    case ViewAction::Kind::seek: session_.seek(a.frame); break;
    case ViewAction::Kind::mute: session_.toggle_mute(a.track); break;
    case ViewAction::Kind::solo: session_.toggle_solo(a.track); break;
    case ViewAction::Kind::clear_clip: meters_.clear_clip(a.track); break;
    case ViewAction::Kind::clear_out_clip: meters_.clear_out_clip(); break;
    default: break;
  }
  if (a.kind == ViewAction::Kind::seek) meters_.jumped();
  // The device frame the click came at, for a test to say when it is
  // heard (a mute's switch has a trace line of its own).
  if (trace_)
    std::fprintf(trace_, "click %d %d %lld %llu\n", int(a.kind), a.track, (long long)a.frame,
                 (unsigned long long)queue_.device_frames());
}

void SongPlayer::draw(double now) {
  const SessionView v = session_.view(now);
  follow_version(v);
  ViewState& m = view_state_;
  m.song = &view_song_;
  m.title = v.name;
  const int64_t taken = queue_.playing_frame();
  const uint64_t device = queue_.device_frames();
  const bool running = taken >= 0 && !v.paused;
  const int64_t at = taken >= 0 ? taken : v.heard_frame;
  playhead_.observe(now, at, running);
  m.position = playhead_.position(now);
  m.time = play_time_text(at);
  if (v.length_known) m.time += " / " + play_time_text(v.length);
  m.length = v.length_known ? double(v.length) : 0.0;
  m.bar = v.metre.text(at);
  m.state = v.state;
  m.loop_on = v.loop_on;
  m.loop_begin = v.loop_begin;
  m.loop_end = v.loop_end;
  m.loop = loop_text(view_song_, v.loop_begin, v.loop_end, v.loop_on,
                     v.repeat ? "loop whole song" : "loop off");
  feed_meters(now, running, at);
  const size_t n = view_song_.tracks.size();
  m.tracks.resize(n);
  for (size_t k = 0; k < n && k < v.tracks.size(); ++k) {
    ViewState::Track& t = m.tracks[k];
    t.muted = v.tracks[k].muted;
    t.soloed = v.tracks[k].soloed;
    t.silent = v.tracks[k].silent && !t.muted;
  }
  meters_.show(&m);
  // The full check of the version playing replaces the quick one.
  if (int32_t version = 0; check_.take(&version, &checked_) && version == viewed_version_)
    view_song_.warnings = checked_;
  m.selected = view_.selected;
  m.problems = v.problems;
  m.help = kKeyHelp;
  view_.follow_playhead(m.position, view_song_.bar_frames());
  int w = 0, h = 0;
  const FontCell cell = screen_.cell(&w, &h);
  layout_ = lay_out(m, view_, cell, w, h);
  screen_.draw(layout_);
  trace_draw(device, m.position - double(at), running, w, h);
}

void SongPlayer::trace_draw(uint64_t device, double ahead, bool running, int w, int h) {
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
    std::fprintf(trace_, "view %llu %.1f %d %s %d %s %d\n", (unsigned long long)device, ahead,
                 head->box.x, bars.front()->text.c_str(), bars.front()->box.x - 3,
                 bars.back()->text.c_str(), bars.back()->box.x - 3);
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
    // Input, or the next frame to draw: the loop waits for nothing else
    // (and a few milliseconds at most, so that the playhead sees the device
    // take its blocks about when it does).
    const double wait = std::clamp(next_draw - now_ms(), 0.0, 4.0);
    SDL_Event ev;
    if (SDL_WaitEventTimeout(&ev, int(std::ceil(wait)))) {
      do {
        if (ev.type == SDL_QUIT) session_.request_quit();
        if (ev.type == SDL_KEYDOWN && !view_key(ev.key.keysym))
          if (const auto k = key_of(ev.key.keysym)) session_.key(*k, now_ms());
        if (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEWHEEL) handle_mouse(ev);
        if (ev.type == SDL_WINDOWEVENT) screen_.invalidate();
      } while (SDL_PollEvent(&ev));
    }
    if (session_.quit() || g_signalled) break;
    const double now = now_ms();
    session_.tick(now);
    drain_without_device(now);
    write_trace();
    {
      const int64_t taken = queue_.playing_frame();
      playhead_.observe(now, taken >= 0 ? taken : session_.heard_frame(now),
                        taken >= 0 && !session_.paused());
    }
    if (now >= next_draw) {
      draw(now);
      next_draw = now + screen_.frame_interval_ms();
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
  const bool busy = session_.loading() || check_.busy();
  SDL_Quit();
  // A huge save still being compiled, or a long song's full check, is not
  // waited for.
  if (busy) {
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
