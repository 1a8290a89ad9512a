#include "view/view_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "view/meters.h"

namespace fx {

namespace {

// The screen's colours.
constexpr Rgb kInk{230, 230, 230};
constexpr Rgb kDim{150, 150, 160};
constexpr Rgb kWarn{255, 120, 100};
constexpr Rgb kAccent{120, 200, 255};
constexpr Rgb kBarBg{40, 44, 54};
constexpr Rgb kLaneBg{24, 27, 34};
constexpr Rgb kSelectedBg{32, 37, 48};
constexpr Rgb kGrid{34, 38, 48};
constexpr Rgb kBlock{52, 86, 118};
constexpr Rgb kBlockQuiet{62, 64, 74};
constexpr Rgb kLevel{90, 200, 120};
constexpr Rgb kLevelHot{240, 90, 70};
constexpr Rgb kLevelQuiet{90, 90, 100};
constexpr Rgb kClipOff{70, 36, 36};
constexpr Rgb kLoop{40, 80, 104};
constexpr Rgb kLoopOff{44, 52, 60};

// Characters of a UTF-8 text (its width in cells).
int chars(const std::string& t) {
  int n = 0;
  for (unsigned char ch : t) n += (ch & 0xC0) != 0x80;
  return n;
}

// The longest prefix of t with at most n characters.
std::string prefix(const std::string& t, int n) {
  if (n <= 0) return {};
  size_t at = 0;
  int k = 0;
  while (at < t.size()) {
    if ((static_cast<unsigned char>(t[at]) & 0xC0) != 0x80 && k++ == n) break;
    ++at;
  }
  return t.substr(0, at);
}

class Builder {
 public:
  Builder(Layout& l, FontCell f) : l_(l), f_(f) {}

  void fill(Panel p, Box b, Rgb c, Role r = Role::plain) {
    if (b.w <= 0 || b.h <= 0) return;
    l_.prims.push_back({p, r, b, c, {}});
  }
  // A label at (x, y), cut to max_w pixels (0: no limit); returns its width.
  int text(Panel p, int x, int y, const std::string& t, Rgb c, int max_w = 0,
           Role r = Role::plain) {
    std::string s = t;
    if (max_w > 0 && chars(s) * f_.w > max_w) s = prefix(s, max_w / f_.w);
    if (s.empty()) return 0;
    const int w = chars(s) * f_.w;
    l_.prims.push_back({p, r, Box{x, y, w, f_.h}, c, s});
    return w;
  }
  // Lines of at most max_w pixels, broken at spaces; returns their height.
  int wrapped(Panel p, int x, int y, const std::string& t, Rgb c, int max_w) {
    const int per_line = std::max(8, max_w / f_.w);
    int lines = 0;
    size_t at = 0;
    while (at < t.size()) {
      size_t end = at, cut = std::string::npos;
      int n = 0;
      while (end < t.size() && n < per_line) {
        if (t[end] == ' ') cut = end;
        ++end;
        while (end < t.size() && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) ++end;
        ++n;
      }
      if (end < t.size() && cut != std::string::npos && cut > at) end = cut + 1;
      text(p, x, y + lines * f_.h, t.substr(at, end - at), c, max_w);
      ++lines;
      at = end;
      while (at < t.size() && t[at] == ' ') ++at;
    }
    return lines * f_.h;
  }
  int wrapped_lines(const std::string& t, int max_w) const {
    const int per_line = std::max(8, max_w / f_.w);
    return std::max(1, (chars(t) + per_line - 1) / per_line + 1);
  }

 private:
  Layout& l_;
  FontCell f_;
};

std::string bar_label(int64_t bar) { return std::to_string(bar + 1); }

}  // namespace

std::string db_text(double db) {
  if (!(db > -200.0)) return "-inf";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", db);
  return b;
}

int ViewPattern::row_at(double frame, int* repetition) const {
  if (!plays_at(frame) || row_start.empty()) return -1;
  const double from = frame - double(start);
  const double rep = std::floor(from / length);
  const double x = from - rep * length;
  if (repetition) *repetition = int(rep);
  const auto it = std::upper_bound(row_start.begin(), row_start.end(), x);
  return int(it - row_start.begin()) - 1;
}

std::vector<int> ViewSong::voices_of(int k) const {
  if (k < 0 || size_t(k) >= tracks.size()) return {};
  const int g = tracks[size_t(k)].group;
  if (g < 0) return {k};
  std::vector<int> v;
  for (size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].group == g) v.push_back(int(i));
  return v;
}

double ViewSong::patterns_end() const {
  double end = 0;
  for (const ViewSongTrack& t : tracks)
    for (const ViewPattern& p : t.patterns)
      if (p.length > 0) end = std::max(end, p.end());
  return end;
}

void ViewControl::follow_playhead(double position, double bar_frames) {
  if (!follow || bar_frames <= 0) return;
  const double span = bars * bar_frames;
  if (position >= first_frame && position < first_frame + span * 0.95) return;
  // A page on, the playhead a bar (at most a tenth of the view) from the
  // left edge, on a bar line.
  const double lead = std::min(bar_frames, span * 0.1);
  first_frame = std::max(0.0, std::floor((position - lead) / bar_frames) * bar_frames);
  if (position < first_frame) first_frame = 0;
}

void ViewControl::zoom(int steps, double anchor, double bar_frames) {
  if (bar_frames <= 0 || steps == 0) return;
  const double before = bars;
  bars = std::clamp(bars * std::pow(1.25, -steps), kMinBars, kMaxBars);
  // The anchor keeps its place on screen.
  const double k = bars / before;
  first_frame = std::max(0.0, anchor - (anchor - first_frame) * k);
}

void ViewControl::select(int track, int tracks) {
  if (tracks <= 0) return;
  selected = std::clamp(track, 0, tracks - 1);
}

Layout lay_out(const ViewState& s, const ViewControl& c, FontCell font, int W, int H) {
  Layout l;
  l.w = W;
  l.h = H;
  Builder b(l, font);
  const ViewSong& song = *s.song;
  const int lh = font.h, cw = font.w;
  const int pad = std::max(2, lh / 2);
  const int n = int(song.tracks.size());

  // Head: name, then time, bar, state and loop.
  int y = pad;
  l.panels[int(Panel::head)] = Box{0, 0, W, 2 * lh + pad};
  {
    // The output's loudness on the right, the name in what is left.
    const std::string loud = "short-term " + db_text(s.short_term_lufs) + " LUFS   true peak " +
                             db_text(s.true_peak_dbtp) + " dBTP";
    const int lw = chars(loud) * cw;
    const int lx = std::max(pad + W / 3, W - pad - lw);
    b.text(Panel::head, lx, y, loud, kInk, W - pad - lx);
    b.text(Panel::head, pad, y, s.title, kAccent, lx - 3 * cw);
  }
  y += lh;
  {
    int x = pad;
    x += b.text(Panel::head, x, y, s.time, kInk) + 2 * cw;
    x += b.text(Panel::head, x, y, s.bar, kInk) + 2 * cw;
    x += b.text(Panel::head, x, y, s.state, kDim) + 2 * cw;
    b.text(Panel::head, x, y, s.loop, kDim, W - x - pad);
  }
  y += lh + pad / 2;

  // Problems, in red, before anything else can hide them.
  {
    const int top = y;
    for (const std::string& p : s.problems) y += b.wrapped(Panel::problems, pad, y, p, kWarn, W - 2 * pad);
    if (!s.problems.empty()) y += pad / 2;
    l.panels[int(Panel::problems)] = Box{0, top, W, y - top};
  }

  // The key help at the foot.
  const int help_lines = b.wrapped_lines(s.help, W - 2 * pad) - 1;
  const int help_y = H - help_lines * lh - pad / 2;
  l.panels[int(Panel::help)] = Box{0, help_y, W, H - help_y};
  b.wrapped(Panel::help, pad, help_y, s.help, kDim, W - 2 * pad);

  // Below the arrangement: the rows (left) and the warnings (right).
  const int mid_top = y, mid_bottom = help_y - pad / 2;
  // The lanes take room from the rows when a line each would not fit.
  const int ruler_h = lh + pad / 2;
  const int mid_h = mid_bottom - mid_top;
  int lower_h = std::clamp(mid_h * 2 / 5, 0, std::max(0, 18 * lh));
  if (const int need = ruler_h + (n + 1) * lh + pad / 2; mid_h - lower_h < need)
    lower_h = std::clamp(mid_h - need, 0, lower_h);
  if (lower_h < 3 * lh) lower_h = std::min(3 * lh, std::max(0, mid_h - ruler_h - 2 * lh));
  const int lower_y = mid_bottom - lower_h;

  // Header column: number, mark, name, meter, clip light.
  const int num_w = 3 * cw, mark_w = 2 * cw, name_w = 13 * cw;
  const int meter_w = std::max(16 * cw, W / 6);
  const int clip_w = std::max(6, lh * 2 / 3);
  const int meter_x = pad + num_w + mark_w + name_w;
  const int hdr_w = meter_x + meter_w + cw / 2 + clip_w + pad;
  const int arr_top = mid_top, arr_bottom = lower_y - pad / 2;
  const int lanes_top = arr_top + ruler_h;
  const int rows_avail = std::max(1, arr_bottom - lanes_top);
  const int lane_h = std::clamp(rows_avail / std::max(1, n + 1), 4, lh + lh / 2);
  // Lanes narrower than a line are labelled every few, so labels never overlap.
  const int label_every = lane_h * 4 >= lh * 3 ? 1 : (lh + lane_h - 1) / lane_h;
  l.lane_top = lanes_top;
  l.lane_h = lane_h;
  l.panels[int(Panel::tracks)] = Box{0, arr_top, hdr_w, arr_bottom - arr_top};
  const int ax0 = hdr_w, ax1 = W - pad;
  l.panels[int(Panel::arrangement)] = Box{ax0, arr_top, W - ax0, arr_bottom - arr_top};
  l.ruler = Box{ax0, arr_top, ax1 - ax0, ruler_h};
  l.lanes = Box{ax0, lanes_top, ax1 - ax0, lane_h * n};

  // The scale of the meters, over their column.
  // From 0 dB leftwards, each mark that does not crowd the one after it.
  for (int i = int(std::size(kMeterMarks)) - 1, right = W; i >= 0; --i) {
    const int db = kMeterMarks[i];
    const int x = meter_x + int(std::lround(meter_fraction(db) * meter_w));
    const std::string t = std::to_string(db);
    const int tw = chars(t) * cw;
    const int tx = std::clamp(x - tw / 2, meter_x - cw, meter_x + meter_w - tw + cw);
    if (tx + tw + cw > right) continue;
    b.text(Panel::tracks, tx, arr_top, t, kDim, 0, Role::scale);
    right = tx;
  }
  b.text(Panel::tracks, pad, arr_top, "dBFS", kDim);

  auto meter = [&](int x, int my, int mh, const ViewMeter& m, bool quiet) {
    b.fill(Panel::tracks, Box{x, my, meter_w, mh}, kBarBg);
    for (int db : kMeterMarks)
      b.fill(Panel::tracks, Box{x + int(std::lround(meter_fraction(db) * meter_w)) - (db == 0), my, 1, mh},
             kGrid);
    const int lw = int(std::lround(meter_fraction(m.level_db) * meter_w));
    const Rgb lc = quiet ? kLevelQuiet : m.level_db >= -0.5 ? kLevelHot : kLevel;
    b.fill(Panel::tracks, Box{x, my, lw, mh}, lc, Role::meter);
    if (m.hold_db > -200.0) {
      const int hx = x + std::min(meter_w - 2, int(std::lround(meter_fraction(m.hold_db) * meter_w)));
      b.fill(Panel::tracks, Box{hx, my, 2, mh}, kInk, Role::hold);
    }
  };

  // Lanes.
  const double bar = song.bar_frames();
  const double span = std::max(1.0, c.bars * bar);
  l.lane_x0 = ax0;
  l.first_frame = c.first_frame;
  l.frames_per_px = span / std::max(1, ax1 - ax0);
  const double view_end = c.first_frame + span;
  auto xc = [&](double f) { return int(std::lround(l.x_of(std::clamp(f, c.first_frame, view_end)))); };

  // The lanes, the bar lines over them, then the blocks on top.
  const double px_bar = bar / l.frames_per_px;
  int every = 1;  // bars between two numbered ones
  while (every * px_bar < 4.0 * cw && every < 1 << 20) every *= 2;
  const int64_t b0 = std::max<int64_t>(int64_t(std::floor(c.first_frame / bar)), 0);
  const int lanes_bottom = lanes_top + n * lane_h;
  for (int k = 0; k < n; ++k)
    b.fill(Panel::arrangement, Box{ax0, lanes_top + k * lane_h, ax1 - ax0, lane_h - 1},
           k == c.selected ? kSelectedBg : kLaneBg);
  for (int64_t k = b0; double(k) * bar < view_end; k += 1)
    if (k % every == 0 && l.x_of(double(k) * bar) >= ax0)
      b.fill(Panel::arrangement, Box{int(std::lround(l.x_of(double(k) * bar))), lanes_top, 1,
                                     lanes_bottom - lanes_top},
             kGrid);

  l.names.assign(size_t(n), Box{});
  l.clips.assign(size_t(n), Box{});
  for (int k = 0; k < n; ++k) {
    const ViewSongTrack& t = song.tracks[size_t(k)];
    const ViewState::Track st = k < int(s.tracks.size()) ? s.tracks[size_t(k)] : ViewState::Track{};
    const int ly = lanes_top + k * lane_h;
    if (ly + lane_h > arr_bottom + lane_h / 2) break;
    const bool sel = k == c.selected;
    const int ty = label_every > 1 ? ly : ly + (lane_h - lh) / 2;
    const bool labelled = k % label_every == 0 && (label_every == 1 || k + label_every <= n);
    char num[16];
    std::snprintf(num, sizeof num, "%2d", k + 1);
    if (labelled) b.text(Panel::tracks, pad, ty, num, kDim);
    const bool soloed = st.soloed || t.song_soloed, muted = st.muted || t.song_muted;
    const char* mark = soloed ? "S" : muted ? "M" : st.silent ? "-" : "";
    if (labelled) b.text(Panel::tracks, pad + num_w, ty, mark, soloed ? kAccent : kWarn);
    // A chord's voices under their track: the first with its name.
    const std::string name = t.group >= 0 && t.voice > 0 ? "  voice " + std::to_string(t.voice + 1)
                             : t.name.empty()            ? "(no name)"
                                                         : t.name;
    const bool quiet = muted || st.silent;
    if (labelled)
      b.text(Panel::tracks, pad + num_w + mark_w, ty, name, sel ? kAccent : quiet ? kDim : kInk,
             name_w - cw);
    l.names[size_t(k)] = Box{pad, ly, num_w + mark_w + name_w, lane_h};
    const int mh = std::max(2, lane_h * 3 / 5), my = ly + (lane_h - mh) / 2;
    meter(meter_x, my, mh, st.meter, quiet);
    l.clips[size_t(k)] = Box{meter_x + meter_w + cw / 2, my, clip_w, mh};
    b.fill(Panel::tracks, l.clips[size_t(k)], st.meter.clip ? kLevelHot : kClipOff, Role::clip);

    for (const ViewPattern& p : t.patterns) {
      if (p.length <= 0 || p.end() <= c.first_frame || double(p.start) >= view_end) continue;
      const int x0 = xc(double(p.start)), x1 = std::max(x0 + 1, xc(p.end()));
      const Box bb{x0, ly + 1, x1 - x0, lane_h - 3};
      b.fill(Panel::arrangement, bb, quiet ? kBlockQuiet : kBlock, Role::block);
      for (int r = 1; r < p.repeats; ++r) {
        const double f = double(p.start) + p.length * r;
        if (f > c.first_frame && f < view_end)
          b.fill(Panel::arrangement, Box{xc(f), ly + 1 + lane_h / 4, 1, lane_h - 3 - lane_h / 2},
                 kLaneBg, Role::repeat);
      }
      if (p.repeats > 1 && bb.w >= 5 * cw && lane_h >= lh)
        b.text(Panel::arrangement, x0 + cw / 2, ty, "x" + std::to_string(p.repeats), kDim,
               bb.w - cw);
    }
  }

  // The output: its meters, peak, loudness and true peak.
  {
    const int oy = lanes_top + n * lane_h;
    const int ty = label_every > 1 ? oy : oy + (lane_h - lh) / 2;
    b.text(Panel::tracks, pad + num_w + mark_w, ty, "output", kInk, name_w - cw);
    const int mh = std::max(2, lane_h * 3 / 5), my = oy + (lane_h - mh) / 2;
    const int half = std::max(1, mh / 2);
    meter(meter_x, my, half - (mh > 3), s.out[0], false);
    meter(meter_x, my + half, mh - half, s.out[1], false);
    l.out_clip = Box{meter_x + meter_w + cw / 2, my, clip_w, mh};
    b.fill(Panel::tracks, l.out_clip, s.out[0].clip || s.out[1].clip ? kLevelHot : kClipOff, Role::clip);
    const std::string o =
        "peak L " + db_text(s.out[0].hold_db) + "  R " + db_text(s.out[1].hold_db) + " dBFS";
    b.text(Panel::arrangement, ax0 + cw / 2, ty, o, kInk, ax1 - ax0 - cw);
  }

  // The ruler: bars with their numbers (as many as fit), beats where there
  // is room, the loop range.
  {
    b.fill(Panel::arrangement, l.ruler, kBarBg);
    if (s.loop_end > s.loop_begin) {
      const double lb = std::max(double(s.loop_begin), c.first_frame);
      const double le = std::min(double(s.loop_end), view_end);
      if (le > lb)
        b.fill(Panel::arrangement, Box{xc(lb), arr_top, std::max(1, xc(le) - xc(lb)), ruler_h},
               s.loop_on ? kLoop : kLoopOff, Role::loop);
    }
    for (int64_t k = b0; double(k) * bar < view_end; ++k) {
      const int x = int(std::lround(l.x_of(double(k) * bar)));
      if (x < ax0) continue;
      const bool major = k % every == 0;
      b.fill(Panel::arrangement, Box{x, arr_top + (major ? 0 : ruler_h / 2), 1, major ? ruler_h : ruler_h / 2},
             kDim);
      if (major) {
        b.text(Panel::arrangement, x + 3, arr_top + (ruler_h - lh) / 2, bar_label(k), kInk,
               ax1 - x - 3, Role::bar_number);
      }
      if (px_bar >= 8.0 * song.beats_per_bar)
        for (int beat = 1; beat < song.beats_per_bar; ++beat) {
          const int bx = int(std::lround(l.x_of(double(k) * bar + beat * song.beat_frames)));
          if (bx < ax1) b.fill(Panel::arrangement, Box{bx, arr_top + ruler_h * 3 / 4, 1, ruler_h / 4}, kDim);
        }
    }
    if (s.length > 0 && s.length > c.first_frame && s.length < view_end)
      b.fill(Panel::arrangement, Box{xc(s.length), arr_top, 1, lanes_bottom - arr_top}, kWarn);
    if (s.position >= c.first_frame && s.position < view_end)
      b.fill(Panel::arrangement,
             Box{int(std::lround(l.x_of(s.position))), arr_top, 2, lanes_bottom - arr_top}, kInk,
             Role::playhead);
  }

  // The rows of the selected track's pattern around the playhead.
  const int rows_w = std::min(W - 2 * pad, std::max(hdr_w - pad, 30 * cw));
  l.panels[int(Panel::rows)] = Box{0, lower_y, pad + rows_w, mid_bottom - lower_y};
  if (n > 0 && lower_h >= 2 * lh) {
    // A chord track lists its voices' notes side by side.
    const std::vector<int> voices = song.voices_of(std::clamp(c.selected, 0, n - 1));
    const int sel = voices.front();
    const ViewSongTrack& t = song.tracks[size_t(sel)];
    // The pattern playing, else the next to come, else the last.
    const ViewPattern* p = nullptr;
    for (const ViewPattern& q : t.patterns)
      if (q.plays_at(s.position)) p = &q;
    bool playing = p != nullptr;
    if (!p)
      for (const ViewPattern& q : t.patterns)
        if (q.length > 0 && double(q.start) > s.position && (!p || q.start < p->start)) p = &q;
    if (!p)
      for (const ViewPattern& q : t.patterns)
        if (q.length > 0 && (!p || q.start > p->start)) p = &q;
    int rep = 0;
    const int cur = playing ? p->row_at(s.position, &rep) : -1;
    std::string head = "rows of " + std::to_string(sel + 1) + " " + (t.name.empty() ? "(no name)" : t.name);
    if (!p) {
      head += ": no pattern";
    } else {
      char where[96];
      std::snprintf(where, sizeof where, ", %s bar %lld", playing ? "from" : "next at",
                    (long long)(std::floor(double(p->start) / bar) + 1));
      head += where;
      if (playing && p->repeats > 1) head += ", " + std::to_string(rep + 1) + "/" + std::to_string(p->repeats);
    }
    b.text(Panel::rows, pad, lower_y, head, kAccent, rows_w);
    if (p && !p->rows.empty()) {
      const int visible = std::max(1, (lower_h - lh) / lh);
      const int nrows = int(p->rows.size());
      const int centre = cur >= 0 ? cur : 0;
      int first = std::clamp(centre - visible / 2, 0, std::max(0, nrows - visible));
      if (cur < 0) first = 0;
      for (int i = 0; i < visible && first + i < nrows; ++i) {
        const int r = first + i;
        const int ry = lower_y + lh * (i + 1);
        const bool now = r == cur;
        if (now) b.fill(Panel::rows, Box{pad, ry, rows_w, lh}, kBarBg, Role::current_row);
        char line[64];
        const ViewRow& row = p->rows[size_t(r)];
        std::snprintf(line, sizeof line, "%s%4d  %-4s", now ? ">" : " ", r, row.note.c_str());
        std::string tx = line;
        const size_t pi = size_t(p - t.patterns.data());
        for (size_t v = 1; v < voices.size(); ++v) {
          const ViewSongTrack& vt = song.tracks[size_t(voices[v])];
          const ViewPattern* vp = pi < vt.patterns.size() ? &vt.patterns[pi] : nullptr;
          const std::string note = vp && size_t(r) < vp->rows.size() ? vp->rows[size_t(r)].note : "";
          std::snprintf(line, sizeof line, " %-4s", note.c_str());
          tx += line;
        }
        if (row.line > 0) tx += "  line " + std::to_string(row.line);
        const bool empty = row.note == "...";
        b.text(Panel::rows, pad, ry, tx, now ? kAccent : empty ? kDim : kInk, rows_w,
               now ? Role::current_row : Role::plain);
      }
    }
  }

  // What the song tools say about this version.
  {
    const int wx = pad + rows_w + 2 * cw;
    l.panels[int(Panel::warnings)] = Box{wx - cw, lower_y, W - wx + cw, mid_bottom - lower_y};
    const int ww = W - wx - pad;
    if (ww > 8 * cw && lower_h >= lh) {
      const std::vector<std::string>& warn = song.warnings;
      b.text(Panel::warnings, wx, lower_y,
             warn.empty() ? "fx-song check: no warnings"
                          : "fx-song check: " + std::to_string(warn.size()) +
                                (warn.size() == 1 ? " warning" : " warnings"),
             warn.empty() ? kDim : kWarn, ww);
      const int visible = std::max(0, (lower_h - lh) / lh);
      for (int i = 0; i < visible && i < int(warn.size()); ++i) {
        std::string first = warn[size_t(i)].substr(0, warn[size_t(i)].find('\n'));
        if (i == visible - 1 && int(warn.size()) > visible)
          first = "... and " + std::to_string(warn.size() - size_t(i)) + " more (fx-song check)";
        b.text(Panel::warnings, wx, lower_y + lh * (i + 1), first, kInk, ww);
      }
    }
  }
  return l;
}

ViewAction click(const Layout& l, const ViewState& s, ViewControl& c, int x, int y, bool shift) {
  ViewAction a;
  const ViewSong& song = *s.song;
  const int n = int(song.tracks.size());
  for (int k = 0; k < n && k < int(l.names.size()); ++k) {
    if (l.clips[size_t(k)].contains(x, y)) return {ViewAction::Kind::clear_clip, k, 0};
    if (l.names[size_t(k)].contains(x, y))
      return {shift ? ViewAction::Kind::solo : ViewAction::Kind::mute, k, 0};
  }
  if (l.out_clip.contains(x, y)) return {ViewAction::Kind::clear_out_clip, -1, 0};
  const bool on_ruler = l.ruler.contains(x, y), on_lane = l.lanes.contains(x, y);
  if (!on_ruler && !on_lane) return a;
  double f = std::max(0.0, l.frame_of(x + 0.5));
  if (!shift) {
    const double bar = song.bar_frames();
    f = std::ceil(std::floor(f / bar) * bar);
  }
  a.kind = ViewAction::Kind::seek;
  a.frame = int64_t(f);
  if (on_lane) {
    a.track = std::clamp((y - l.lane_top) / std::max(1, l.lane_h), 0, n - 1);
    c.select(a.track, n);
  }
  return a;
}

}  // namespace fx
