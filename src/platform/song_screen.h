// The song-file player's screen: the layout of view/view_layout.h drawn
// by the CPU into the window's own surface, panel by panel, and only the
// panels whose items changed since the last draw. Text is set with SDL2_ttf
// in DejaVu Sans Mono (both Debian packages): a maintained renderer with a
// packaged font that reads well at any window size; each label is rendered
// once and kept while it is drawn again.
#pragma once

#include <SDL.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "view/view_layout.h"

struct _TTF_Font;

namespace fx {

// One drawn label: what a test or a log can check against a screenshot.
struct DrawnText {
  SDL_Rect box;
  std::string text;
};

class SongScreen {
 public:
  // Before the window is made: asks SDL for the plain window surface. A
  // texture behind it would cost a whole upload and a GL draw (software
  // rendered without a GPU) on every update, however little changed.
  static void prepare();
  ~SongScreen();
  // False with *error when no font can be opened (the screen then draws
  // without text).
  bool open(SDL_Window* window, std::string* error);
  // The window's size and the font cell for it (the font follows the size).
  FontCell cell(int* w, int* h);
  // Draws what changed; returns the number of panels drawn.
  int draw(const Layout& l);
  // The next draw draws everything (the window was exposed or resized).
  void invalidate() { valid_ = false; }
  // How often the display shows a frame.
  double frame_interval_ms() const { return frame_ms_; }
  // Every label of the last layout drawn.
  const std::vector<DrawnText>& drawn() const { return drawn_; }

 private:
  SDL_Surface* label(const Prim& p);
  void use_size(int px);

  SDL_Window* window_ = nullptr;
  std::string font_path_;
  _TTF_Font* font_ = nullptr;
  int font_px_ = 0;
  FontCell cell_;
  bool ttf_ = false;
  bool valid_ = false;
  double frame_ms_ = 1000.0 / 60.0;
  SDL_Surface* surface_ = nullptr;  // the one drawn last
  std::vector<Prim> last_[kPanels];
  Box last_box_[kPanels];
  std::unordered_map<std::string, SDL_Surface*> labels_;
  std::vector<DrawnText> drawn_;
};

}  // namespace fx
