// fx: plays the built-in song full-screen, synthesising it as it goes; with
// arguments, the song-file player (app/song_player.h).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main_loop.h"
#include "platform/sdl_clock.h"
#include "app/sdl_events.h"
#include "app/song_player.h"
#include "app/video_check.h"
#include "platform/sdl_audio.h"
#include "songfile/default_song.h"
#include "platform/gl_display.h"
#include "engine/engine.h"

int main(int argc, char** argv) {
  if (fx::wants_song_player(argc, argv)) return fx::run_song_player(argc, argv);

  // The window: full-screen on the primary display, no caption. The pixels
  // are real ones (the counterpart of declaring the process DPI-aware).
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "fx: no window system (%s)\n", SDL_GetError());
    return 1;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (const std::string why =
          fx::invisible_video_message(driver ? driver : "", std::getenv("SDL_VIDEODRIVER"));
      !why.empty()) {
    std::fprintf(stderr, "fx: %s\n", why.c_str());
    SDL_Quit();
    return 1;
  }
  fx::GlDisplay::set_window_attributes();
  SDL_Rect bounds{0, 0, 1280, 720};
  SDL_GetDisplayBounds(0, &bounds);
  SDL_Window* window = SDL_CreateWindow(
      "fx", bounds.x, bounds.y, bounds.w, bounds.h,
      SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP |
          SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) {
    std::fprintf(stderr, "fx: cannot create the window (%s)\n", SDL_GetError());
    return 1;
  }

  fx::GlDisplay display(window);
  const int display_failed = display.create_display();

  auto engine = fx::make_engine();  // builds the opcode registry
  fx::Engine& e = *engine;
  std::string error;
  if (!fx::load_stream(e, fx::default_song(), &error)) {
    std::fprintf(stderr, "fx: the built-in song cannot be loaded: %s\n", error.c_str());
    return 1;
  }
  e.resume_point = 0;

  fx::SdlClock clock;
  clock.start(window);
  e.clock = &clock;

  fx::SdlAudio audio;
  audio.open();
  e.audio = &audio;
  e.display = &display;
  fx::audio_startup(e);

  if (display_failed) {  // already told in a message box and on stderr
    audio.close();
    return 1;
  }
  SDL_ShowCursor(SDL_DISABLE);

  fx::ShellState shell;
  fx::SdlEvents events;
  fx::main_loop(e, shell, clock, events);

  // The device thread reads the song buffer: stop it before the buffer goes.
  audio.close();
  SDL_Quit();
  return 0;
}
