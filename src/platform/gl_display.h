// The player's display on OpenGL 3.3 core: a context on the SDL window, a
// screen-size frame target (colour and depth) that the walk binds and the
// shell clears, the start-up objects that have a GL counterpart, the meter
// block as a uniform buffer at binding 10, and a visualizer of it drawn just
// before each swap.
#pragma once

#include <SDL.h>
#include <epoxy/gl.h>

#include "engine/display_backend.h"
#include "platform/gl_visualizer.h"
#include "platform/gpu_tables.h"

namespace fx {

constexpr GLuint kMeterBinding = 10;

class GlDisplay final : public DisplayBackend {
 public:
  // Context attributes the window must be created with (call before
  // SDL_CreateWindow).
  static void set_window_attributes();

  explicit GlDisplay(SDL_Window* window) : window_(window) {}

  int create_display() override;
  void clear_depth() override;
  void bind_frame_targets() override;
  void present_frame() override;
  bool meter_buffer_ready() override;
  void upload_meter(const MeterBlock& block) override;

  void set_full_viewport();

  int screen_width() const { return screen_width_; }
  int screen_height() const { return screen_height_; }

 private:
  // A texture as the shaders would see it: which mips of which texture, in
  // which format.
  struct ShaderView {
    GLuint texture = 0;
    GLenum format = 0;
    int base_mip = 0;
    int mip_count = 0;
  };

  int fail(const char* message);
  void create_states();
  void create_depth();
  void create_constant_buffers();
  void create_samplers();
  void create_cameras();
  void create_pyramids();
  void apply_rasterizer(const gpu::RasterizerDesc& d);

  SDL_Window* window_;
  SDL_GLContext context_ = nullptr;
  int screen_width_ = 0, screen_height_ = 0;

  // Frame target: colour stands for the back buffer, depth for the depth
  // buffer with its depth view.
  GLuint frame_fbo_ = 0;
  GLuint colour_rb_ = 0;
  GLuint depth_texture_ = 0;
  bool depth_view_ = false;
  ShaderView depth_shader_view_;

  gpu::RasterizerDesc rasterizer_[gpu::kRasterizerStates];
  gpu::BlendDesc blend_[gpu::kBlendStates];
  gpu::DepthStencilDesc depth_stencil_[gpu::kDepthStencilStates];
  bool depth_stencil_made_ = false;
  GLuint constant_buffers_[2] = {};
  GLuint samplers_[gpu::kSamplers] = {};
  gpu::CameraSet cameras_[gpu::kCameraSets] = {};
  GLuint colour_pyramid_[gpu::kColourFormats * gpu::kPyramidLevels] = {};
  ShaderView colour_views_[gpu::kColourFormats * gpu::kPyramidLevels];
  GLuint depth_pyramid_[gpu::kPyramidLevels] = {};
  ShaderView depth_views_[gpu::kPyramidLevels];

  GLuint meter_buffer_ = 0;
  Visualizer visualizer_;
};

}  // namespace fx
