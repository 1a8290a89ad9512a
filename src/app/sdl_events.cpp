#include "app/sdl_events.h"

#include <SDL.h>

namespace fx {

bool SdlEvents::escape_pressed() {
  const Uint8* keys = SDL_GetKeyboardState(nullptr);
  const bool pressed = escape_latched_ || (keys && keys[SDL_SCANCODE_ESCAPE]);
  escape_latched_ = false;
  return pressed;
}

void SdlEvents::pump(ShellState& s) {
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    switch (ev.type) {
      case SDL_QUIT:
        // Stays in the record, undispatched: the loop ends at its next test.
        s.quit = true;
        return;
      case SDL_KEYDOWN:
        if (ev.key.keysym.scancode == SDL_SCANCODE_ESCAPE || ev.key.keysym.sym == SDLK_ESCAPE)
          escape_latched_ = true;
        break;
      case SDL_WINDOWEVENT:
        // Closing the window asks to quit (SDL usually queues the quit
        // itself for the last window; never queue a second one).
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE &&
            SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) == 0) {
          SDL_Event quit{};
          quit.type = SDL_QUIT;
          SDL_PushEvent(&quit);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace fx
