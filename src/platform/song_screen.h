// What the song-file player shows: the song's name, every track with its
// name, level and mute/solo state, the output scope, the time, the loop, a
// line of key help and any problem with the song, drawn by the CPU into the
// window's own surface. Text is set with SDL2_ttf in DejaVu Sans Mono (both
// Debian packages): a maintained renderer with a packaged font that reads
// well at any window size.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

struct _TTF_Font;

namespace fx {

struct ScreenModel {
  std::string title;   // the song's file name
  std::string state;   // "playing", "paused", ...
  std::string time;    // "1:23.4"
  std::string bar;     // "bar 12:3"
  std::string loop;    // the loop range and whether it is on
  struct Track {
    std::string name;
    float level = 0.0f;  // 0..1
    bool muted = false, soloed = false, silent = false;  // silent: by another's solo
  };
  std::vector<Track> tracks;
  std::vector<int16_t> scope;  // interleaved stereo frames of the tick playing
  std::vector<std::string> problems;  // reload errors, a song that cannot sound
  std::string help;
};

// One drawn label: what a test or a log can check against a screenshot.
struct DrawnText {
  SDL_Rect box;
  std::string text;
};

class SongScreen {
 public:
  ~SongScreen();
  // False with *error when no font can be opened (the screen then draws
  // without text).
  bool open(SDL_Window* window, std::string* error);
  void draw(const ScreenModel& m);
  const std::vector<DrawnText>& drawn() const { return drawn_; }

 private:
  int text(SDL_Surface* s, int x, int y, const std::string& t, SDL_Color c, int max_w = 0);
  // Breaks the text into lines of at most max_w pixels; returns the height.
  int wrapped(SDL_Surface* s, int x, int y, const std::string& t, SDL_Color c, int max_w);
  void use_size(int px);

  SDL_Window* window_ = nullptr;
  std::string font_path_;
  _TTF_Font* font_ = nullptr;
  int font_px_ = 0;
  int line_h_ = 0;
  bool ttf_ = false;
  std::vector<DrawnText> drawn_;
};

}  // namespace fx
