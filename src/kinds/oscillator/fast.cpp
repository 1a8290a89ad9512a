// Oscillator: the track's sound source. One mono sample per frame from one of
// five waveforms at the note curve's pitch, merged into both channels of the
// track's tick buffer through a combine operator. The two phases live in the
// record as doubles and run freely; the current pattern's start frame resets
// them and restarts the noise sequence.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "arith/bit_cast.h"
#include "arith/shared.h"
#include "arith/exp_exact.h"
#include "kinds/oscillator/phase_chain.h"
#include "arith/trig_exact.h"
#include "kinds/common/prologue.h"
#include "kinds/oscillator/vector.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN
namespace {

constexpr float kTwelfth = 0.083333336f;                // 1/12
constexpr float kC0 = 16.351599f;                       // Hz at pitch 0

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

// The shape parameters of every frame of the part, one array each (the
// waveforms run over them eight frames at a time). A part whose parameters
// are steady (the usual one) has them once, in `one`, and no arrays.
struct Shapes {
  bool steady = false;
  Shape one{};
  float h[kFrames], K[kFrames], L[kFrames], Q[kFrames];
  Shape operator[](int n) const { return steady ? one : Shape{h[n], K[n], L[n], Q[n]}; }
  // The arrays of a steady part, for the rare path that wants them.
  void spread() {
    std::fill(h, h + kFrames, one.h);
    std::fill(K, K + kFrames, one.K);
    std::fill(L, L + kFrames, one.L);
    std::fill(Q, Q + kFrames, one.Q);
    steady = false;
  }
};

// Whether x * L is finite for every frame: then, without harmonic depth, the
// harmonic term is a zero throughout.
bool products_finite(const float* xs, float L, int frames) {
  bool finite = true;
  int n = vector::finite_products(xs, L, frames, finite);
  for (; n < frames; ++n) finite &= std::isfinite(xs[n] * L);
  return finite;
}

// The harmonic term cos(x * L) * Q of waveforms 2 and 3. Without harmonic
// depth it is a zero (of either sign, which neither waveform can tell apart:
// it only ever enters as 0.5 - A/255 or as R0 - 0.5 minus a zero), unless
// the cosine itself is not finite.
float harmonic_term(float x, const Shape& p) {
  const float xl = x * p.L;
  if (p.Q == 0.0f && std::isfinite(xl)) return 0.0f;
  return f_cos(xl) * p.Q;
}


// Waveform 1 for frames [from, to), drawing from the generator state s (left
// at the last draw). Vector form of the scalar draw: rand() mod 32767 of a
// value in [0, 32767] only maps 32767 to 0; the integer less 16383.5 is
// exact in double, and the product and its float are the same two
// roundings in either form.
void noise_n(uint32_t& s, int from, int to, float* ws) {
  int n = vector::noise(s, from, to, ws);
  for (; n < to; ++n) {
    s = s * 214013u + 2531011u;  // fx_rand's step
    const int32_t k = int32_t((s >> 16) & 0x7fff);
    ws[n] = float((double(k % 32767) - 16383.5) * vector::kNoiseScale);
  }
}

// Waveform 2 and the unknown ones, frame by frame; the others take their
// array forms for the whole part (below).
float waveform_value(uint8_t waveform, float x, const Shape& p) {
  if (waveform != 2) return 0.0f;  // unknown waveforms are silent
  const float k2 = p.K * p.K;
  const float k = 1.0f - 1.0f / (k2 > 2.0f ? k2 : 2.0f);
  const float S = asin_float(f_cos(x) * k) / k;
  const float A = harmonic_term(x, p);
  return fmaf_exact(-A, kInv255, 0.5f) * S;
}

// Waveform 3 over the part: the sines, the powers and the harmonic's cosines
// as array forms, then the saw eight frames at a time. The vector steps are
// the scalar ones lane by lane: frac's difference x - floor(x) is exact in
// double and the float subtraction rounds the same exact value once (only
// x within 2^-53 below an integer is inexact in double, and it rounds to
// the integer either way); lerp's and the inner bracket's fused steps are
// the same fused steps.
void soft_saw_n(const float* xs, const Shapes& sh, float* ws, int frames) {
  if (frames <= 0) return;
  // A steady part without harmonic depth has a zero harmonic term wherever
  // x L is finite; if some frame's is not, the arrays take it.
  const bool no_harmonic = sh.steady && sh.one.Q == 0.0f;
  if (no_harmonic && !products_finite(xs, sh.one.L, frames)) {
    Shapes full = sh;
    full.spread();
    soft_saw_n(xs, full, ws, frames);
    return;
  }
  float sines[kFrames], bases[kFrames], powers[kFrames], A[kFrames];
  for (int n = 0; n < frames; ++n) sines[n] = -0.5f * xs[n];
  sin_float_n(sines, sines, frames);
  for (int n = 0; n < frames; ++n) bases[n] = 1.0f - std::fabs(sines[n]);
  const float k0 = sh.steady ? sh.one.K : sh.K[0];
  bool one_exponent = true;
  if (!sh.steady)
    for (int n = 1; n < frames; ++n)
      one_exponent &= fx::bit_cast<uint32_t>(sh.K[n]) == fx::bit_cast<uint32_t>(k0);
  if (one_exponent) {
    pow_float_n(bases, max0(k0), powers, frames);
  } else {
    float ks[kFrames];
    for (int n = 0; n < frames; ++n) ks[n] = max0(sh.K[n]);
    pow_float_n(bases, ks, powers, frames);
  }
  // The harmonic term (harmonic_term): a zero wherever the depth is zero and
  // the cosine's argument finite, so a part without depth takes no cosine.
  // A steady part with depth takes the cosine at every frame.
  bool harmonic = !no_harmonic;  // some frame's term may be other than a zero
  float* xl = sines;  // the sines are done with
  if (sh.steady && harmonic) {
    const float L = sh.one.L, Q = sh.one.Q;
    for (int n = 0; n < frames; ++n) xl[n] = xs[n] * L;
    cos_float_n(xl, A, frames);
    for (int n = 0; n < frames; ++n) A[n] *= Q;
  } else if (harmonic) {
    bool cosines = false;
    int n = vector::harmonic_products(xs, sh.L, sh.Q, xl, frames, cosines);
    for (; n < frames; ++n) {
      xl[n] = xs[n] * sh.L[n];
      cosines |= !(sh.Q[n] == 0.0f && std::isfinite(xl[n]));
    }
    if (cosines) {
      cos_float_n(xl, A, frames);
      for (int n = 0; n < frames; ++n)
        A[n] = sh.Q[n] == 0.0f && std::isfinite(xl[n]) ? 0.0f : A[n] * sh.Q[n];
    } else {
      harmonic = false;
    }
  }
  if (!harmonic) {
    // Every x L finite means every x finite (an infinite or NaN x gives no
    // finite product), so a finite sine, a power in [0, 1] and a finite R0.
    // With A a zero the inner bracket is a zero too, and R0 - 0.5 minus a
    // zero is R0 - 0.5 (a zero difference is +0, and +0 - -0 is +0).
    int n = vector::soft_saw_plain(xs, powers, ws, frames);
    for (; n < frames; ++n) ws[n] = lerp(frac(xs[n] * -0.15915494f), 0.5f, powers[n]) - 0.5f;
    return;
  }
  int n = vector::soft_saw(xs, powers, A, ws, frames);
  for (; n < frames; ++n) {
    const float r = frac(xs[n] * -0.15915494f);
    const float R0 = lerp(r, 0.5f, powers[n]);
    const float inner = fmaf_exact(A[n] * R0, 0.007843138f, -(A[n] * kInv255));
    ws[n] = (R0 - 0.5f) - inner;
  }
}

// Waveform 4 over the part, each library form taken for all frames at once.
// A steady part takes its parameters as scalars.
void square_n(const float* xs, const Shapes& sh, float* ws, int frames) {
  float sx[kFrames], cx[kFrames], u[kFrames], uk[kFrames], at[kFrames], edge[kFrames];
  sincos_float_n(xs, sx, cx, frames);
  if (sh.steady) {
    const float h = sh.one.h, K = sh.one.K;
    for (int n = 0; n < frames; ++n) {
      u[n] = fmaf_exact(-4.0f, h, sx[n] + cx[n]);
      uk[n] = u[n] * K;
    }
  } else {
    for (int n = 0; n < frames; ++n) {
      u[n] = fmaf_exact(-4.0f, sh.h[n], sx[n] + cx[n]);
      uk[n] = u[n] * sh.K[n];
    }
  }
  atan_float_n(u, at, frames);
  atan_float_n(uk, edge, frames);
  float* xl = u;  // the argument of the harmonic, in the space u is done with
  if (sh.steady) {
    const float L = sh.one.L;
    for (int n = 0; n < frames; ++n) xl[n] = xs[n] * L;
  } else {
    for (int n = 0; n < frames; ++n) xl[n] = xs[n] * sh.L[n];
  }
  sin_float_n(xl, sx, frames);
  // fminf(q, 1) as a plain comparison (it vectorises): q is not negative,
  // and a NaN q gives 1 either way.
  auto edge_plus = [&](int n, float depth) {
    const float q = std::fabs(0.125f / at[n]);
    const float m = q < 1.0f ? q : 1.0f;
    return edge[n] + sx[n] * (depth * m);
  };
  if (sh.steady) {
    const float depth = sh.one.Q * kInv255;
    for (int n = 0; n < frames; ++n) ws[n] = edge_plus(n, depth);
  } else {
    for (int n = 0; n < frames; ++n) ws[n] = edge_plus(n, sh.Q[n] * kInv255);
  }
}

// What a frame derives from its pitch v: the base frequency B, the semitone
// spread of the vibrato and the damping factor J.
struct Pitch {
  void update(float v, float damp_note, float damp_slope) {
    const uint32_t k = fx::bit_cast<uint32_t>(v);
    if (valid && k == key) return;
    key = k;
    valid = true;
    const float pv = v * kTwelfth;
    B = pow2_times(pv, double(kC0));
    const float D = f_pow(2.0f, fmaf_exact(kTwelfth, v, -kTwelfth));
    const float E = f_pow(2.0f, pv + kTwelfth);
    spread = D - E;
    J = 1.0f / fmaf_exact(max0(v - damp_note) * damp_slope, kInv255, 1.0f);
  }

  float B = 0.0f, spread = 0.0f, J = 0.0f;
  uint32_t key = 0;
  bool valid = false;
};

// Pitch::update's values for every frame of a moving pitch, as array forms.
// The same floats: the forms are exact, and pow_float(2, x) and
// pow2_times(x, 1) are both float(pow(2, x)) (the product by 1 is exact).
void pitch_n(const float* vs, float damp_note, float damp_slope, float* Bs, float* spreads,
             float* Js, int frames) {
  if (frames <= 0) return;
  float pv[kFrames], dx[kFrames], ex[kFrames], D[kFrames], E[kFrames];
  for (int n = 0; n < frames; ++n) {
    pv[n] = vs[n] * kTwelfth;
    dx[n] = fmaf_exact(kTwelfth, vs[n], -kTwelfth);
    ex[n] = pv[n] + kTwelfth;
  }
  pow2_times_n(pv, double(kC0), Bs, frames);
  pow2_times_n(dx, 1.0, D, frames);
  pow2_times_n(ex, 1.0, E, frames);
  for (int n = 0; n < frames; ++n) {
    spreads[n] = D[n] - E[n];
    Js[n] = 1.0f / fmaf_exact(max0(vs[n] - damp_note) * damp_slope, kInv255, 1.0f);
  }
}

// Each frame's sample, y = clamp_full_scale(a (32767 w)) for its amplitude a
// and waveform value w, into both channels through the mix operator.
// clamp_full_scale is clamp_float(x, -32767, 32767) in a form that
// vectorises (the same comparisons, NaN to -32767). Replacing (mode 0) needs
// no operand from the buffer: the truncated, clamped sample goes to both
// channels directly.
void write_samples(int16_t* buf, const float* ws, const TickParam& amplitude, uint8_t mix) {
  const int frames = amplitude.count;
  const bool steady_amp = amplitude.steady();  // one amplitude for the part
  auto y = [&](int n) {
    return clamp_full_scale((steady_amp ? amplitude.a : amplitude.reads[n]) * (32767.0f * ws[n]));
  };
  if (mix == 0) {
    int n = vector::write_mono(buf, ws, steady_amp ? nullptr : amplitude.reads, amplitude.a, frames);
    for (; n < frames; ++n) {
      const int16_t s = int16_t(clamp_sample(trunc_i32(y(n))));
      buf[2 * n] = s;
      buf[2 * n + 1] = s;
    }
    return;
  }
  for (int n = 0; n < frames; ++n) {
    const float yn = y(n);
    for (int ch = 0; ch < 2; ++ch) {
      int16_t& out = buf[2 * n + ch];
      const float t = combine(mix, float(out), yn);
      out = int16_t(clamp_sample(trunc_i32(t)));
    }
  }
}

// The shape parameters of every frame under its damping J:
// h = offset, K = J s, L = J ceil(s), Q = J d. ceil of a float is a float, so
// the ceiling in double is the float ceiling. J is every frame's damping, or
// null when the pitch (and so the damping) is steady at J0: with offset,
// shape and harmonic not modulated either, every frame has the same four.
void shapes_of(const TickParam& offset, const TickParam& shape, const TickParam& harmonic,
               const float* J, float J0, Shapes& out) {
  if (!J && offset.steady() && shape.steady() && harmonic.steady()) {
    const float s = shape[0];
    out.steady = true;
    out.one = {offset[0], J0 * s, J0 * std::ceil(s), J0 * harmonic[0]};
    return;
  }
  const int frames = shape.count;
  float js[kFrames];
  if (!J) {
    std::fill(js, js + frames, J0);
    J = js;
  }
  float sa[kFrames], sb[kFrames], sc[kFrames];
  const float* h = offset.frames(sa);
  const float* s = shape.frames(sb);
  const float* d = harmonic.frames(sc);
  int n = vector::shapes(h, s, d, J, out.h, out.K, out.L, out.Q, frames);
  for (; n < frames; ++n) {
    out.h[n] = h[n];
    out.K[n] = J[n] * s[n];
    out.L[n] = J[n] * std::ceil(s[n]);
    out.Q[n] = J[n] * d[n];
  }
}

// The oscillator's record and parameters over one part of the tick.
struct Voice {
  Voice(Engine& e, const DeviceTick& d)
      : r(d.rec),
        waveform(r[oscillator_rec::waveform]),
        // Mix modes above 4 are outside the format; they replace, like mode 0.
        mix(combine_index(r[oscillator_rec::mix_mode])),
        damp_slope(float(r[oscillator_rec::damping_slope])),
        damp_note(float(r[oscillator_rec::damping_note])),
        part(d.part),
        frames(d.part.count()),
        slots(e.slots.get()),
        amplitude(slots, oscillator_param::amplitude, r, part),
        vib_depth(slots, oscillator_param::vibrato_depth, r, part),
        vib_rate(slots, oscillator_param::vibrato_rate, r, part),
        note_curve(slots, oscillator_param::note, 0.0f, part),
        fine_tune(slots, oscillator_param::fine_tune, r, part),
        freq_slot(slots[oscillator_param::frequency.slot]) {
    const int64_t start =
        load<int32_t>(e.stream.data + e.current_pattern + pattern_rec::start_frame);
    const int64_t first = int64_t(e.tick) * kFrames + part.begin;
    reset_frame = start >= first && start < first + frames ? int(start - first) : -1;
  }
  bool shaped() const { return waveform >= 2 && waveform <= 4; }
  bool phased() const { return waveform == 0 || shaped(); }

  uint8_t* r;
  uint8_t waveform, mix;
  float damp_slope, damp_note;
  TickPart part;
  int frames;
  int reset_frame;  // the frame of the part at which the current pattern starts, or -1
  const Slot* slots;
  TickParam amplitude, vib_depth, vib_rate, note_curve, fine_tune;
  const Slot& freq_slot;
};

// The two phases and, for the waveforms that read it, the main phase of
// every frame as a float.
struct Phases {
  double phi, psi;
  float xs[kFrames];

  // The main chain over the frequencies. Noise and the silent waveforms
  // never read the phases of the frames, only the phase at the part's end:
  // their chain keeps no phases.
  void main_chain(const Voice& o, const float* freq) {
    if (o.phased()) {
      phi = phase_chain(phi, freq, o.frames, o.reset_frame, xs);
      return;
    }
    bool finite = false;
    phi = phase_chain_finite(phi, freq, o.frames, o.reset_frame, &finite);
  }
};

// The pitch of every frame; what follows from it alone is the previous
// frame's unless the pitch moved (a glide, a modulated fine tune). With the
// fine tune not modulated and the note curve holding one value (the usual
// part) the pitch is one value too, v0, and vs is left unfilled.
struct PitchTrack {
  float vs[kFrames];
  float v0 = 0.0f;
  int steps = 0;  // frames whose pitch differs from the frame before
  Pitch pitch;    // updated once for a steady pitch
  bool steady() const { return steps == 0; }

  explicit PitchTrack(const Voice& o) {
    float scratch_a[kFrames], scratch_b[kFrames];
    const float* note = o.note_curve.frames(scratch_b);
    if (o.fine_tune.steady() &&
        first_other_bits(note, 1, o.frames, fx::bit_cast<uint32_t>(note[0])) == o.frames) {
      v0 = float(fma_exact(double(o.fine_tune[0]), 0.1, double(note[0])));
    } else {
      const float* fine = o.fine_tune.frames(scratch_a);
      for (int n = 0; n < o.frames; ++n)
        vs[n] = float(fma_exact(double(fine[n]), 0.1, double(note[n])));
      for (int n = 1; n < o.frames; ++n)
        steps += fx::bit_cast<uint32_t>(vs[n]) != fx::bit_cast<uint32_t>(vs[n - 1]);
      v0 = vs[0];
    }
    if (steady()) pitch.update(v0, o.damp_note, o.damp_slope);
  }
};

// A steady pitch without vibrato depth (the usual part): B, the spread and
// the damping hold for the whole part, the vibrato adds nothing while its
// phase stays finite, and the frequency is the slot's read of B. Then the
// loop over the frames is only the two phase chains. False (the phases as
// they were) when that does not hold or a phase turns out not to be finite:
// the general path takes the part.
bool steady_chains(const Voice& o, const PitchTrack& p, Phases& ph) {
  if (!p.steady() || !o.vib_depth.steady()) return false;
  if ((p.pitch.spread * 0.2f) * o.vib_depth[0] != 0.0f) return false;
  const double phi0 = ph.phi, psi0 = ph.psi;
  float scratch_a[kFrames], scratch_b[kFrames];
  const TickParam freq_p(o.freq_slot, p.pitch.B, 1.0f, o.part);
  bool finite = false;
  ph.main_chain(o, freq_p.frames(scratch_a));
  ph.psi = phase_chain_finite(ph.psi, o.vib_rate.frames(scratch_b), o.frames, o.reset_frame, &finite);
  if (!finite) {
    ph.phi = phi0;
    ph.psi = psi0;
  }
  return finite;
}

// The general path, one pass per step: the pitch's B, spread and damping
// (each frame's J into dampings); the vibrato phase chain (it does not
// depend on the main phase); the vibrato sines; the frequencies; the main
// phase chain.
void general_chains(const Voice& o, PitchTrack& p, Phases& ph, float* dampings) {
  float Bs[kFrames], spreads[kFrames], scratch_a[kFrames], scratch_b[kFrames];
  if (p.steady()) {
    std::fill(Bs, Bs + o.frames, p.pitch.B);
    std::fill(spreads, spreads + o.frames, p.pitch.spread);
  } else if (p.steps > 8) {
    pitch_n(p.vs, o.damp_note, o.damp_slope, Bs, spreads, dampings, o.frames);
  } else {
    for (int n = 0; n < o.frames; ++n) {
      p.pitch.update(p.vs[n], o.damp_note, o.damp_slope);
      Bs[n] = p.pitch.B;
      spreads[n] = p.pitch.spread;
      dampings[n] = p.pitch.J;
    }
  }
  // Each frame's vibrato depth first: it tells whether the vibrato phases
  // are wanted at all.
  float* depths = spreads;  // each frame's spread is done with once read
  const float* g = o.vib_depth.frames(scratch_b);
  bool deep = false;  // some frame has a depth (NaN counts)
  int n = vector::vibrato_depths(spreads, g, depths, o.frames, deep);
  for (; n < o.frames; ++n) {
    depths[n] = (spreads[n] * 0.2f) * g[n];
    deep |= depths[n] != 0.0f;
  }
  // Without depth and with every vibrato phase finite the vibrato adds a
  // zero to B (B is never -0) at every frame: the chain need keep no
  // phases, and no sine is taken.
  const float* rate = o.vib_rate.frames(scratch_a);
  bool sines = deep;
  if (!deep) {
    bool finite = false;
    const double end = phase_chain_finite(ph.psi, rate, o.frames, o.reset_frame, &finite);
    sines = !finite;
    if (finite) ph.psi = end;
  }
  float* fs = Bs;
  if (sines) {
    double psis[kFrames];
    ph.psi = phase_chain(ph.psi, rate, o.frames, o.reset_frame, psis);
    float* vibrato_sines = scratch_a;  // the rates are done with
    sin_float_of_n(psis, vibrato_sines, o.frames);
    for (int n = 0; n < o.frames; ++n) {
      // With no depth the vibrato adds a zero, whatever the finite sine.
      const float vibrato = depths[n] == 0.0f && std::isfinite(psis[n])
                                ? Bs[n]
                                : fmaf_exact(vibrato_sines[n], depths[n], Bs[n]);
      fs[n] = read_param(o.freq_slot, o.part.begin + n, vibrato, 1.0f);
    }
  } else {
    for (int n = 0; n < o.frames; ++n) fs[n] = read_param(o.freq_slot, o.part.begin + n, Bs[n], 1.0f);
  }
  ph.main_chain(o, fs);
}

// The waveform value of every frame at its phase. The pattern start
// restarts the generator whatever the waveform: later devices draw from it
// in the same tick.
void waveform_values(Engine& e, const Voice& o, const PitchTrack& p, const float* xs,
                     const float* dampings, float* ws) {
  Shapes shapes;
  if (o.shaped()) {
    // Only the shaped waveforms read these three: the others take no reads.
    namespace param = oscillator_param;
    const TickParam shape(o.slots, param::shape, o.r, o.part);
    const TickParam offset(o.slots, param::offset, o.r, o.part);
    const TickParam harmonic(o.slots, param::harmonic, o.r, o.part);
    shapes_of(offset, shape, harmonic, p.steady() ? nullptr : dampings, p.pitch.J, shapes);
  }
  const int frames = o.frames;
  if (o.waveform == 0) {
    sin_float_n(xs, ws, frames);
  } else if (o.waveform == 3) {
    soft_saw_n(xs, shapes, ws, frames);
  } else if (o.waveform == 4) {
    square_n(xs, shapes, ws, frames);
  } else if (o.waveform == 1) {
    // Noise: the draws before the restart continue the sequence, those from
    // it on are the sequence of srand(0).
    const int restart = o.reset_frame >= 0 ? o.reset_frame : frames;
    // A restart at the first frame draws nothing from the state before it.
    uint32_t state = restart > 0 ? e.rng_state : 0u;
    noise_n(state, 0, restart, ws);
    if (restart < frames) {
      fx_srand(e, 0);
      state = e.rng_state;
      noise_n(state, restart, frames, ws);
    }
    e.rng_state = state;
  } else if (o.waveform == 2) {
    for (int n = 0; n < frames; ++n) ws[n] = waveform_value(o.waveform, xs[n], shapes[n]);
  } else {
    std::fill(ws, ws + frames, 0.0f);  // unknown waveforms are silent
  }
  // The other waveforms draw nothing: the restart leaves the generator at
  // the seed.
  if (o.waveform != 1 && o.reset_frame >= 0) fx_srand(e, 0);
}

}  // namespace

void handle_oscillator(Engine& e) {
  const DeviceTick d = open_device(e, oscillator_rec::kOpening);
  if (!d) return;
  const Voice o(e, d);
  uint8_t* r = d.rec;
  Phases ph;
  ph.phi = load<double>(r + oscillator_rec::main_phase);
  ph.psi = load<double>(r + oscillator_rec::vibrato_phase);
  // The pattern's start frame restarts both phases (and the record's copy
  // of them at once; nothing reads it before the end of the part).
  if (o.reset_frame >= 0) std::memset(r + oscillator_rec::main_phase, 0, 16);

  // First the phases of the part (one chain through the frames), then the
  // waveform at each phase, then the samples into the buffer.
  PitchTrack pitch(o);
  float dampings[kFrames];  // J per frame, for the shape parameters
  if (!steady_chains(o, pitch, ph)) general_chains(o, pitch, ph, dampings);
  float ws[kFrames];
  waveform_values(e, o, pitch, ph.xs, dampings, ws);
  write_samples(d.part_frames(), ws, o.amplitude, o.mix);

  // The next part of the tick goes on from here. A walk that keeps no
  // phases (the first, before the transport) starts each part from the
  // stored ones.
  if (e.playing || e.prerender) {
    store<double>(r + oscillator_rec::main_phase, ph.phi);
    store<double>(r + oscillator_rec::vibrato_phase, ph.psi);
  }
}

FX_ISA_END
}  // namespace fx
