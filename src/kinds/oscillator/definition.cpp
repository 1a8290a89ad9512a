// Oscillator, as defined: one mono sample per frame from one of five
// waveforms at the note curve's pitch, with vibrato, a harmonic term and a
// damping of the shape as the pitch rises, merged into both channels of the
// track's buffer by the mix operator. The two phases are doubles kept in the
// record; the current pattern's start frame resets them and the noise.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kinds/common/prologue.h"
#include "kinds/definitions.h"
#include "arith/exp_exact.h"
#include "arith/shared.h"
#include "arith/trig_exact.h"

namespace fx {

namespace {

constexpr float kInvByte = 0.003921569f;    // 1/255
constexpr float kTwelfth = 0.083333336f;    // 1/12
constexpr double kStep = 0.00014247585730566893;  // 2 pi / 44100

// The library's functions, rounded to float, through their exact forms.
float fsin(float x) { return sin_float(x); }
float fcos(float x) { return cos_float(x); }
float fatan(float x) { return atan_float(x); }
float fpow2(float x) { return pow_float(2.0f, x); }

}  // namespace

void define_oscillator(Engine& e) {
  const DeviceTick d = open_device(e, oscillator_rec::kOpening);
  if (!d) return;
  uint8_t* r = d.rec;
  int16_t* buf = d.frames;
  double phi = load<double>(r + oscillator_rec::main_phase);
  double psi = load<double>(r + oscillator_rec::vibrato_phase);
  const uint8_t mix = combine_index(r[oscillator_rec::mix_mode]);
  const uint8_t waveform = r[oscillator_rec::waveform];
  const float damp_slope = float(r[oscillator_rec::damping_slope]);
  const float damp_note = float(r[oscillator_rec::damping_note]);
  const int64_t start = load<int32_t>(e.stream.data + e.current_pattern + pattern_rec::start_frame);
  namespace param = oscillator_param;
  auto read = [&](const ParamInfo& p, int n) { return read_param(e, p, n, r); };

  for (int n = d.part.begin; n < d.part.end; ++n) {
    const float h = read(param::offset, n);
    const float s = read(param::shape, n);
    const float c = float(std::ceil(double(s)));
    const float note = read_param(e, param::note, n, 0.0f);
    const float fine = read(param::fine_tune, n);
    const float v = float(fma_exact(double(fine), 0.1, double(note)));
    const float p = v * kTwelfth;
    const float B = pow2_times(p, double(16.351599f));
    if (int64_t(e.tick) * kFrames + n == start) {
      phi = psi = 0.0;
      std::memset(r + oscillator_rec::main_phase, 0, 16);
      fx_srand(e, 0);
    }
    const float rate = read(param::vibrato_rate, n);
    const float spread = fpow2(fmaf_exact(kTwelfth, v, -kTwelfth)) - fpow2(p + kTwelfth);
    const float g = read(param::vibrato_depth, n);
    const float f = read_param(e, param::frequency, n, fmaf_exact(sin_float_of(psi), (spread * 0.2f) * g, B));
    const float depth = read(param::harmonic, n);
    const float over = v - damp_note;
    const float J = 1.0f / fmaf_exact((over > 0.0f ? over : 0.0f) * damp_slope, kInvByte, 1.0f);
    const float K = J * s, L = J * c, Q = J * depth;

    const float x = float(phi);
    float w = 0.0f;
    switch (waveform) {
      case 0: w = fsin(x); break;
      case 1: w = float((double(fx_rand(e) % 32767) - 16383.5) * 6.103701895199438e-05); break;
      case 2: {  // arcsine triangle
        const float k = 1.0f - 1.0f / std::max(K * K, 2.0f);
        const float S = asin_float(fcos(x) * k) / k;
        const float A = fcos(x * L) * Q;
        w = fmaf_exact(A, -kInvByte, 0.5f) * S;
        break;
      }
      case 3: {  // soft saw
        const float P = pow_float(1.0f - std::fabs(fsin(-0.5f * x)), std::max(K, 0.0f));
        const float R0 = lerp(frac(x * -0.15915494f), 0.5f, P);
        const float A = fcos(x * L) * Q;
        w = (R0 - 0.5f) - fmaf_exact(A * R0, 0.007843138f, -(A * kInvByte));
        break;
      }
      case 4: {  // arctangent square
        const float u = fmaf_exact(-4.0f, h, fsin(x) + fcos(x));
        const float m = std::fmin(std::fabs(0.125f / fatan(u)), 1.0f);
        w = fatan(u * K) + fsin(x * L) * ((Q * kInvByte) * m);
        break;
      }
      default: break;  // silence
    }
    const float a = read(param::amplitude, n);
    const float y = clamp_float(a * (32767.0f * w), -32767.0f, 32767.0f);
    for (int ch = 0; ch < 2; ++ch) {
      const float t = combine(mix, float(buf[2 * n + ch]), y);
      buf[2 * n + ch] = int16_t(clamp_sample(trunc_i32(t)));
    }
    phi = fma_exact(double(f), kStep, phi);
    psi = fma_exact(double(rate), kStep, psi);
  }
  if (e.playing || e.prerender) {
    store<double>(r + oscillator_rec::main_phase, phi);
    store<double>(r + oscillator_rec::vibrato_phase, psi);
  }
}

}  // namespace fx
