// Where the song-file player draws what: the state of display/view_state.h
// laid out for a window size and a font, as filled boxes and labels grouped
// in panels, and what a click at a point means. No window is needed, so the
// tests check the layout and the clicks directly, and any backend (the SDL
// screen, a web page) draws the same list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "view/view_state.h"

namespace fx {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  bool operator==(const Box&) const = default;
};

// The parts of the screen, each redrawn alone when what it shows changed.
enum class Panel : uint8_t { head, problems, tracks, arrangement, rows, warnings, help, count };
inline constexpr int kPanels = int(Panel::count);

// What a drawn item is, for the tests and the trace.
enum class Role : uint8_t {
  plain,
  playhead,
  bar_number,  // a label on the ruler: the bar's number
  block,       // a pattern placement
  repeat,      // the line between two repetitions of a placement
  loop,        // the loop range on the ruler
  current_row,
  meter,
  hold,
  clip,
  scale,  // a mark of the dB scale
};

struct Prim {
  Panel panel;
  Role role = Role::plain;
  Box box;          // a label's box: where its first character starts, its estimated size
  Rgb color;
  std::string text;  // empty: a filled box
  bool operator==(const Prim&) const = default;
};

// The font's cell: every glyph of the monospaced font is this wide.
struct FontCell {
  int w = 9, h = 18;
};

// What the user has made of the view: the visible stretch of the song, the
// track whose rows are listed, and whether the view follows the playhead.
struct ViewControl {
  static constexpr double kMinBars = 1, kMaxBars = 256;
  double first_frame = 0;  // at the left edge of the lanes
  double bars = 16;        // visible across the lanes
  bool follow = true;
  int selected = 0;

  // Pages the view on when the playhead leaves it (the view then moves in
  // steps, not on every frame, so the lanes are drawn again only then).
  void follow_playhead(double position, double bar_frames);
  // Zooms by `steps` (positive: in, by a factor 1.25 each) keeping `anchor`
  // (a song frame) where it is on screen.
  void zoom(int steps, double anchor, double bar_frames);
  void select(int track, int tracks);
};

// A click's meaning, to be carried out by the player.
struct ViewAction {
  enum class Kind : uint8_t { none, seek, mute, solo, select, clear_clip, clear_out_clip };
  Kind kind = Kind::none;
  int track = -1;
  int64_t frame = 0;  // for seek
  bool operator==(const ViewAction&) const = default;
};

struct Layout {
  int w = 0, h = 0;
  Box panels[kPanels];
  std::vector<Prim> prims;
  // Where clicks land.
  Box ruler, lanes;                  // lanes: every track's lane together
  int lane_top = 0, lane_h = 1;      // lane k spans lane_top + k * lane_h
  std::vector<Box> names, clips;     // per track
  Box out_clip;
  double lane_x0 = 0, frames_per_px = 1, first_frame = 0;

  double x_of(double frame) const { return lane_x0 + (frame - first_frame) / frames_per_px; }
  double frame_of(double x) const { return first_frame + (x - lane_x0) * frames_per_px; }
};

Layout lay_out(const ViewState& s, const ViewControl& c, FontCell font, int w, int h);

// A left click at (x, y); shift held changes a seek to the exact position
// and a mute to a solo. A click on a lane also selects that track.
ViewAction click(const Layout& l, const ViewState& s, ViewControl& c, int x, int y, bool shift);

// Text of a level for a label: "-12.3" or "-inf".
std::string db_text(double db);

}  // namespace fx
