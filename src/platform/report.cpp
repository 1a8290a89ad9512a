#include "platform/report.h"

#include <cstdio>

namespace fx {

void report_box(SDL_Window* window, const char* text, const char* caption) {
  if (caption[0])
    std::fprintf(stderr, "fx: %s: %s\n", caption, text);
  else
    std::fprintf(stderr, "fx: %s\n", text);
  std::fflush(stderr);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, window);
}

void report_title(SDL_Window* window, const char* text) {
  std::fprintf(stderr, "fx: %s\n", text);
  std::fflush(stderr);
  if (window) SDL_SetWindowTitle(window, text);
}

}  // namespace fx
