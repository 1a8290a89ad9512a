// The fixed set of pipeline states, samplers, camera matrices and texture
// pyramid sizes that the display creates at start-up, as plain descriptions
// with no graphics API behind them. The GL display turns them into objects
// where GL has a counterpart.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace fx::gpu {

constexpr int kRasterizerStates = 3;
constexpr int kBlendStates = 20;
constexpr int kDepthStencilStates = 4;
constexpr int kSamplers = 13;
constexpr int kCameraSets = 2;
constexpr int kPyramidLevels = 10;
constexpr int kColourFormats = 4;
constexpr int kConstantBufferBytes = 576;

// ---- Rasterizer ------------------------------------------------------------
enum class Cull : uint8_t { None, Front, Back };

struct RasterizerDesc {
  Cull cull = Cull::None;
  bool front_counter_clockwise = true;
  int depth_bias = 0;
  float depth_bias_clamp = 0.0f;
  float slope_scaled_depth_bias = 0.0f;
  bool depth_clip = false;
  bool scissor = false;
  bool multisample = false;
  bool antialiased_lines = true;
};

inline RasterizerDesc rasterizer_desc(int index) {
  RasterizerDesc d;
  d.cull = Cull(index);
  return d;
}

// ---- Blend -------------------------------------------------------------------
enum class BlendFactor : uint8_t { Zero, One, SrcAlpha, InvSrcAlpha };
enum class BlendOp : uint8_t { Add = 1, Subtract, RevSubtract, Min, Max };

struct BlendTarget {
  bool enable = false;
  BlendFactor src = BlendFactor::One, dst = BlendFactor::Zero;
  BlendOp op = BlendOp::Add;
  BlendFactor src_alpha = BlendFactor::One, dst_alpha = BlendFactor::Zero;
  BlendOp op_alpha = BlendOp::Add;
  uint8_t write_mask = 0x0F;
};

struct BlendDesc {
  bool alpha_to_coverage = false;
  bool independent = true;
  BlendTarget target[8];
};

// State index = 5 * family + (op - 1); target 0 carries the family, the
// other seven targets stay at the defaults.
inline BlendDesc blend_desc(int index) {
  using F = BlendFactor;
  struct Family { bool enable; F src, dst, src_alpha, dst_alpha; };
  static constexpr Family kFamilies[4] = {
      {false, F::One, F::Zero, F::One, F::Zero},
      {true, F::SrcAlpha, F::InvSrcAlpha, F::One, F::Zero},
      {true, F::One, F::InvSrcAlpha, F::One, F::One},
      {false, F::SrcAlpha, F::One, F::Zero, F::One},
  };
  const Family& f = kFamilies[index / 5];
  BlendDesc d;
  BlendTarget& t = d.target[0];
  t.enable = f.enable;
  t.src = f.src;
  t.dst = f.dst;
  t.op = BlendOp(index % 5 + 1);
  t.src_alpha = f.src_alpha;
  t.dst_alpha = f.dst_alpha;
  t.op_alpha = BlendOp::Add;
  return d;
}

// ---- Depth-stencil -------------------------------------------------------------
enum class Compare : uint8_t { Never, Less, Always };
enum class StencilOp : uint8_t { Keep, Incr, Decr };

struct StencilFace {
  StencilOp fail, depth_fail, pass;
  Compare func;
};

struct DepthStencilDesc {
  bool depth_enable = false;
  bool depth_write = false;
  Compare depth_func = Compare::Less;
  bool stencil_enable = false;
  uint8_t stencil_read_mask = 0xFF, stencil_write_mask = 0xFF;
  StencilFace front{StencilOp::Keep, StencilOp::Incr, StencilOp::Keep, Compare::Always};
  StencilFace back{StencilOp::Keep, StencilOp::Decr, StencilOp::Keep, Compare::Always};
};

// 0: no test, no write; 1: test and write; 2: test only; 3: write only.
inline DepthStencilDesc depth_stencil_desc(int index) {
  static constexpr bool kEnable[4] = {false, true, true, false};
  static constexpr bool kWrite[4] = {false, true, false, true};
  DepthStencilDesc d;
  d.depth_enable = kEnable[index];
  d.depth_write = kWrite[index];
  return d;
}

// ---- Samplers --------------------------------------------------------------------
enum class Filter : uint8_t { Linear, Point, MinPointMagMipLinear, ComparisonLinear };
enum class Address : uint8_t { Clamp, Wrap, Border };

struct SamplerDesc {
  Filter filter = Filter::Linear;
  Address u = Address::Clamp, v = Address::Clamp, w = Address::Clamp;
  float mip_lod_bias = 0.0f;
  int max_anisotropy = 0;
  Compare compare = Compare::Never;
  float border[4] = {0, 0, 0, 0};
  float min_lod = 0.0f;
  float max_lod = FLT_MAX;
};

// Index = 4 * filter + address for 0..11; 12 is the comparison sampler.
inline SamplerDesc sampler_desc(int index) {
  SamplerDesc d;
  if (index == 12) {
    d.filter = Filter::ComparisonLinear;
    d.u = d.v = Address::Border;
    d.compare = Compare::Less;
    return d;
  }
  d.filter = Filter(index / 4);
  const int a = index % 4;
  d.u = (a & 1) ? Address::Wrap : Address::Clamp;
  d.v = (a & 2) ? Address::Wrap : Address::Clamp;
  return d;
}

// ---- Camera sets -------------------------------------------------------------------
struct Mat4 {
  float m[4][4];
};

struct CameraSet {
  Mat4 view;
  Mat4 projection;
};

// Identity view moved +1 along z; left-handed perspective, 45 degrees
// vertical, near 0.01, far 100. Row-major, row vectors.
inline CameraSet camera_set(int screen_width, int screen_height) {
  CameraSet c{};
  for (int i = 0; i < 4; ++i) c.view.m[i][i] = 1.0f;
  c.view.m[3][2] = 1.0f;
  const float fov = 0.7853982f;
  const float half = fov / 2.0f;
  const float s = float(std::sin(double(half)));
  const float co = float(std::cos(double(half)));
  const float h = co / s;
  const float a = float(screen_width) / float(screen_height);
  const float w = h / a;
  const float n = 0.01f, f = 100.0f;
  const float q = f / (f - n);
  c.projection.m[0][0] = w;
  c.projection.m[1][1] = h;
  c.projection.m[2][2] = q;
  c.projection.m[2][3] = 1.0f;
  c.projection.m[3][2] = -q * n;
  return c;
}

// ---- Texture pyramids ----------------------------------------------------------------
struct LevelSize {
  int width, height;
  bool full_chain;  // all mip levels (else one)
};

// Levels 0..6: squares of 32 to 2048 with full chains; 7..9: the screen,
// its half and its quarter, one mip each.
inline LevelSize pyramid_level(int level, int screen_width, int screen_height) {
  if (level <= 6) return {32 << level, 32 << level, true};
  const int div = 1 << (level - 7);
  return {screen_width / div, screen_height / div, false};
}

inline int full_mip_count(int width, int height) {
  int n = 1;
  for (int s = width > height ? width : height; s > 1; s >>= 1) ++n;
  return n;
}

}  // namespace fx::gpu
