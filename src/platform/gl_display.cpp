#include "platform/gl_display.h"

#include <cstdio>

#include "platform/report.h"
#include "engine/meter.h"

namespace fx {

namespace {

constexpr const char* kStartupCaption = "dx11error";

void drain_gl_errors() {
  for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

bool gl_ok() {
  bool ok = true;
  for (int i = 0; i < 32; ++i) {
    if (glGetError() == GL_NO_ERROR) break;
    ok = false;
  }
  return ok;
}

GLenum gl_compare(gpu::Compare c) {
  switch (c) {
    case gpu::Compare::Never: return GL_NEVER;
    case gpu::Compare::Less: return GL_LESS;
    case gpu::Compare::Always: return GL_ALWAYS;
  }
  return GL_NEVER;
}

GLenum gl_address(gpu::Address a) {
  switch (a) {
    case gpu::Address::Clamp: return GL_CLAMP_TO_EDGE;
    case gpu::Address::Wrap: return GL_REPEAT;
    case gpu::Address::Border: return GL_CLAMP_TO_BORDER;
  }
  return GL_CLAMP_TO_EDGE;
}

struct TextureFormat {
  GLenum internal, format, type;
};

// R8G8B8A8 unorm, R8G8B8A8 snorm, R16G16B16A16 float, R32G32B32A32 float.
constexpr TextureFormat kColourFormats[gpu::kColourFormats] = {
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT},
};
constexpr TextureFormat kDepthFormat = {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT};

// A 2D texture with storage for mips levels and no contents; 0 if GL refused.
GLuint make_texture(const TextureFormat& f, int width, int height, int mips) {
  drain_gl_errors();
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  for (int m = 0; m < mips; ++m) {
    const int w = width >> m > 0 ? width >> m : 1;
    const int h = height >> m > 0 ? height >> m : 1;
    glTexImage2D(GL_TEXTURE_2D, m, GLint(f.internal), w, h, 0, f.format, f.type, nullptr);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, mips - 1);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!gl_ok()) {
    glDeleteTextures(1, &t);
    return 0;
  }
  return t;
}

}  // namespace

void GlDisplay::set_window_attributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // The depth buffer is our own texture; the window needs colour only.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

int GlDisplay::fail(const char* message) {
  report_box(window_, message, kStartupCaption);
  return 1;
}

int GlDisplay::create_display() {
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
    screen_width_ = mode.w;
    screen_height_ = mode.h;
  } else {
    SDL_GetWindowSize(window_, &screen_width_, &screen_height_);
  }

  context_ = SDL_GL_CreateContext(window_);
  if (!context_ || epoxy_gl_version() < 33) return fail("device not created");
  if (SDL_GL_MakeCurrent(window_, context_) != 0) return fail("swapchain error");

  drain_gl_errors();
  glGenFramebuffers(1, &frame_fbo_);
  glGenRenderbuffers(1, &colour_rb_);
  glBindRenderbuffer(GL_RENDERBUFFER, colour_rb_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, screen_width_, screen_height_);
  glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_rb_);
  if (!gl_ok() || glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    return fail("rt not created");

  set_full_viewport();
  create_states();
  create_depth();
  create_constant_buffers();
  create_samplers();
  create_cameras();
  create_pyramids();

  // Present waits for the vertical blank; the main loop relies on it.
  SDL_GL_SetSwapInterval(1);
  visualizer_.create();
  // Two frames now (one for each buffer of the window), so that compiling
  // the shaders and setting up the window's buffers (slow on a software
  // renderer) do not delay the walks just after playback starts, when the
  // device has only the pre-rendered ticks to read.
  for (int i = 0; i < 2; ++i) present_frame();
  glFinish();
  bind_frame_targets();
  return 0;
}

void GlDisplay::set_full_viewport() {
  glViewport(0, 0, screen_width_, screen_height_);
  glDepthRange(0.0, 1.0);
}

void GlDisplay::apply_rasterizer(const gpu::RasterizerDesc& d) {
  if (d.cull == gpu::Cull::None) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(d.cull == gpu::Cull::Front ? GL_FRONT : GL_BACK);
  }
  glFrontFace(d.front_counter_clockwise ? GL_CCW : GL_CW);
  if (d.depth_clip)
    glDisable(GL_DEPTH_CLAMP);
  else
    glEnable(GL_DEPTH_CLAMP);
  if (d.scissor)
    glEnable(GL_SCISSOR_TEST);
  else
    glDisable(GL_SCISSOR_TEST);
  if (d.multisample)
    glEnable(GL_MULTISAMPLE);
  else
    glDisable(GL_MULTISAMPLE);
  if (d.antialiased_lines)
    glEnable(GL_LINE_SMOOTH);
  else
    glDisable(GL_LINE_SMOOTH);
}

// GL keeps rasterizer and blend settings as context state, not objects: the
// states live as descriptions, and state 0 is applied.
void GlDisplay::create_states() {
  for (int i = 0; i < gpu::kRasterizerStates; ++i) rasterizer_[i] = gpu::rasterizer_desc(i);
  apply_rasterizer(rasterizer_[0]);
  for (int i = 0; i < gpu::kBlendStates; ++i) blend_[i] = gpu::blend_desc(i);
}

void GlDisplay::create_depth() {
  drain_gl_errors();
  glGenTextures(1, &depth_texture_);
  glBindTexture(GL_TEXTURE_2D, depth_texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, screen_width_, screen_height_, 0,
               GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
  if (!gl_ok()) {
    glDeleteTextures(1, &depth_texture_);
    depth_texture_ = 0;
    report_box(window_, "depth texture error", kStartupCaption);
    return;
  }

  glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth_texture_, 0);
  if (!gl_ok() || glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    report_box(window_, "depthview error", kStartupCaption);
    return;
  }
  depth_view_ = true;

  // Sampled as plain single-channel floats, one mip.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!gl_ok()) {
    report_box(window_, "depth shader resview error", kStartupCaption);
    return;
  }
  depth_shader_view_ = {depth_texture_, GL_DEPTH_COMPONENT32F, 0, 1};

  glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo_);
  for (int i = 0; i < gpu::kDepthStencilStates; ++i) depth_stencil_[i] = gpu::depth_stencil_desc(i);
  depth_stencil_made_ = true;
}

void GlDisplay::create_constant_buffers() {
  static const char* kFailures[2] = {"constant bufferV fail", "constant bufferP fail"};
  for (int i = 0; i < 2; ++i) {
    drain_gl_errors();
    glGenBuffers(1, &constant_buffers_[i]);
    glBindBuffer(GL_UNIFORM_BUFFER, constant_buffers_[i]);
    glBufferData(GL_UNIFORM_BUFFER, gpu::kConstantBufferBytes, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    if (!gl_ok()) {
      glDeleteBuffers(1, &constant_buffers_[i]);
      constant_buffers_[i] = 0;
      report_title(window_, kFailures[i]);
      return;
    }
  }
}

void GlDisplay::create_samplers() {
  for (int i = 0; i < gpu::kSamplers; ++i) {
    const gpu::SamplerDesc d = gpu::sampler_desc(i);
    drain_gl_errors();
    GLuint s = 0;
    glGenSamplers(1, &s);
    GLenum min = GL_LINEAR_MIPMAP_LINEAR, mag = GL_LINEAR;
    if (d.filter == gpu::Filter::Point) {
      min = GL_NEAREST_MIPMAP_NEAREST;
      mag = GL_NEAREST;
    } else if (d.filter == gpu::Filter::MinPointMagMipLinear) {
      min = GL_NEAREST_MIPMAP_LINEAR;
    }
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GLint(min));
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GLint(mag));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GLint(gl_address(d.u)));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GLint(gl_address(d.v)));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GLint(gl_address(d.w)));
    glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d.mip_lod_bias);
    glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, d.min_lod);
    glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, d.max_lod);
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, d.border);
    if (d.filter == gpu::Filter::ComparisonLinear) {
      glSamplerParameteri(s, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
      glSamplerParameteri(s, GL_TEXTURE_COMPARE_FUNC, GLint(gl_compare(d.compare)));
    }
    if (!gl_ok()) {
      glDeleteSamplers(1, &s);
      s = 0;
    }
    samplers_[i] = s;
  }
}

void GlDisplay::create_cameras() {
  for (auto& c : cameras_) c = gpu::camera_set(screen_width_, screen_height_);
}

void GlDisplay::create_pyramids() {
  for (int f = 0; f < gpu::kColourFormats; ++f) {
    for (int level = 0; level < gpu::kPyramidLevels; ++level) {
      const gpu::LevelSize sz = gpu::pyramid_level(level, screen_width_, screen_height_);
      const int mips = sz.full_chain ? gpu::full_mip_count(sz.width, sz.height) : 1;
      const int i = gpu::kPyramidLevels * f + level;
      colour_pyramid_[i] = make_texture(kColourFormats[f], sz.width, sz.height, mips);
      if (colour_pyramid_[i])
        colour_views_[i] = {colour_pyramid_[i], kColourFormats[f].internal, 0, mips};
    }
  }
  for (int level = 0; level < gpu::kPyramidLevels; ++level) {
    const gpu::LevelSize sz = gpu::pyramid_level(level, screen_width_, screen_height_);
    const int mips = sz.full_chain ? gpu::full_mip_count(sz.width, sz.height) : 1;
    depth_pyramid_[level] = make_texture(kDepthFormat, sz.width, sz.height, mips);
    if (depth_pyramid_[level]) depth_views_[level] = {depth_pyramid_[level], kDepthFormat.internal, 0, 1};
  }
}

void GlDisplay::clear_depth() {
  if (!depth_view_) return;
  glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo_);
  glDepthMask(GL_TRUE);
  const GLfloat one = 1.0f;
  glClearBufferfv(GL_DEPTH, 0, &one);
}

void GlDisplay::bind_frame_targets() {
  set_full_viewport();
  glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo_);
}

void GlDisplay::present_frame() {
  visualizer_.draw(frame_fbo_, screen_width_, screen_height_);
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, frame_fbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  const bool same = dw == screen_width_ && dh == screen_height_;
  glBlitFramebuffer(0, 0, screen_width_, screen_height_, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT,
                    same ? GL_NEAREST : GL_LINEAR);
  SDL_GL_SwapWindow(window_);
  glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo_);
}

bool GlDisplay::meter_buffer_ready() {
  if (meter_buffer_ != 0) return true;
  drain_gl_errors();
  glGenBuffers(1, &meter_buffer_);
  glBindBuffer(GL_UNIFORM_BUFFER, meter_buffer_);
  glBufferData(GL_UNIFORM_BUFFER, sizeof(MeterBlock), nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  if (!gl_ok()) {
    glDeleteBuffers(1, &meter_buffer_);
    meter_buffer_ = 0;
  }
  return meter_buffer_ != 0;
}

void GlDisplay::upload_meter(const MeterBlock& block) {
  if (meter_buffer_ == 0) return;
  glBindBuffer(GL_UNIFORM_BUFFER, meter_buffer_);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(MeterBlock), &block);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  // One binding serves every shader stage.
  glBindBufferBase(GL_UNIFORM_BUFFER, kMeterBinding, meter_buffer_);
  visualizer_.observe(block);
}

}  // namespace fx
