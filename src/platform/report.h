// How the player tells about failures: a message box owned by the window (as
// the user sees it) and the same text on stderr (as a log or a test sees it).
#pragma once

#include <SDL.h>

namespace fx {

// A message box with the given caption (empty for none); waits for OK.
void report_box(SDL_Window* window, const char* text, const char* caption);
// Shows the text as the window's title.
void report_title(SDL_Window* window, const char* text);

}  // namespace fx
