#include "platform/gl_visualizer.h"

#include <cmath>
#include <cstdio>

#include "platform/gl_display.h"
#include "engine/meter.h"

namespace fx {

namespace {

// Screen layout in normalised device coordinates: the scope fills the upper
// half, the eight level wells the lower one. Each well holds the current
// level as a bar on its left and the last 99 levels as columns to its right,
// newest first.
const char* kVertexShader = R"(#version 330 core
layout(std140) uniform Meter { vec4 reg[1536]; };
uniform int u_mode;        // 0 frames and wells, 1 level bars, 2 level history, 3 scope
uniform int u_channel;     // scope: 0 left, 1 right
uniform float u_scope_scale;
uniform vec2 u_pixel;      // one pixel in NDC
out vec3 v_colour;

const float kLeft = -0.95, kRight = 0.95;
const float kWellBottom = -0.92, kWellTop = -0.08;
const float kScopeBottom = 0.05, kScopeTop = 0.92;
const float kWellWidth = (kRight - kLeft) / 8.0;

vec2 corner(int c) {
  // Two triangles of a unit quad.
  if (c == 0) return vec2(0.0, 0.0);
  if (c == 1) return vec2(1.0, 0.0);
  if (c == 2) return vec2(1.0, 1.0);
  if (c == 3) return vec2(0.0, 0.0);
  if (c == 4) return vec2(1.0, 1.0);
  return vec2(0.0, 1.0);
}

vec3 track_colour(int r) {
  float h = float(r) / 8.0;
  vec3 k = clamp(abs(fract(h + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
  return mix(vec3(1.0), k, 0.75);
}

float level_height(float level) {
  return sqrt(clamp(level, 0.0, 1.0)) * (kWellTop - kWellBottom);
}

void main() {
  int id = gl_VertexID;
  vec2 c = corner(id % 6);
  int quad = id / 6;
  vec2 lo, hi;
  if (u_mode == 0) {
    if (quad < 8) {  // level wells
      lo = vec2(kLeft + float(quad) * kWellWidth + 0.006, kWellBottom);
      hi = vec2(lo.x + kWellWidth - 0.012, kWellTop);
      v_colour = vec3(0.10, 0.11, 0.14);
    } else if (quad == 8) {  // scope panel
      lo = vec2(kLeft, kScopeBottom);
      hi = vec2(kRight, kScopeTop);
      v_colour = vec3(0.07, 0.09, 0.12);
    } else {  // scope zero line
      float mid = 0.5 * (kScopeBottom + kScopeTop);
      lo = vec2(kLeft, mid - u_pixel.y * 0.5);
      hi = vec2(kRight, mid + u_pixel.y * 0.5);
      v_colour = vec3(0.25, 0.27, 0.32);
    }
  } else if (u_mode == 1) {  // current level of track quad
    float x0 = kLeft + float(quad) * kWellWidth + 0.012;
    lo = vec2(x0, kWellBottom);
    hi = vec2(x0 + kWellWidth * 0.22, kWellBottom + level_height(reg[735 + 100 * quad].x));
    v_colour = track_colour(quad);
  } else if (u_mode == 2) {  // history: 99 columns per track
    int r = quad / 99, j = quad % 99;
    float x0 = kLeft + float(r) * kWellWidth + 0.012 + kWellWidth * 0.25;
    float dw = (kWellWidth * 0.75 - 0.024) / 99.0;
    lo = vec2(x0 + float(j) * dw, kWellBottom);
    hi = vec2(lo.x + dw, kWellBottom + level_height(reg[735 + 100 * r + 1 + j].x));
    v_colour = track_colour(r) * (0.65 - 0.45 * float(j) / 98.0);
  } else {  // scope segment quad from register quad to quad + 1
    float mid = 0.5 * (kScopeBottom + kScopeTop);
    float half_height = 0.5 * (kScopeTop - kScopeBottom) * 0.95;
    float y0 = u_channel == 0 ? reg[quad].x : reg[quad].y;
    float y1 = u_channel == 0 ? reg[quad + 1].x : reg[quad + 1].y;
    float x0 = mix(kLeft, kRight, float(quad) / 734.0);
    float x1 = mix(kLeft, kRight, float(quad + 1) / 734.0);
    float ya = mid + clamp(y0 * u_scope_scale, -1.0, 1.0) * half_height;
    float yb = mid + clamp(y1 * u_scope_scale, -1.0, 1.0) * half_height;
    // A band 3 pixels wide around the segment, across it in pixel space so
    // that steep segments keep their width.
    vec2 d = (vec2(x1, yb) - vec2(x0, ya)) / u_pixel;
    vec2 across = normalize(vec2(-d.y, d.x)) * u_pixel * 1.5;
    vec2 p = mix(vec2(x0, ya), vec2(x1, yb), c.x) + across * (c.y * 2.0 - 1.0);
    float x = p.x, y = p.y;
    v_colour = u_channel == 0 ? vec3(0.10, 0.55, 0.95) : vec3(0.90, 0.45, 0.10);
    gl_Position = vec4(x, y, 0.0, 1.0);
    return;
  }
  gl_Position = vec4(mix(lo, hi, c), 0.0, 1.0);
}
)";

const char* kFragmentShader = R"(#version 330 core
in vec3 v_colour;
out vec4 colour;
void main() { colour = vec4(v_colour, 1.0); }
)";

GLuint compile(GLenum kind, const char* source) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "fx: visualizer shader: %s\n", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

void Visualizer::create() {
  GLint max_block = 0;
  glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &max_block);
  if (max_block < GLint(sizeof(MeterBlock))) {
    std::fprintf(stderr, "fx: uniform blocks hold %d bytes here, the meter needs %zu; no visualizer\n",
                 int(max_block), sizeof(MeterBlock));
    return;
  }
  GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
  GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  if (!vs || !fs) return;
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  glLinkProgram(p);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  const GLuint block = glGetUniformBlockIndex(p, "Meter");
  if (!ok || block == GL_INVALID_INDEX) {
    char log[1024] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    std::fprintf(stderr, "fx: visualizer program: %s\n", log);
    glDeleteProgram(p);
    return;
  }
  glUniformBlockBinding(p, block, kMeterBinding);
  u_mode_ = glGetUniformLocation(p, "u_mode");
  u_channel_ = glGetUniformLocation(p, "u_channel");
  u_scope_scale_ = glGetUniformLocation(p, "u_scope_scale");
  u_pixel_ = glGetUniformLocation(p, "u_pixel");
  glGenVertexArrays(1, &vao_);
  // Stands in at binding 10 until the first meter upload binds the real
  // block, so the shaders never read an unbound buffer.
  const MeterBlock zero = {};
  glGenBuffers(1, &fallback_);
  glBindBuffer(GL_UNIFORM_BUFFER, fallback_);
  glBufferData(GL_UNIFORM_BUFFER, sizeof zero, &zero, GL_STATIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  program_ = p;
}

void Visualizer::observe(const MeterBlock& block) {
  float peak = 0.0f;
  for (int i = 0; i <= kSumNewest; ++i)
    peak = std::fmax(peak, std::fmax(std::fabs(block.reg[i][0]), std::fabs(block.reg[i][1])));
  // Rises at once, falls over a few seconds.
  scope_peak_ = std::fmax(peak, scope_peak_ * 0.995f);
  have_block_ = true;
}

void Visualizer::draw(GLuint target, int width, int height) {
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  glViewport(0, 0, width, height);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (!program_) return;
  glUseProgram(program_);
  glBindVertexArray(vao_);
  glUniform2f(u_pixel_, 2.0f / float(width), 2.0f / float(height));
  glUniform1f(u_scope_scale_, 1.0f / std::fmax(scope_peak_, 0.05f));
  if (!have_block_) glBindBufferBase(GL_UNIFORM_BUFFER, kMeterBinding, fallback_);
  glUniform1i(u_mode_, 0);
  glDrawArrays(GL_TRIANGLES, 0, 10 * 6);
  glUniform1i(u_mode_, 2);
  glDrawArrays(GL_TRIANGLES, 0, 8 * 99 * 6);
  glUniform1i(u_mode_, 1);
  glDrawArrays(GL_TRIANGLES, 0, 8 * 6);
  // The two channels add up where they overlap, so both stay visible.
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_ONE, GL_ONE);
  glUniform1i(u_mode_, 3);
  for (int ch = 0; ch < 2; ++ch) {
    glUniform1i(u_channel_, ch);
    glDrawArrays(GL_TRIANGLES, 0, 734 * 6);
  }
  glDisable(GL_BLEND);
  glBindVertexArray(0);
  glUseProgram(0);
}

}  // namespace fx
