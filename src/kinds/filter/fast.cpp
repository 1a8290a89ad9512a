// Biquad filter: a stereo second-order IIR (cookbook coefficients in their
// bandwidth form) with input drive, a shaping curve inside the feedback loop
// and a dry/wet blend. Each channel keeps x[n-1], x[n-2] as floats and
// y[n-1], y[n-2] as 16-bit values in the record.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "arith/bit_cast.h"
#include "kinds/shape/shape.h"
#include "arith/shared.h"
#include "arith/exp_exact.h"
#include "arith/trig_exact.h"
#include "kinds/common/prologue.h"
#include "kinds/filter/vector.h"
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN
namespace {

constexpr int kWork = kFrames + 2;  // y[n-2], y[n-1], then one entry per frame
constexpr float kW0Scale = 0.00014247585f;  // 2*pi/44100
constexpr float kHalfLn2 = 0.3465736f;

struct Coefficients {
  float b0, b1, b2, a0, a1, a2;
};

// The coefficients of (f, g, bw), given s and c, the sine and cosine of
// w0 = f * kW0Scale.
// The exponent of the bandwidth term: q = ((bw ln2/2) w0) / sin w0.
inline float bandwidth_q(float f, float bw, float s) {
  const float w0 = f * kW0Scale;
  return ((bw * kHalfLn2) * w0) / s;
}

// Only the peaking response uses the gain.
inline float peak_gain(uint8_t mode, float g) {
  return mode == 4 ? pow_float(10.0f, g * 0.025f) : 1.0f;
}

// The coefficients from alpha, the peaking gain A and c = cos w0.
Coefficients coefficients_from(uint8_t mode, float alpha, float A, float c) {
  Coefficients k;
  k.a0 = 1.0f + alpha;
  k.a1 = -2.0f * c;
  k.a2 = 1.0f - alpha;
  switch (mode) {
    case 0:
      k.b0 = (1.0f - c) * 0.5f;
      k.b1 = 1.0f - c;
      k.b2 = k.b0;
      break;
    case 1:
      k.b0 = fmaf_exact(c, 0.5f, 0.5f);
      k.b1 = -1.0f - c;
      k.b2 = k.b0;
      break;
    case 2:
      k.b0 = alpha;
      k.b1 = 0.0f;
      k.b2 = -alpha;
      break;
    case 3:
      k.b0 = 1.0f;
      k.b1 = -2.0f * c;
      k.b2 = 1.0f;
      break;
    case 4:
      k.b0 = fmaf_exact(alpha, A, 1.0f);
      k.b1 = -2.0f * c;
      k.b2 = fmaf_exact(-alpha, A, 1.0f);
      k.a0 = alpha / A + 1.0f;
      k.a2 = 1.0f - alpha / A;
      break;
    default:
      // Modes above 4 are outside the format. They pass the driven input
      // straight through (still shaped and blended), with no feedback, so
      // such a filter stays defined and stable.
      k = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
      break;
  }
  return k;
}

Coefficients compute(uint8_t mode, float f, float g, float bw) {
  float s, c;
  sincos_float(f * kW0Scale, s, c);
  const float alpha = sinh_times(bandwidth_q(f, bw, s), s);
  return coefficients_from(mode, alpha, peak_gain(mode, g), c);
}

// The coefficients divided by a0, as each frame uses them.
struct Normalised {
  float b0, b1, b2, a1, a2;
};

Normalised normalise(const Coefficients& k) {
  const float rn = 1.0f / k.a0;
  return {rn * k.b0, rn * k.b1, rn * k.b2, rn * k.a1, rn * k.a2};
}

// coefficients_from and normalise for m frames at once, one mode for all
// (the loops vectorise: each lane does the scalar steps).
void coefficients_n(uint8_t mode, const float* alpha, const float* A, const float* c,
                    Normalised* ks, int m) {
  float b0[kFrames], b1[kFrames], b2[kFrames], a0[kFrames], a1[kFrames], a2[kFrames];
  for (int i = 0; i < m; ++i) {
    a0[i] = 1.0f + alpha[i];
    a1[i] = -2.0f * c[i];
    a2[i] = 1.0f - alpha[i];
  }
  switch (mode) {
    case 0:
      for (int i = 0; i < m; ++i) {
        b0[i] = (1.0f - c[i]) * 0.5f;
        b1[i] = 1.0f - c[i];
        b2[i] = b0[i];
      }
      break;
    case 1:
      for (int i = 0; i < m; ++i) {
        b0[i] = fmaf_exact(c[i], 0.5f, 0.5f);
        b1[i] = -1.0f - c[i];
        b2[i] = b0[i];
      }
      break;
    case 2:
      for (int i = 0; i < m; ++i) {
        b0[i] = alpha[i];
        b1[i] = 0.0f;
        b2[i] = -alpha[i];
      }
      break;
    case 3:
      for (int i = 0; i < m; ++i) {
        b0[i] = 1.0f;
        b1[i] = -2.0f * c[i];
        b2[i] = 1.0f;
      }
      break;
    case 4:
      for (int i = 0; i < m; ++i) {
        b0[i] = fmaf_exact(alpha[i], A[i], 1.0f);
        b1[i] = -2.0f * c[i];
        b2[i] = fmaf_exact(-alpha[i], A[i], 1.0f);
        a0[i] = alpha[i] / A[i] + 1.0f;
        a2[i] = 1.0f - alpha[i] / A[i];
      }
      break;
    default:
      for (int i = 0; i < m; ++i) ks[i] = normalise(coefficients_from(mode, alpha[i], 1.0f, c[i]));
      return;
  }
  float rn[kFrames];
  for (int i = 0; i < m; ++i) rn[i] = 1.0f / a0[i];
  for (int i = 0; i < m; ++i) {
    b0[i] *= rn[i];
    b1[i] *= rn[i];
    b2[i] *= rn[i];
    a1[i] *= rn[i];
    a2[i] *= rn[i];
  }
  for (int i = 0; i < m; ++i) ks[i] = {b0[i], b1[i], b2[i], a1[i], a2[i]};
}

struct Channel {
  uint32_t y2, y1, x1, x2;  // field offsets
};
constexpr Channel kLeft = {filter_rec::left_y2, filter_rec::left_y1, filter_rec::left_x1,
                           filter_rec::left_x2};
constexpr Channel kRight = {filter_rec::right_y2, filter_rec::right_y1, filter_rec::right_x1,
                            filter_rec::right_x2};

// The coefficients of each frame from its modulated (f, g, bw); a frame
// whose inputs repeat the previous frame's keeps its coefficients. Frames
// count from the first of the part the filter works on.
struct FrameCoefficients {
  uint8_t mode;
  const TickParam& freq;
  const TickParam& gain;
  const TickParam& band;

  // Frame n's (f, g, bw); a NaN bandwidth gives 0.01.
  struct Inputs {
    float f, g, bw;
  };
  Inputs inputs(int n) const {
    const float bw_raw = fmaf_exact(band[n], kInv255, 1.0f);
    return {freq[n], gain[n], bw_raw > 0.01f ? bw_raw : 0.01f};
  }

  // The coefficients of frame 0, which an unmodulated filter keeps.
  Normalised first() const {
    const Inputs in = inputs(0);
    return normalise(compute(mode, in.f, in.g, in.bw));
  }

  // The runs of frames that share coefficients: run r starts at frame
  // starts[r] and ends where the next begins (the last at the part's end);
  // ks[r] are its coefficients. The frames whose inputs differ from the
  // previous frame's start runs; their sines and cosines (and alphas) are
  // taken together. Returns the number of runs.
  int fill(Normalised* ks, int16_t* starts) const {
    const int frames = freq.count;
    // Every frame's inputs, side by side (the loops vectorise; each lane
    // does the scalar steps: one fused step and a compare for bw).
    float fr[kFrames], gr[kFrames], br[kFrames], f[kFrames], g[kFrames], bw[kFrames];
    const float* fp = freq.frames(fr);
    const float* gp = gain.frames(gr);
    const float* bp = band.frames(br);
    for (int n = 0; n < frames; ++n) {
      const float raw = fmaf_exact(bp[n], kInv255, 1.0f);
      bw[n] = raw > 0.01f ? raw : 0.01f;
    }
    // The frames whose inputs differ (bit for bit) from the previous frame's.
    int m = 0;
    starts[m++] = 0;
    int n = vector::changed_frames(fp, gp, bw, frames, starts, m);
    for (; n < frames; ++n)
      if (fx::bit_cast<uint32_t>(fp[n]) != fx::bit_cast<uint32_t>(fp[n - 1]) ||
          fx::bit_cast<uint32_t>(gp[n]) != fx::bit_cast<uint32_t>(gp[n - 1]) ||
          fx::bit_cast<uint32_t>(bw[n]) != fx::bit_cast<uint32_t>(bw[n - 1]))
        starts[m++] = int16_t(n);
    starts[m] = int16_t(frames);
    // The run starts' inputs, packed (every frame starts a run while the
    // parameters glide: then nothing moves).
    const float *fs = fp, *gs = gp, *bws = bw;
    if (m < frames) {
      for (int i = 0; i < m; ++i) {
        f[i] = fp[starts[i]];
        g[i] = gp[starts[i]];
        bw[i] = bw[starts[i]];
      }
      fs = f;
      gs = g;
    }
    // Zeroed only for the compiler's uninitialised-use check, which cannot
    // see that the array form reads no entry past m.
    float w0[kFrames] = {}, ss[kFrames], cs[kFrames], qs[kFrames], alphas[kFrames];
    for (int i = 0; i < m; ++i) w0[i] = fs[i] * kW0Scale;
    sincos_float_n(w0, ss, cs, m);
    for (int i = 0; i < m; ++i) qs[i] = ((bws[i] * kHalfLn2) * w0[i]) / ss[i];
    sinh_times_n(qs, ss, alphas, m);
    // The peaking gain changes only with g.
    float as[kFrames];
    if (mode == 4) {
      uint32_t gain_key = 0;
      float A = 1.0f;
      for (int i = 0; i < m; ++i) {
        if (i == 0 || fx::bit_cast<uint32_t>(gs[i]) != gain_key) {
          gain_key = fx::bit_cast<uint32_t>(gs[i]);
          A = peak_gain(mode, gs[i]);
        }
        as[i] = A;
      }
    }
    coefficients_n(mode, alphas, as, cs, ks, m);
    return m;
  }
};

// The curve inside the loop, one per channel. The inline curves remember
// their last input, as the memo does for the others: a decayed, silent
// filter repeats it.
struct ClipCurve {
  float operator()(float t) const { return clamp_float(t, -32767.0f, 32767.0f); }
};

// The clip left out, noting whether it would have changed a value: within
// +-32767 (-0 included) the clamp gives its input back. The note stays off
// the chain, which is two fused steps shorter per frame without the clamp's
// two comparisons.
struct OpenClip {
  float operator()(float t) {
    inside &= std::fabs(t) <= 32767.0f;  // false for NaN, which the clamp sends to -32767
    return t;
  }
  bool inside = true;
};

template <class F>
struct Remembered {
  [[gnu::always_inline]] float operator()(float t) {
    const uint32_t k = fx::bit_cast<uint32_t>(t);
    if (!(valid && k == key)) {
      key = k;
      valid = true;
      value = f(t);
    }
    return value;
  }
  F f;
  uint32_t key = 0;
  float value = 0.0f;
  bool valid = false;
};

struct Soft {
  const SoftTable& table = soft_table();
  [[gnu::always_inline]] float operator()(float t) const { return soft_saturate(t, table); }
};
struct Sine {
  [[gnu::always_inline]] float operator()(float t) const { return quadratic_sine(t); }
};
struct Asymmetric {
  const UnitTanhTable& table = unit_tanh_table();
  [[gnu::always_inline]] float operator()(float t) const { return asymmetric_saturate(t, table); }
};

// The other curves, through the memo.
struct MemoCurve {
  explicit MemoCurve(uint8_t m) : memo(m) {}
  float operator()(float t) { return memo(t); }
  ShapeMemo memo;
};

// The biquad with its shaping curve over the part for `kChannels` channels
// at once, in place in the working arrays (outputs replace the driven
// inputs), in runs of frames with the same coefficients (see
// FrameCoefficients::fill); x1, x2 carry the input history in and out.
// False when a curve that notes its range (OpenClip) met a value outside it.
template <int kChannels, class Curve>
bool run_chains(float (*work)[kWork], const Normalised* ks, const int16_t* starts, int runs,
                const Curve& curve, float* x1, float* x2) {
  float xm1[kChannels], xm2[kChannels], ym1[kChannels], ym2[kChannels];
  float* w[kChannels];
  Curve shaped[2] = {curve, curve};
  for (int c = 0; c < kChannels; ++c) {
    w[c] = work[c] + 2;
    xm1[c] = x1[c];
    xm2[c] = x2[c];
    ym1[c] = work[c][1];
    ym2[c] = work[c][0];
  }
  for (int run = 0; run < runs; ++run) {
    const Normalised k = ks[run];
    for (int n = starts[run]; n < starts[run + 1]; ++n) {
      for (int c = 0; c < kChannels; ++c) {
        const float x = w[c][n];
        float t = x * k.b0;
        t = fmaf_exact(xm1[c], k.b1, t);
        t = fmaf_exact(k.b2, xm2[c], t);
        t = fmaf_exact(-k.a1, ym1[c], t);
        t = fmaf_exact(-k.a2, ym2[c], t);
        xm2[c] = xm1[c];
        xm1[c] = x;
        const float y = shaped[c](t);
        w[c][n] = y;
        ym2[c] = ym1[c];
        ym1[c] = y;
      }
    }
  }
  for (int c = 0; c < kChannels; ++c) {
    x1[c] = xm1[c];
    x2[c] = xm2[c];
  }
  if constexpr (requires { shaped[0].inside; }) return shaped[0].inside && shaped[1].inside;
  return true;
}

// The working state of the filter over a part: per channel y[n-2], y[n-1],
// then one entry per frame (first its driven input, then its shaped
// output), and the input history x1, x2.
struct FilterWork {
  float work[2][kWork];
  float x1[2], x2[2];
  int frames;
  int channels;  // 1 when the right channel runs the left one's filter on its inputs
};

const Channel kChannelFields[2] = {kLeft, kRight};

// The history from the record and the driven inputs of the frames.
void load_inputs(uint8_t* r, const int16_t* buf, const TickParam& drive, FilterWork& w) {
  for (int c = 0; c < 2; ++c) {
    w.work[c][0] = float(load<int16_t>(r + kChannelFields[c].y2));
    w.work[c][1] = float(load<int16_t>(r + kChannelFields[c].y1));
  }
  // A NaN in the left input history would feed back forever; clear the
  // whole input history block then.
  if (std::isnan(load<float>(r + filter_rec::left_x1)))
    std::memset(r + filter_rec::left_x1, 0, 24);
  for (int c = 0; c < 2; ++c) {
    w.x1[c] = load<float>(r + kChannelFields[c].x1);
    w.x2[c] = load<float>(r + kChannelFields[c].x2);
  }
  // The driven inputs, apart by channel, and whether the channels' inputs
  // are the same bits (half of the mono test below).
  bool same_inputs = true;
  float scratch[kFrames];
  const float* d = drive.frames(scratch);
  int n = vector::drive_inputs(buf, d, w.frames, w.work[0] + 2, w.work[1] + 2, same_inputs);
  for (; n < w.frames; ++n) {
    const float m = d[n] + 1.0f;
    w.work[0][n + 2] = float(buf[2 * n]) * m;
    w.work[1][n + 2] = float(buf[2 * n + 1]) * m;
    same_inputs &=
        fx::bit_cast<uint32_t>(w.work[0][n + 2]) == fx::bit_cast<uint32_t>(w.work[1][n + 2]);
  }
  // Both channels run the same filter: with the same history and the same
  // input (a mono signal), the right channel's results are the left's.
  const bool mono = same_inputs && std::memcmp(w.work[0], w.work[1], 2 * sizeof(float)) == 0 &&
                    fx::bit_cast<uint32_t>(w.x1[0]) == fx::bit_cast<uint32_t>(w.x1[1]) &&
                    fx::bit_cast<uint32_t>(w.x2[0]) == fx::bit_cast<uint32_t>(w.x2[1]);
  w.channels = mono ? 1 : 2;
}

// The feedback chains of the channels over the runs of coefficients. The
// chains are independent: run in one loop, each hides the other's latency.
// Each keeps its state in registers; the working array takes the shaped
// outputs. The clip and the curves with short forms are inline, so the
// chain waits on no call. The clip seldom binds: the part runs without it
// and again with it, from the same inputs and history, if it would have.
void run_filter(uint8_t curve, const Normalised* ks, const int16_t* starts, int runs,
                FilterWork& w) {
  auto with_coeff = [&](const auto& shape) {
    if (w.channels == 2) return run_chains<2>(w.work, ks, starts, runs, shape, w.x1, w.x2);
    return run_chains<1>(w.work, ks, starts, runs, shape, w.x1, w.x2);
  };
  if (curve == 0) {
    float inputs[2][kWork];
    const float in_x1[2] = {w.x1[0], w.x1[1]}, in_x2[2] = {w.x2[0], w.x2[1]};
    std::memcpy(inputs, w.work, size_t(w.channels) * sizeof w.work[0]);
    if (!with_coeff(OpenClip{})) {
      std::memcpy(w.work, inputs, size_t(w.channels) * sizeof w.work[0]);
      std::memcpy(w.x1, in_x1, sizeof w.x1);
      std::memcpy(w.x2, in_x2, sizeof w.x2);
      with_coeff(ClipCurve{});
    }
  }
  else if (curve == 2) with_coeff(Remembered<Soft>{});
  else if (curve == 3) with_coeff(Remembered<Sine>{});
  else if (curve == 4) with_coeff(Remembered<Asymmetric>{});
  else with_coeff(MemoCurve(curve));
  if (w.channels == 1) {
    std::memcpy(w.work[1], w.work[0], sizeof w.work[0]);
    w.x1[1] = w.x1[0];
    w.x2[1] = w.x2[0];
  }
}

// The shaped outputs blended with the dry frames, and the history back into
// the record.
void blend_and_store(uint8_t* r, int16_t* buf, const TickParam& dry_p, const FilterWork& w) {
  for (int c = 0; c < 2; ++c) {
    store<float>(r + kChannelFields[c].x1, w.x1[c]);
    store<float>(r + kChannelFields[c].x2, w.x2[c]);
  }
  float dry_mix[kFrames];
  for (int n = 0; n < w.frames; ++n) dry_mix[n] = dry_p[n];
  const int first = vector::blend_dry(buf, dry_mix, w.work[0] + 2, w.work[1] + 2, w.frames);
  for (int n = first; n < w.frames; ++n) {
    const float m = dry_mix[n];
    for (int c = 0; c < 2; ++c) {
      int16_t& out = buf[2 * n + c];
      const float wet = float(store_sample(w.work[c][n + 2]));
      out = store_sample(lerp(wet, float(out), m));
    }
  }
  for (int c = 0; c < 2; ++c) {
    store<int16_t>(r + kChannelFields[c].y2, store_sample(w.work[c][w.frames]));
    store<int16_t>(r + kChannelFields[c].y1, store_sample(w.work[c][w.frames + 1]));
  }
}

}  // namespace

void handle_filter(Engine& e) {
  const DeviceTick d = open_device(e, filter_rec::kOpening);
  if (!d) return;
  uint8_t* r = d.rec;
  int16_t* buf = d.part_frames();
  const Slot* slots = e.slots.get();

  FilterWork w;
  w.frames = d.part.count();
  load_inputs(r, buf, TickParam(slots, filter_param::drive, r, d.part), w);

  // Unmodulated, the coefficients come from the first frame alone.
  // Modulated, they belong to each frame's (f, g, bw), all taken before the
  // feedback loop so that the loop waits only on its own chain.
  bool modulated = false;
  for (int s = 0; s <= 5; ++s) modulated = modulated || slots[s].active;
  const TickParam freq_p(slots, filter_param::frequency, r, d.part);
  const TickParam gain_p(slots, filter_param::gain, r, d.part);
  const TickParam band_p(slots, filter_param::bandwidth, r, d.part);
  const FrameCoefficients coefficients{r[filter_rec::mode], freq_p, gain_p, band_p};
  Normalised ks[kFrames];
  int16_t starts[kFrames + 1];
  int runs = 1;
  if (modulated) {
    runs = coefficients.fill(ks, starts);
  } else {
    ks[0] = coefficients.first();
    starts[0] = 0;
    starts[1] = int16_t(w.frames);
  }
  run_filter(r[filter_rec::curve], ks, starts, runs, w);
  blend_and_store(r, buf, TickParam(slots, filter_param::dry, r, d.part), w);
}

FX_ISA_END
}  // namespace fx
