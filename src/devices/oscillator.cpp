// Oscillator: the track's sound source. One mono sample per frame from one of
// five waveforms at the note curve's pitch, merged into both channels of the
// track's tick buffer through a combine operator. The two phases live in the
// record as doubles and run freely; the current pattern's start frame resets
// them and restarts the noise sequence.
#include <bit>
#include <cmath>
#include <cstring>

#include "sequencer/memo.h"
#include "sequencer/shared.h"
#include "devices/exp_exact.h"
#include "devices/trig_exact.h"
#include "sequencer/simd.h"
#include "stream/engine.h"

namespace fx {
namespace {

constexpr double kPhaseStep = 0.00014247585730566893;  // 2*pi/44100
constexpr float kTwelfth = 0.083333336f;                // 1/12
constexpr float kC0 = 16.351599f;                       // Hz at pitch 0
constexpr double kNoiseScale = 6.103701895199438e-05;   // 1/16383.5

// The library forms the waveforms use, computed exactly by the fast versions.
inline float f_cos(float x) { return cos_float(x); }
inline float f_pow(float b, float x) { return pow_float(b, x); }
inline float max0(float x) { return x > 0.0f ? x : 0.0f; }  // NaN gives 0

struct Shape {
  float h;  // offset, waveform 4
  float K;  // damped sharpness
  float L;  // damped harmonic number
  float Q;  // damped harmonic depth
};

// The harmonic term cos(x * L) * Q of waveforms 2 and 3. Without harmonic
// depth it is a zero (of either sign, which neither waveform can tell apart:
// it only ever enters as 0.5 - A/255 or as R0 - 0.5 minus a zero), unless
// the cosine itself is not finite.
float harmonic_term(float x, const Shape& p) {
  const float xl = x * p.L;
  if (p.Q == 0.0f && std::isfinite(xl)) return 0.0f;
  return f_cos(xl) * p.Q;
}

// Waveform 3 at phase x, given its power P = (1 - |sin(-x/2)|)^K.
inline float soft_saw_from_power(float x, float P, const Shape& p) {
  const float r = frac(x * -0.15915494f);
  const float R0 = lerp(r, 0.5f, P);
  const float A = harmonic_term(x, p);
  const float inner = std::fma(A * R0, 0.007843138f, -(A * kInv255));
  return (R0 - 0.5f) - inner;
}

// Waveform 3 at phase x, given sin(-x/2).
inline float soft_saw(float x, float half_sine, const Shape& p) {
  return soft_saw_from_power(x, f_pow(1.0f - std::fabs(half_sine), max0(p.K)), p);
}

// Waveforms 1 and 2 and the unknown ones, frame by frame; the sine, the soft
// saw and the square take their library forms for the whole tick (below).
float waveform_value(Engine& e, uint8_t waveform, float x, const Shape& p) {
  switch (waveform) {
    case 1:
      return float((double(fx_rand(e) % 32767) - 16383.5) * kNoiseScale);
    case 2: {
      const float k2 = p.K * p.K;
      const float k = 1.0f - 1.0f / (k2 > 2.0f ? k2 : 2.0f);
      const float S = float(std::asin(double(f_cos(x) * k))) / k;
      const float A = harmonic_term(x, p);
      return std::fma(-A, kInv255, 0.5f) * S;
    }
    default:
      return 0.0f;  // unknown waveforms are silent
  }
}

// Waveform 3 over the tick, its sines taken together.
void soft_saw_n(const float* xs, const Shape* shapes, float* ws) {
  float sines[kFrames];
  for (int n = 0; n < kFrames; ++n) sines[n] = -0.5f * xs[n];
  sin_float_n(sines, sines, kFrames);
  const uint32_t k0 = std::bit_cast<uint32_t>(shapes[0].K);
  bool one_exponent = true;
  for (int n = 1; n < kFrames; ++n) one_exponent = one_exponent && std::bit_cast<uint32_t>(shapes[n].K) == k0;
  if (!one_exponent) {
    for (int n = 0; n < kFrames; ++n) ws[n] = soft_saw(xs[n], sines[n], shapes[n]);
    return;
  }
  // One sharpness for the tick (the usual case): the powers together.
  float bases[kFrames], powers[kFrames];
  for (int n = 0; n < kFrames; ++n) bases[n] = 1.0f - std::fabs(sines[n]);
  pow_float_n(bases, max0(shapes[0].K), powers, kFrames);
  for (int n = 0; n < kFrames; ++n) ws[n] = soft_saw_from_power(xs[n], powers[n], shapes[n]);
}

// Waveform 4 over the tick, each library form taken for all frames at once.
void square_n(const float* xs, const Shape* shapes, float* ws) {
  float sx[kFrames], cx[kFrames], u[kFrames], uk[kFrames], at[kFrames], edge[kFrames];
  sincos_float_n(xs, sx, cx, kFrames);
  for (int n = 0; n < kFrames; ++n) {
    u[n] = std::fma(-4.0f, shapes[n].h, sx[n] + cx[n]);
    uk[n] = u[n] * shapes[n].K;
  }
  atan_float_n(u, at, kFrames);
  atan_float_n(uk, edge, kFrames);
  float* xl = u;  // the argument of the harmonic, in the space u is done with
  for (int n = 0; n < kFrames; ++n) xl[n] = xs[n] * shapes[n].L;
  sin_float_n(xl, sx, kFrames);
  for (int n = 0; n < kFrames; ++n) {
    const float m = std::fmin(std::fabs(0.125f / at[n]), 1.0f);
    ws[n] = edge[n] + sx[n] * ((shapes[n].Q * kInv255) * m);
  }
}

// What a frame derives from its pitch v: the base frequency B, the semitone
// spread of the vibrato and the damping factor J.
struct Pitch {
  void update(float v, float damp_note, float damp_slope) {
    const uint32_t k = std::bit_cast<uint32_t>(v);
    if (valid && k == key) return;
    key = k;
    valid = true;
    const float pv = v * kTwelfth;
    B = pow2_times(pv, double(kC0));
    const float D = f_pow(2.0f, std::fma(kTwelfth, v, -kTwelfth));
    const float E = f_pow(2.0f, pv + kTwelfth);
    spread = D - E;
    J = 1.0f / std::fma(max0(v - damp_note) * damp_slope, kInv255, 1.0f);
  }

  float B = 0.0f, spread = 0.0f, J = 0.0f;
  uint32_t key = 0;
  bool valid = false;
};

// Each frame's sample into both channels through the mix operator. Replacing
// (mode 0) needs no operand from the buffer: the truncated, clamped sample
// goes to both channels directly.
void write_samples(int16_t* buf, const float* ys, uint8_t mix) {
  if (mix == 0) {
    int n = 0;
#if FX_SIMD
    const __m128i lo = _mm_set1_epi32(-32767), hi = _mm_set1_epi32(32767);
    for (; n + 8 <= kFrames; n += 8) {
      const __m256i t = simd::trunc_i32(_mm256_loadu_ps(ys + n));
      const __m128i a = _mm_min_epi32(_mm_max_epi32(_mm256_castsi256_si128(t), lo), hi);
      const __m128i b = _mm_min_epi32(_mm_max_epi32(_mm256_extractf128_si256(t, 1), lo), hi);
      const __m128i y = _mm_packs_epi32(a, b);  // in range: no saturation
      __m128i* out = reinterpret_cast<__m128i*>(buf + 2 * n);
      _mm_storeu_si128(out, _mm_unpacklo_epi16(y, y));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(y, y));
    }
#endif
    for (; n < kFrames; ++n) {
      const int16_t y = int16_t(clamp_sample(trunc_i32(ys[n])));
      buf[2 * n] = y;
      buf[2 * n + 1] = y;
    }
    return;
  }
  for (int n = 0; n < kFrames; ++n)
    for (int ch = 0; ch < 2; ++ch) {
      int16_t& out = buf[2 * n + ch];
      const float t = combine(mix, float(out), ys[n]);
      out = int16_t(clamp_sample(trunc_i32(t)));
    }
}

}  // namespace

void handle_oscillator(Engine& e) {
  if (e.current_pattern == kNoPattern || e.current_pattern >= kStreamSize || !live_test(e))
    return;
  // Always the first tick's worth of the track's buffer; for track 31 that is
  // the start of the song buffer, which is in bounds too.
  clear_slot_flags(e);
  const size_t self = e.cursor;
  run_children(e);
  int16_t* buf = e.tick_buffers[e.current_track];
  if (!buf) return;
  uint8_t* r = e.stream.data + self;

  double phi = load<double>(r + oscillator_rec::main_phase);
  double psi = load<double>(r + oscillator_rec::vibrato_phase);
  // Mix modes above 4 are outside the format; they replace, like mode 0.
  const uint8_t mix = combine_index(r[oscillator_rec::mix_mode]);
  const uint8_t waveform = r[oscillator_rec::waveform];

  const Slot* slots = e.slots.get();
  const TickParam amplitude(slots[0], float(r[oscillator_rec::amplitude]), 255.0f);
  const TickParam shape(slots[2], float(r[oscillator_rec::shape]), 1.0f);
  const TickParam offset(slots[3], float(load<int8_t>(r + oscillator_rec::offset)), 255.0f);
  const TickParam harmonic(slots[4], float(r[oscillator_rec::harmonic]), 1.0f);
  const TickParam vib_depth(slots[5], float(r[oscillator_rec::vibrato_depth]), 1.0f);
  const TickParam vib_rate(slots[6], float(r[oscillator_rec::vibrato_rate]), 16.0f);
  const TickParam note_curve(slots[kNoteSlot], 0.0f, 1.0f);
  const TickParam fine_tune(slots[11], float(load<int8_t>(r + oscillator_rec::fine_tune)), 1.0f);
  const Slot& freq_slot = slots[7];
  const float damp_slope = float(r[oscillator_rec::damping_slope]);
  const float damp_note = float(r[oscillator_rec::damping_note]);

  // Everything that follows from the pitch alone is the previous frame's
  // unless the pitch moved (a glide, a modulated fine tune); the vibrato sine
  // is the previous frame's while its rate stands still.
  Pitch pitch;
  Memo sin_vibrato([](double x) { return double(sin_float_of(x)); });

  const int64_t start =
      load<int32_t>(e.stream.data + e.current_pattern + pattern_rec::start_frame);
  const int64_t first = int64_t(e.tick) * kFrames;

  // First the phases of the tick (one chain through the frames), then the
  // waveform at each phase, then the samples into the buffer.
  const bool shaped = waveform >= 2 && waveform <= 4;
  float xs[kFrames];
  Shape shapes[kFrames];
  int reset_frame = -1;
  const double phi0 = phi, psi0 = psi;
  int from = 0;  // the first frame left to the frame-by-frame loop

  // The pattern's start frame restarts both phases.
  auto reset_at = [&](int n) {
    if (first + n != start) return;
    phi = psi = 0.0;
    std::memset(r + oscillator_rec::main_phase, 0, 16);
    reset_frame = n;
  };
  // The shape parameters of frame n under the damping J.
  auto shape_at = [&](int n, float J) {
    Shape& p = shapes[n];
    p.h = offset[n];
    const float s = shape[n];
    p.K = J * s;
    p.L = J * float(std::ceil(double(s)));
    p.Q = J * harmonic[n];
  };

  // A steady pitch without vibrato depth (the usual tick): B, the spread and
  // the damping hold for the whole tick, the vibrato adds nothing while its
  // phase stays finite, and the frequency is the slot's read of B. Then the
  // loop over the frames is only the two phase chains. A phase that turns
  // out not to be finite sends the tick back to the frame-by-frame loop.
  float vs[kFrames], scratch_a[kFrames], scratch_b[kFrames];
  {
    const float* fine = fine_tune.frames(scratch_a);
    const float* note = note_curve.frames(scratch_b);
    for (int n = 0; n < kFrames; ++n) vs[n] = float(std::fma(double(fine[n]), 0.1, double(note[n])));
  }
  int pitch_moves = 0;
  for (int n = 1; n < kFrames; ++n)
    pitch_moves += std::bit_cast<uint32_t>(vs[n]) != std::bit_cast<uint32_t>(vs[0]);
  if (pitch_moves == 0 && vib_depth.constant()) {
    pitch.update(vs[0], damp_note, damp_slope);
    const float depth = (pitch.spread * 0.2f) * vib_depth[0];
    if (depth == 0.0f) {
      const TickParam freq_p(freq_slot, pitch.B, 1.0f);
      const float* freq = freq_p.frames(scratch_a);
      const float* rate = vib_rate.frames(scratch_b);
      bool finite = true;
      for (int n = 0; n < kFrames; ++n) {
        reset_at(n);
        finite &= std::isfinite(psi);
        xs[n] = float(phi);
        phi = std::fma(double(freq[n]), kPhaseStep, phi);
        psi = std::fma(double(rate[n]), kPhaseStep, psi);
      }
      if (finite) {
        from = kFrames;
        if (shaped)
          for (int n = 0; n < kFrames; ++n) shape_at(n, pitch.J);
      } else {
        phi = phi0;
        psi = psi0;
        reset_frame = -1;
      }
    }
  }

  for (int n = from; n < kFrames; ++n) {
    const float note = note_curve[n];
    const float fine = fine_tune[n];
    const float v = float(std::fma(double(fine), 0.1, double(note)));
    pitch.update(v, damp_note, damp_slope);
    const float B = pitch.B;

    reset_at(n);

    const float rate = vib_rate[n];
    const float g = vib_depth[n];
    const float depth = (pitch.spread * 0.2f) * g;
    // With no depth the vibrato adds a zero to B (B is never -0), whatever
    // the finite sine; the sine is needed only for a depth.
    const float vibrato =
        depth == 0.0f && std::isfinite(psi) ? B : std::fma(float(sin_vibrato(psi)), depth, B);
    const float f = read_param(freq_slot, n, vibrato, 1.0f);

    // Sine and noise do not use the shape parameters.
    if (shaped) shape_at(n, pitch.J);
    xs[n] = float(phi);

    phi = std::fma(double(f), kPhaseStep, phi);
    psi = std::fma(double(rate), kPhaseStep, psi);
  }

  // The waveform values, in frame order (noise draws from the generator,
  // which the pattern start restarts).
  float ws[kFrames];
  if (waveform == 0) {
    sin_float_n(xs, ws, kFrames);
  } else if (waveform == 3) {
    soft_saw_n(xs, shapes, ws);
  } else if (waveform == 4) {
    square_n(xs, shapes, ws);
  } else {
    const Shape none{};
    for (int n = 0; n < kFrames; ++n) {
      if (n == reset_frame) fx_srand(e, 0);
      ws[n] = waveform_value(e, waveform, xs[n], shaped ? shapes[n] : none);
    }
  }

  float ys[kFrames];
  for (int n = 0; n < kFrames; ++n)
    ys[n] = clamp_float(amplitude[n] * (32767.0f * ws[n]), -32767.0f, 32767.0f);
  write_samples(buf, ys, mix);

  if (e.playing || e.prerender) {
    store<double>(r + oscillator_rec::main_phase, phi);
    store<double>(r + oscillator_rec::vibrato_phase, psi);
  }
}

}  // namespace fx
