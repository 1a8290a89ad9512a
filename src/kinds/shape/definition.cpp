// The shaping curves as written: single precision step by step, the
// library's fmod, sin, cos, atan2 and tanh called in double on float
// arguments (fmod exact by itself, the others through their exact forms).
// Modes above 5 are the identity.
#include <cmath>

#include "kinds/definitions.h"
#include "arith/exp_exact.h"
#include "arith/shared.h"
#include "arith/trig_exact.h"

namespace fx {

namespace {

constexpr float k1 = 3.0518509e-05f;   // 1/32767
constexpr float k2 = 9.313794e-10f;    // 1/32767^2
constexpr float K3 = 1073676288.0f;    // 32767^2
constexpr float k4 = 1.5522991e-10f;   // phase scale of the asymmetric curve
constexpr float d4 = 1.51f;
constexpr float g4 = 8191.75f;         // 32767/4
constexpr float d5 = 1.9001f;
constexpr float f5 = 1.811f;
constexpr float g5a = 12135.926f;
constexpr float g5b = 9708.74f;


}  // namespace

float define_shape(uint32_t mode, float x) {
  switch (mode) {
    case 0: return clamp_float(x, -32767.0f, 32767.0f);
    case 1: {  // fold-back: a triangle of period 131068 continuing the identity
      if (!(x < -32767.0f || x > 32767.0f)) return x;
      const float t = x - 32767.0f;
      const float r = std::fabs(float(std::fmod(double(t), 131068.0)));
      return std::fabs(r - 65534.0f) - 32767.0f;
    }
    case 2:  // soft saturation, the product in double
      return tanh_times(x * k1, 32767.0);
    case 3: {  // quadratic-phase sine, 0 wherever sin(a) is
      const float a = (x * x) * k2;
      const double s = accurate::sin(double(a));
      if (s == 0.0) return 0.0f;
      return float(s * double(K3 / x));
    }
    case 4: {  // asymmetric saturation
      const float a = (x * x) * k4;
      const float theta = atan2_float(sin_float(a), cos_float(a) + d4);
      const float h = 2.0f * tanh_float(x * k1);
      return (h + theta) * g4;
    }
    case 5: {  // odd saturation with ripple
      const float u = x * k1;
      const float a = (x * x) * k2;
      const float theta = atan2_float(sin_float(a * f5), cos_float(a) + d5);
      const float q = theta == 0.0f ? 0.0f : (theta / u) * g5b;
      const float h = 2.0f * tanh_float(u);
      return h * g5a + q;
    }
    default: return x;
  }
}

}  // namespace fx
