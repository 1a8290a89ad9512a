// A picture of the meter block, drawn by shaders that read it straight from
// the uniform buffer at binding 10: the eight track levels as bars with
// their recent history, and the smoothed output-sum history as a scope.
#pragma once

#include <epoxy/gl.h>

namespace fx {

struct MeterBlock;

class Visualizer {
 public:
  // Builds the program; on failure (or when GL cannot hold the block in one
  // uniform buffer) says so on stderr and draws nothing from then on.
  void create();
  // Follows the scale of the sums, so that quiet and loud passages both fill
  // the scope.
  void observe(const MeterBlock& block);
  // Clears the frame target and draws; needs the meter buffer bound.
  void draw(GLuint target, int width, int height);

 private:
  GLuint program_ = 0;
  GLuint vao_ = 0;
  GLuint fallback_ = 0;
  GLint u_mode_ = -1, u_channel_ = -1, u_scope_scale_ = -1, u_pixel_ = -1;
  float scope_peak_ = 0.0f;
  bool have_block_ = false;
};

}  // namespace fx
