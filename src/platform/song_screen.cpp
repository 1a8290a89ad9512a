#include "platform/song_screen.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>

namespace fx {

namespace {

constexpr const char* kFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/TTF/DejaVuSansMono.ttf",
    "/usr/share/fonts/dejavu/DejaVuSansMono.ttf",
};

constexpr SDL_Color kInk{230, 230, 230, 255};
constexpr SDL_Color kDim{150, 150, 160, 255};
constexpr SDL_Color kWarn{255, 120, 100, 255};
constexpr SDL_Color kAccent{120, 200, 255, 255};

Uint32 rgb(const SDL_Surface* s, Uint8 r, Uint8 g, Uint8 b) { return SDL_MapRGB(s->format, r, g, b); }

void fill(SDL_Surface* s, int x, int y, int w, int h, Uint32 c) {
  if (w <= 0 || h <= 0) return;
  SDL_Rect r{x, y, w, h};
  SDL_FillRect(s, &r, c);
}

}  // namespace

SongScreen::~SongScreen() {
  if (font_) TTF_CloseFont(font_);
  if (ttf_) TTF_Quit();
}

bool SongScreen::open(SDL_Window* window, std::string* error) {
  window_ = window;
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
  if (font_ && px == font_px_) return;
  if (font_path_.empty()) return;
  if (font_) TTF_CloseFont(font_);
  font_ = TTF_OpenFont(font_path_.c_str(), px);
  font_px_ = px;
  line_h_ = font_ ? TTF_FontLineSkip(font_) : px + 4;
}

int SongScreen::text(SDL_Surface* s, int x, int y, const std::string& t, SDL_Color c, int max_w) {
  if (!font_ || t.empty()) return 0;
  SDL_Surface* img = TTF_RenderUTF8_Blended(font_, t.c_str(), c);
  if (!img) return 0;
  SDL_Rect src{0, 0, img->w, img->h};
  if (max_w > 0 && src.w > max_w) src.w = max_w;
  SDL_Rect dst{x, y, src.w, src.h};
  SDL_BlitSurface(img, &src, s, &dst);
  drawn_.push_back({SDL_Rect{x, y, src.w, src.h}, t});
  const int w = src.w;
  SDL_FreeSurface(img);
  return w;
}

int SongScreen::wrapped(SDL_Surface* s, int x, int y, const std::string& t, SDL_Color c, int max_w) {
  // The font is monospaced: a line holds max_w / advance characters (bytes
  // of a UTF-8 sequence are never split; the arrows count as one).
  int adv = 0;
  if (!font_ || TTF_GlyphMetrics(font_, 'M', nullptr, nullptr, nullptr, nullptr, &adv) != 0 ||
      adv <= 0)
    return text(s, x, y, t, c, max_w), line_h_;
  const size_t per_line = size_t(std::max(8, max_w / adv));
  int lines = 0;
  size_t at = 0;
  while (at < t.size()) {
    size_t end = at, chars = 0, cut = std::string::npos;
    while (end < t.size() && chars < per_line) {
      if (t[end] == ' ') cut = end;
      end += 1;
      while (end < t.size() && (uint8_t(t[end]) & 0xC0) == 0x80) ++end;
      ++chars;
    }
    if (end < t.size() && cut != std::string::npos && cut > at) end = cut + 1;
    text(s, x, y + lines * line_h_, t.substr(at, end - at), c, max_w);
    ++lines;
    at = end;
    while (at < t.size() && t[at] == ' ') ++at;
  }
  return lines * line_h_;
}

void SongScreen::draw(const ScreenModel& m) {
  SDL_Surface* s = SDL_GetWindowSurface(window_);
  if (!s) return;
  drawn_.clear();
  const int W = s->w, H = s->h;
  use_size(std::clamp(std::min(H / 34, W / 60), 11, 30));
  const int lh = line_h_;
  const int pad = lh / 2;
  fill(s, 0, 0, W, H, rgb(s, 18, 20, 26));

  // Head: name, state, time and bar, loop.
  int y = pad;
  text(s, pad, y, m.title, kAccent, W - 2 * pad);
  y += lh;
  const int tx = pad + text(s, pad, y, m.time, kInk) + 2 * lh;
  const int bx = tx + text(s, tx, y, m.bar, kInk) + 2 * lh;
  const int sx = bx + text(s, bx, y, m.state, kDim) + 2 * lh;
  text(s, sx, y, m.loop, kDim, W - sx - pad);
  y += lh + pad;

  // Problems, in red, before anything else can hide them.
  for (const std::string& p : m.problems) y += wrapped(s, pad, y, p, kWarn, W - 2 * pad);
  if (!m.problems.empty()) y += pad / 2;

  // The tracks: number, state, name, level bar.
  // The key help at the foot, on as many lines as it needs.
  int help_lines = 1;
  {
    int adv = 0;
    if (font_ && TTF_GlyphMetrics(font_, 'M', nullptr, nullptr, nullptr, nullptr, &adv) == 0 && adv > 0)
      help_lines = int((m.help.size() * size_t(adv)) / size_t(std::max(W - 2 * pad, 1))) + 1;
  }
  const int help_y = H - help_lines * lh - pad;
  const int scope_h = std::max(lh * 3, (help_y - y) / 4);
  const int rows_bottom = help_y - scope_h - pad;
  const int n = int(m.tracks.size());
  const int row_h = n ? std::clamp((rows_bottom - y) / n, 4, lh + lh / 3) : lh;
  const int name_w = lh * 12;
  const Uint32 bar_bg = rgb(s, 40, 44, 54);
  for (int k = 0; k < n; ++k) {
    const ScreenModel::Track& t = m.tracks[size_t(k)];
    const int ry = y + k * row_h;
    if (ry + row_h > rows_bottom + row_h / 2) break;
    char num[16];
    std::snprintf(num, sizeof num, "%2d", k + 1);
    const SDL_Color c = t.muted || t.silent ? kDim : kInk;
    int x = pad + text(s, pad, ry, num, kDim) + lh / 2;
    const char* flag = t.soloed ? "S" : t.muted ? "M" : t.silent ? "-" : " ";
    text(s, x, ry, flag, t.soloed ? kAccent : kWarn);
    x += lh;
    text(s, x, ry, t.name, c, name_w - lh / 2);
    x += name_w;
    const int bw = W - x - pad;
    fill(s, x, ry + row_h / 5, bw, row_h * 3 / 5, bar_bg);
    const float level = std::clamp(t.level, 0.0f, 1.0f);
    const Uint32 lc = t.muted || t.silent ? rgb(s, 90, 90, 100)
                      : level > 0.95f   ? rgb(s, 240, 90, 70)
                                        : rgb(s, 90, 200, 120);
    fill(s, x, ry + row_h / 5, int(std::lround(level * float(bw))), row_h * 3 / 5, lc);
  }

  // The output scope: the left channel in the upper lane, the right below.
  const int sy = rows_bottom + pad / 2;
  fill(s, pad, sy, W - 2 * pad, scope_h, rgb(s, 10, 12, 16));
  text(s, pad + 4, sy + 2, "output", kDim);
  const size_t frames = m.scope.size() / 2;
  if (frames > 1) {
    const int sw = W - 2 * pad;
    const Uint32 cl = rgb(s, 120, 200, 255), cr = rgb(s, 255, 180, 90);
    for (int x = 0; x < sw; ++x) {
      const size_t f = size_t(x) * (frames - 1) / size_t(std::max(sw - 1, 1));
      for (int ch = 0; ch < 2; ++ch) {
        const int v = m.scope[2 * f + size_t(ch)];
        const int mid = sy + scope_h / 4 + ch * (scope_h / 2);
        const int yy = mid - v * (scope_h / 4 - 1) / 32768;
        fill(s, pad + x, std::min(mid, yy), 1, std::max(1, std::abs(yy - mid)), ch ? cr : cl);
      }
    }
  }

  wrapped(s, pad, help_y, m.help, kDim, W - 2 * pad);
  SDL_UpdateWindowSurface(window_);
}

}  // namespace fx
