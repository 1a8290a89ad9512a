#include "platform/song_screen.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cstdlib>

namespace fx {

namespace {

constexpr const char* kFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/TTF/DejaVuSansMono.ttf",
    "/usr/share/fonts/dejavu/DejaVuSansMono.ttf",
};

constexpr Rgb kBackground{18, 20, 26};
constexpr size_t kMaxLabels = 4096;  // rendered labels kept (times change every tenth)

Uint32 rgb(const SDL_Surface* s, Rgb c) { return SDL_MapRGB(s->format, c.r, c.g, c.b); }

SDL_Rect rect(const Box& b) { return SDL_Rect{b.x, b.y, b.w, b.h}; }

}  // namespace

void SongScreen::prepare() {
  // As the variable, so that it holds whatever SDL reads first; one set by
  // the user wins.
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
}

SongScreen::~SongScreen() {
  for (auto& [k, s] : labels_) SDL_FreeSurface(s);
  if (font_) TTF_CloseFont(font_);
  if (ttf_) TTF_Quit();
}

bool SongScreen::open(SDL_Window* window, std::string* error) {
  window_ = window;
  SDL_DisplayMode mode;
  if (SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0)
    frame_ms_ = 1000.0 / mode.refresh_rate;
  if (TTF_Init() != 0) {
    *error = std::string("cannot set text (") + TTF_GetError() + ")";
    return false;
  }
  ttf_ = true;
  for (const char* f : kFonts) {
    if (SDL_RWops* rw = SDL_RWFromFile(f, "rb")) {
      SDL_RWclose(rw);
      font_path_ = f;
      break;
    }
  }
  if (font_path_.empty()) {
    *error = "no font for the labels: DejaVuSansMono.ttf is missing (Debian package fonts-dejavu-core)";
    return false;
  }
  use_size(16);
  if (!font_) {
    *error = "cannot open " + font_path_ + " (" + TTF_GetError() + ")";
    return false;
  }
  return true;
}

void SongScreen::use_size(int px) {
  if (px == font_px_) return;
  font_px_ = px;
  cell_ = FontCell{std::max(1, px * 3 / 5), px + 4};
  for (auto& [k, s] : labels_) SDL_FreeSurface(s);
  labels_.clear();
  if (font_path_.empty()) return;
  if (font_) TTF_CloseFont(font_);
  font_ = TTF_OpenFont(font_path_.c_str(), px);
  if (!font_) return;
  int adv = 0;
  if (TTF_GlyphMetrics(font_, 'M', nullptr, nullptr, nullptr, nullptr, &adv) == 0 && adv > 0)
    cell_.w = adv;
  cell_.h = TTF_FontLineSkip(font_);
}

FontCell SongScreen::cell(int* w, int* h) {
  SDL_GetWindowSize(window_, w, h);
  if (SDL_Surface* s = SDL_GetWindowSurface(window_)) {
    *w = s->w;
    *h = s->h;
  }
  use_size(std::clamp(std::min(*h / 34, *w / 60), 11, 30));
  return cell_;
}


SDL_Surface* SongScreen::label(const Prim& p) {
  std::string key = p.text;
  key += char(p.color.r);
  key += char(p.color.g);
  key += char(p.color.b);
  if (auto it = labels_.find(key); it != labels_.end()) return it->second;
  if (!font_) return nullptr;
  SDL_Surface* img = TTF_RenderUTF8_Blended(font_, p.text.c_str(), SDL_Color{p.color.r, p.color.g, p.color.b, 255});
  if (!img) return nullptr;
  if (labels_.size() >= kMaxLabels) {
    for (auto& [k, s] : labels_) SDL_FreeSurface(s);
    labels_.clear();
  }
  labels_.emplace(std::move(key), img);
  return img;
}

int SongScreen::draw(const Layout& l) {
  SDL_Surface* s = SDL_GetWindowSurface(window_);
  if (!s) return 0;
  if (s != surface_ || s->w != l.w || s->h != l.h) valid_ = false;
  surface_ = s;
  std::vector<Prim> now[kPanels];
  for (const Prim& p : l.prims) now[int(p.panel)].push_back(p);

  drawn_.clear();
  for (const Prim& p : l.prims)
    if (!p.text.empty()) drawn_.push_back({rect(p.box), p.text});

  // When a panel moved or changed its size, everything is drawn again.
  for (int k = 0; k < kPanels; ++k)
    if (!(l.panels[k] == last_box_[k])) valid_ = false;
  std::vector<SDL_Rect> changed;
  if (!valid_) SDL_FillRect(s, nullptr, rgb(s, kBackground));
  for (int k = 0; k < kPanels; ++k) {
    const Box& box = l.panels[k];
    if (valid_ && now[k] == last_[k]) continue;
    last_box_[k] = box;
    last_[k] = std::move(now[k]);
    if (box.w <= 0 || box.h <= 0) continue;
    SDL_Rect clip = rect(box);
    SDL_SetClipRect(s, &clip);
    SDL_FillRect(s, &clip, rgb(s, kBackground));
    for (const Prim& p : last_[k]) {
      if (p.text.empty()) {
        SDL_Rect r = rect(p.box);
        SDL_FillRect(s, &r, rgb(s, p.color));
      } else if (SDL_Surface* img = label(p)) {
        SDL_Rect src{0, 0, std::min(img->w, p.box.w), img->h};
        SDL_Rect dst{p.box.x, p.box.y, src.w, src.h};
        SDL_BlitSurface(img, &src, s, &dst);
      }
    }
    changed.push_back(clip);
  }
  SDL_SetClipRect(s, nullptr);
  if (!valid_) {
    SDL_UpdateWindowSurface(window_);
  } else if (!changed.empty()) {
    SDL_UpdateWindowSurfaceRects(window_, changed.data(), int(changed.size()));
  }
  const int n = valid_ ? int(changed.size()) : kPanels;
  valid_ = true;
  return n;
}

}  // namespace fx
