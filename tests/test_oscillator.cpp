// The oscillator: phase reset at the pattern start, noise sequence, mix
// modes, the amplitude clamp, waveforms, and when phases are stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "differential.h"
#include "arith/shared.h"
#include "engine/slots.h"
#include "engine/engine.h"
#include "format/writer.h"

namespace {

using namespace fx;

constexpr double kPi = 3.14159265358979323846;

// A pattern record (for its start frame), an oscillator, an optional
// envelope child, the terminator; loaded into an engine with audio memory.
struct Fixture {
  std::unique_ptr<Engine> e;
  size_t pattern = 0;
  size_t osc = 0;

  explicit Fixture(void (*setup)(StreamWriter&, size_t osc), bool child = false,
                   int32_t start_frame = 0) {
    StreamWriter w;
    pattern = w.pattern(start_frame, 16, 1, 4);
    osc = w.add(kOscillator);
    w.set<uint8_t>(osc, oscillator_rec::amplitude, 255);
    if (setup) setup(w, osc);
    if (child) w.add(kEnvelope);
    w.terminate();
    e = make_engine();
    std::string err;
    EXPECT_TRUE(load_stream(*e, w.bytes(), &err)) << err;
    audio_startup(*e);
    e->tick = 10;
    e->current_track = 0;
    e->live[0] = 1;
    e->current_pattern = pattern;
    e->playing = 1;
    note(57.0f);
  }

  uint8_t* r() { return e->stream.data + osc; }
  int16_t* buf() { return e->tick_buffers[e->current_track]; }
  double phi() { return load<double>(r() + oscillator_rec::main_phase); }
  double psi() { return load<double>(r() + oscillator_rec::vibrato_phase); }
  void set_phases(double a, double b) {
    store<double>(r() + oscillator_rec::main_phase, a);
    store<double>(r() + oscillator_rec::vibrato_phase, b);
  }
  void note(float v) {
    Slot& s = e->slots[kNoteSlot];
    s.active = 1;
    s.read_op = 0;
    for (float& x : s.values) x = v;
  }
  void start_frame(int32_t f) { store<int32_t>(e->stream.data + pattern + 1, f); }
  // One tick through the registry's handler (the fast path, unless a test
  // routes the kind to its definition).
  void run() {
    e->cursor = osc;
    e->registry[kOscillator].handler(*e);
  }
};

// A child handler standing in for an envelope: freezes the frequency (slot 7,
// pass-through of 0) so the phase is steady, and counts its calls.
int g_child_calls = 0;
void freeze_frequency(Engine& e) {
  ++g_child_calls;
  Slot& s = e.slots[7];
  s.active = 1;
  s.read_op = 0;
  for (float& x : s.values) x = 0.0f;
}

// A fixture whose phase stays at phi for the whole tick.
Fixture frozen(void (*setup)(StreamWriter&, size_t), double phi) {
  Fixture f(setup, true, -1);
  f.e->registry[kEnvelope].handler = freeze_frequency;
  f.set_phases(phi, 0.0);
  return f;
}

TEST(Oscillator, SineStartsAtZeroOnThePatternStartFrame) {
  Fixture f(nullptr);
  const int start_n = 100;
  f.start_frame(10 * kFrames + start_n);
  f.set_phases(1.0, 2.0);
  f.run();
  const int16_t* b = f.buf();
  EXPECT_EQ(b[2 * start_n], 0);
  EXPECT_EQ(b[2 * start_n + 1], 0);
  // Before the start frame the old phase ran on: sin(1.0) is far from 0.
  EXPECT_NEAR(b[0], 32767.0 * std::sin(1.0), 1.0);
  // After it the sine rises from zero at 440 Hz.
  const double step = 2 * kPi * 440.0 / 44100.0;
  for (int k = 1; k < 20; ++k)
    EXPECT_NEAR(b[2 * (start_n + k)], 32767.0 * std::sin(k * step), 3.0) << k;
  EXPECT_NEAR(f.phi(), (kFrames - start_n) * step, 1e-4);
  EXPECT_EQ(f.psi(), 0.0);
}

TEST(Oscillator, PitchFollowsNoteAndFineTune) {
  // v = 57 is 440 Hz whether it comes from the note or from fine tune
  // (tenths of a semitone); 69 is 880 Hz.
  struct Case { float note; int8_t fine; double hz; } cases[] = {
      {57.0f, 0, 440.0}, {45.0f, 120, 440.0}, {69.0f, 0, 880.0}, {58.0f, -10, 440.0},
  };
  for (auto c : cases) {
    Fixture f(nullptr);
    f.r()[oscillator_rec::fine_tune] = uint8_t(c.fine);
    f.note(c.note);
    f.run();
    EXPECT_NEAR(f.phi(), kFrames * 2 * kPi * c.hz / 44100.0, 1e-3) << c.note << " " << int(c.fine);
  }
}

// The noise draws eight frames at a time; the reference draws one by one.
// Restarts at the first frame, inside a block of eight, in the last block's
// scalar tail, and none at all (the sequence continues from the seed).
TEST(Oscillator, NoiseRestartsTheSequenceAfterSrandZero) {
  for (int start_n : {-1, 0, 1, 200, 727, 728, 734}) {
    Fixture f([](StreamWriter& w, size_t o) { w.set<uint8_t>(o, oscillator_rec::waveform, 1); });
    f.start_frame(start_n < 0 ? 0 : 10 * kFrames + start_n);
    fx_srand(*f.e, 12345);
    f.run();
    Engine ref;
    fx_srand(ref, 12345);
    for (int n = 0; n < kFrames; ++n) {
      if (n == start_n) fx_srand(ref, 0);
      const double w = (double(fx_rand(ref) % 32767) - 16383.5) * 6.103701895199438e-05;
      const int16_t want = int16_t(trunc_i32(32767.0f * float(w)));
      ASSERT_EQ(f.buf()[2 * n], want) << "start " << start_n << " frame " << n;
      ASSERT_EQ(f.buf()[2 * n + 1], want);
    }
    // The generator is left where the last frame took it.
    EXPECT_EQ(f.e->rng_state, ref.rng_state) << start_n;
  }
}

// Every waveform restarts the generator at the pattern start, drawing or
// not: a noise oscillator later in the tick continues from there.
TEST(Oscillator, PatternStartRestartsTheGeneratorForEveryWaveform) {
  for (uint8_t waveform : {0, 2, 3, 4, 7}) {
    static uint8_t wf;
    wf = waveform;
    Fixture f([](StreamWriter& w, size_t o) { w.set<uint8_t>(o, oscillator_rec::waveform, wf); });
    f.start_frame(10 * kFrames + 300);
    fx_srand(*f.e, 12345);
    f.run();
    EXPECT_EQ(f.e->rng_state, 0u) << int(waveform);
    // Without a restart in the tick the generator is not touched.
    f.start_frame(0);
    fx_srand(*f.e, 12345);
    f.run();
    EXPECT_EQ(f.e->rng_state, 12345u) << int(waveform);
  }
}

TEST(Oscillator, MixModesCombineAndSaturate) {
  struct Case {
    uint8_t mode;
    double phi;         // pi/2 gives y = 32767, -pi/2 gives -32767
    uint8_t amplitude;  // 0 gives y = 0
    int16_t left, right;
    int16_t want_left, want_right;
  } cases[] = {
      {0, kPi / 2, 255, 1234, -999, 32767, 32767},
      {1, kPi / 2, 255, 20000, -20000, 32767, 12767},
      {1, -kPi / 2, 255, -20000, 100, -32767, -32667},
      {2, kPi / 2, 255, -20000, 30000, -32767, -2767},
      {3, kPi / 2, 255, 2, -2, 32767, -32767},
      {3, kPi / 2, 255, 0, 1, 0, 32767},
      {4, kPi / 2, 0, 5, -5, -32767, -32767},  // y = 0: +-inf
      {4, kPi / 2, 0, 0, 0, -32767, -32767},   // 0/0: NaN
      {4, kPi / 2, 255, 16384, -32767, 0, -1},
      // Mix modes outside the format replace, like mode 0.
      {5, -kPi / 2, 255, 1234, 1234, -32767, -32767},
      {255, kPi / 2, 255, 1234, 1234, 32767, 32767},
  };
  for (auto c : cases) {
    Fixture f = frozen(nullptr, c.phi);
    f.r()[oscillator_rec::mix_mode] = c.mode;
    f.r()[oscillator_rec::amplitude] = c.amplitude;
    for (int n = 0; n < kFrames; ++n) {
      f.buf()[2 * n] = c.left;
      f.buf()[2 * n + 1] = c.right;
    }
    f.run();
    for (int n : {0, 367, 734}) {
      EXPECT_EQ(f.buf()[2 * n], c.want_left) << "mode " << int(c.mode) << " left " << c.left;
      EXPECT_EQ(f.buf()[2 * n + 1], c.want_right) << "mode " << int(c.mode) << " right " << c.right;
    }
    // Nothing past the tick's 1470 samples is touched.
    EXPECT_EQ(f.buf()[2 * kFrames], 0);
  }
}

TEST(Oscillator, FullAmplitudeNeverReachesMinus32768) {
  // Amplitude 255 is exactly 1.0: the trough of the sine is -32767.
  {
    Fixture f = frozen(nullptr, -kPi / 2);
    f.run();
    EXPECT_EQ(f.buf()[0], -32767);
  }
  // A running full-scale sine over several ticks stays within +-32767.
  Fixture f(nullptr);
  int lo = 0, hi = 0;
  for (int t = 0; t < 4; ++t) {
    f.e->tick = 10 + t;
    f.run();
    for (int i = 0; i < 2 * kFrames; ++i) {
      lo = std::min<int>(lo, f.buf()[i]);
      hi = std::max<int>(hi, f.buf()[i]);
    }
  }
  EXPECT_GE(lo, -32767);
  EXPECT_LE(hi, 32767);
  EXPECT_LT(lo, -32700);
  EXPECT_GT(hi, 32700);
}

void double_amplitude(Engine& e) {
  freeze_frequency(e);
  Slot& s = e.slots[0];
  s.active = 1;
  s.read_op = 1;  // add: 1.0 + 1.0
  for (float& x : s.values) x = 255.0f;
}

TEST(Oscillator, OverdrivenAmplitudeClampsToPlusMinus32767) {
  for (double phi : {kPi / 2, -kPi / 2, -kPi / 4}) {
    Fixture f = frozen(nullptr, phi);
    f.e->registry[kEnvelope].handler = double_amplitude;
    f.run();
    const double want = std::max(-32767.0, std::min(32767.0, 2 * 32767.0 * std::sin(phi)));
    EXPECT_EQ(f.buf()[0], int16_t(want)) << phi;
    EXPECT_EQ(f.buf()[1], int16_t(want)) << phi;
  }
}

TEST(Oscillator, WaveformsAtAHeldPhase) {
  struct Case {
    const char* name;
    uint8_t waveform, shape, harmonic, damp_slope, damp_note;
    double phi;
    double want;  // sample value
  } cases[] = {
      // Shape 2 -> k = 0.75; a damping of 1/13 makes k = 0.5.
      {"arcsine", 2, 2, 0, 0, 0, 0.0, 32767 * 0.5 * std::asin(0.75) / 0.75},
      {"arcsine damped", 2, 2, 0, 255, 45, 0.0, 32767 * 0.5 * std::asin(0.5) / 0.5},
      {"arcsine harmonic", 2, 2, 255, 0, 0, 0.0,
       32767 * (0.5 - 255 / 255.0) * std::asin(0.75) / 0.75},
      {"saw rise", 3, 255, 0, 0, 0, kPi / 2, 32767 * 0.25},
      {"saw fall", 3, 255, 0, 0, 0, 3 * kPi / 2, -32767 * 0.25},
      {"saw soft", 3, 0, 0, 0, 0, kPi / 2, 0.0},
      {"silent 5", 5, 1, 0, 0, 0, 1.0, 0.0},
      {"silent 200", 200, 1, 0, 0, 0, 1.0, 0.0},
  };
  for (auto c : cases) {
    static const Case* cur;
    cur = &c;
    Fixture f = frozen(
        [](StreamWriter& w, size_t o) {
          w.set<uint8_t>(o, oscillator_rec::waveform, cur->waveform);
          w.set<uint8_t>(o, oscillator_rec::shape, cur->shape);
          w.set<uint8_t>(o, oscillator_rec::harmonic, cur->harmonic);
          w.set<uint8_t>(o, oscillator_rec::damping_slope, cur->damp_slope);
          w.set<uint8_t>(o, oscillator_rec::damping_note, cur->damp_note);
        },
        c.phi);
    f.run();
    EXPECT_NEAR(f.buf()[0], c.want, 2.0) << c.name;
    EXPECT_EQ(f.buf()[1], f.buf()[0]) << c.name;
  }
}

TEST(Oscillator, ArctangentSquareWithHarmonic) {
  // Shape 1, offset 0, harmonic depth 255, below the damping note (J = 1):
  // w = atan(sin x + cos x) + sin x * min(|0.125 / atan(sin x + cos x)|, 1).
  for (double x : {0.0, 0.5, 2.0, 3 * kPi / 4, 3.0, 4.5, -1.0}) {
    Fixture f = frozen(
        [](StreamWriter& w, size_t o) {
          w.set<uint8_t>(o, oscillator_rec::waveform, 4);
          w.set<uint8_t>(o, oscillator_rec::shape, 1);
          w.set<uint8_t>(o, oscillator_rec::harmonic, 255);
        },
        x);
    f.run();
    const double u = std::sin(x) + std::cos(x);
    const double at = std::atan(u);
    const double m = at == 0.0 ? 1.0 : std::min(std::fabs(0.125 / at), 1.0);
    const double w = at + std::sin(x) * m;
    EXPECT_NEAR(f.buf()[0], std::clamp(32767 * w, -32767.0, 32767.0), 3.0) << x;
  }
}

TEST(Oscillator, NothingHappensWithoutPatternOrLiveTrack) {
  struct Case { const char* name; bool pattern; uint8_t live; int32_t tick; int32_t track; } cases[] = {
      {"no pattern", false, 1, 10, 0},
      {"not live", true, 0, 10, 0},
      {"negative tick", true, 1, -1, 0},
      {"no track", true, 1, 10, -1},
  };
  for (auto c : cases) {
    Fixture f(nullptr, true);
    g_child_calls = 0;
    f.e->registry[kEnvelope].handler = freeze_frequency;
    f.set_phases(0.75, 0.5);
    f.start_frame(10 * kFrames);  // would reset the phases
    if (!c.pattern) f.e->current_pattern = kNoPattern;
    f.e->live[0] = c.live;
    f.e->tick = c.tick;
    f.e->current_track = c.track;
    for (int i = 0; i < 2 * kFrames; ++i) f.e->tick_buffers[0][i] = int16_t(i);
    f.e->slots[3].active = 1;
    std::vector<uint8_t> before(f.r(), f.r() + 38);
    f.run();
    EXPECT_EQ(0, std::memcmp(before.data(), f.r(), 38)) << c.name;
    for (int i = 0; i < 2 * kFrames; ++i) ASSERT_EQ(f.e->tick_buffers[0][i], int16_t(i)) << c.name;
    EXPECT_EQ(g_child_calls, 0) << c.name;
    EXPECT_EQ(f.e->slots[3].active, 1) << c.name;  // slot flags not cleared
    EXPECT_EQ(f.e->cursor, f.osc) << c.name;
  }
}

TEST(Oscillator, RunsChildrenAfterClearingSlotFlags) {
  Fixture f = frozen(nullptr, kPi / 2);
  g_child_calls = 0;
  f.e->slots[0].active = 1;  // stale: would multiply amplitude by slot value 0
  f.e->slots[0].read_op = 3;
  f.run();
  EXPECT_EQ(g_child_calls, 1);
  EXPECT_EQ(f.e->slots[kNoteSlot].active, 1);
  EXPECT_EQ(f.buf()[0], 32767);
  EXPECT_NE(f.e->cursor, f.osc);  // left on the child
}

TEST(Oscillator, PhasesAreStoredOnlyWhilePlayingOrPreRendering) {
  const double step = 2 * kPi * 440.0 / 44100.0;
  const double vib = 2 * kPi * 10.0 / 44100.0;  // rate 160 / 16 = 10 Hz
  struct Case { int32_t playing, prerender; bool reset; double phi, psi; } cases[] = {
      {1, 0, false, 0.5 + kFrames * step, 0.25 + kFrames * vib},
      {0, 1, false, 0.5 + kFrames * step, 0.25 + kFrames * vib},
      {1, 1, false, 0.5 + kFrames * step, 0.25 + kFrames * vib},
      {0, 0, false, 0.5, 0.25},
      {0, 0, true, 0.0, 0.0},  // the reset clears the stored phases at once
      {1, 0, true, (kFrames - 300) * step, (kFrames - 300) * vib},
  };
  for (auto c : cases) {
    Fixture f([](StreamWriter& w, size_t o) { w.set<uint8_t>(o, oscillator_rec::vibrato_rate, 160); });
    f.set_phases(0.5, 0.25);
    f.start_frame(c.reset ? 10 * kFrames + 300 : 0);
    f.e->playing = c.playing;
    f.e->prerender = c.prerender;
    f.run();
    EXPECT_NEAR(f.phi(), c.phi, 1e-4) << c.playing << c.prerender << c.reset;
    EXPECT_NEAR(f.psi(), c.psi, 1e-9) << c.playing << c.prerender << c.reset;
  }
}

TEST(Oscillator, MasterTrackWritesTheStartOfTheSongBuffer) {
  Fixture f = frozen(nullptr, kPi / 2);
  f.e->current_track = kMasterTrack;
  f.e->live[kMasterTrack] = 1;
  f.e->master = 1;
  f.e->tick = 30000;
  f.run();
  EXPECT_EQ(f.e->song.data[0], 32767);
  EXPECT_EQ(f.e->song.data[2 * kFrames - 1], 32767);
  EXPECT_EQ(f.e->song.data[2 * kFrames], 0);
  EXPECT_EQ(f.e->song.data[size_t(30000) * 2 * kFrames], 0);
}

// ---- The whole tick against the definition ---------------------------------
//
// The handler takes its fast paths (a steady tick with only the phase chains,
// passes of array forms, noise drawn eight at a time, the harmonic skipped
// without depth); the definition is the frame-by-frame computation with the
// library's own functions. The cases below steer the handler into each of
// those paths; both must agree bit for bit on every sample, on the stored
// phases and on the generator's state.

struct Case {
  const char* name;
  uint8_t waveform, shape, harmonic, vib_depth, vib_rate, damp_slope, damp_note;
  int8_t offset, fine;
  double phi, psi;
  int start_n;                 // frame of the pattern start in the tick, -1 none
  void (*slots)(Engine&);      // the child: fills slots for the tick
};

void set_slot(Engine& e, int slot, uint8_t op, float (*value)(int)) {
  Slot& s = e.slots[slot];
  s.active = 1;
  s.read_op = op;
  for (int n = 0; n < kFrames; ++n) s.values[n] = value(n);
}

// Slot fillers for the cases below.
void no_slots(Engine&) {}
void vibrato_depth_moving(Engine& e) {
  set_slot(e, 5, 1, [](int n) { return 30.0f + 0.05f * float(n); });
}
void glide(Engine& e) {  // note curve rising over the tick
  set_slot(e, kNoteSlot, 0, [](int n) { return 40.0f + float(n) * 0.01f; });
}
void note_change(Engine& e) {  // two notes, one step at frame 400
  set_slot(e, kNoteSlot, 0, [](int n) { return n < 400 ? 45.0f : 52.0f; });
}
void glide_shape_harmonic(Engine& e) {
  glide(e);
  set_slot(e, 2, 1, [](int n) { return 0.01f * float(n); });     // shape rising
  set_slot(e, 4, 0, [](int n) { return n < 300 ? 0.0f : 90.0f; }); // depth from 0
}
void square_moving(Engine& e) {
  glide(e);
  set_slot(e, 3, 1, [](int n) { return float(n % 200) - 100.0f; });  // offset
  set_slot(e, 5, 0, [](int) { return 12.0f; });                       // vibrato depth
  set_slot(e, 0, 3, [](int n) { return 200.0f + 0.1f * float(n); });  // amplitude
}
void frequency_sweep(Engine& e) {  // slot 7 adds Hz to B
  set_slot(e, 7, 1, [](int n) { return float(n) * 0.5f; });
  set_slot(e, 4, 0, [](int) { return 0.0f; });  // harmonic depth held at zero
}

void falling_frequency(Engine& e) {  // slot 7 passes a negative frequency
  set_slot(e, 7, 0, [](int) { return -300.0f; });
}
void shape_drop(Engine& e) {  // shape 255 for the first frames, then 1
  set_slot(e, 2, 0, [](int n) { return n < 100 ? 255.0f : 1.0f; });
}
void depth_dies(Engine& e) {  // harmonic depth for the first frames only
  set_slot(e, 4, 0, [](int n) { return n < 300 ? 90.0f : 0.0f; });
}
void vibrato_dies(Engine& e) {  // vibrato depth for the first frames only
  set_slot(e, 5, 0, [](int n) { return n < 300 ? 60.0f : 0.0f; });
}
void fine_tune_held(Engine& e) {  // slot 11 modulated, but to one value
  set_slot(e, 11, 0, [](int) { return 4.0f; });
}

Case g_case;
void case_child(Engine& e) { g_case.slots(e); }

TEST(Oscillator, FastPathsMatchTheDefinition) {
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"steady sine", 0, 1, 0, 0, 80, 0, 0, 0, 0, 0.3, 0.2, -1, no_slots},
      {"steady sine, restart", 0, 1, 0, 0, 80, 0, 0, 0, 0, 0.3, 0.2, 417, no_slots},
      {"steady sine, large phases", 0, 1, 0, 0, 80, 0, 0, 0, 0, 98765.4321, -4321.5, -1, no_slots},
      {"steady sine, falling through zero, restart", 0, 1, 0, 0, 80, 0, 0, 0, 0, 0.2, -0.1, 500,
       falling_frequency},
      {"steady saw, vibrato phase not finite", 3, 40, 10, 0, 80, 0, 0, 0, 0, 1.0, inf, -1, no_slots},
      {"saw, vibrato depth", 3, 40, 10, 20, 96, 3, 50, 0, 5, 2.0, 1.0, 123, vibrato_depth_moving},
      {"saw, vibrato depth, large phases", 3, 40, 10, 20, 96, 3, 50, 0, 5, 4.5e6, 12345.678, -1,
       vibrato_depth_moving},
      {"saw, glide, moving shape and harmonic", 3, 20, 0, 0, 0, 40, 44, 0, 0, 5.0, 0.0, -1,
       glide_shape_harmonic},
      {"saw, one note change, vibrato", 3, 60, 200, 30, 80, 0, 0, 0, -7, 0.5, 0.5, 600, note_change},
      {"saw, frequency sweep, no harmonic depth", 3, 255, 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, -1,
       frequency_sweep},
      {"square, glide, offset, vibrato", 4, 3, 128, 10, 100, 20, 40, -20, 3, 7.0, 0.1, 55,
       square_moving},
      {"noise, vibrato, restart", 1, 0, 0, 40, 64, 0, 0, 0, 0, 0.0, 0.0, 333, vibrato_depth_moving},
      {"noise, glide", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, -1, glide},
      {"arcsine, glide, harmonic", 2, 3, 150, 5, 50, 10, 30, 0, 0, 1.5, 0.0, 700, glide},
      // Shape parameters and damping that are steady, through the steady
      // path and through the general one (a vibrato depth).
      {"steady saw, no harmonic depth", 3, 7, 0, 0, 80, 0, 0, 0, 0, 2.5, 0.0, 300, no_slots},
      {"steady saw, damped, no harmonic depth", 3, 200, 0, 0, 80, 90, 30, 0, 0, 4.0e5, 0.0, -1,
       no_slots},
      {"steady saw, damped harmonic", 3, 5, 120, 0, 80, 90, 30, 0, 0, 0.7, 0.0, -1, no_slots},
      {"saw, steady vibrato, damped, no harmonic depth", 3, 30, 0, 25, 90, 60, 20, 0, 0, 1.0, 0.3,
       -1, no_slots},
      {"saw, steady vibrato, harmonic", 3, 30, 77, 25, 90, 0, 0, 0, 0, 1.0, 0.3, 222, no_slots},
      // x L overflows at this phase, up to the restart or while the shape is
      // large: the harmonic's cosine is NaN there, and so the samples, even
      // without depth.
      {"steady saw, harmonic argument overflows", 3, 255, 0, 0, 80, 0, 0, 0, 0, 1.0e37, 0.0, 100,
       no_slots},
      {"saw, moving shape, harmonic argument overflows", 3, 0, 0, 0, 80, 0, 0, 0, 0, 1.0e37, 0.0,
       -1, shape_drop},
      {"saw, harmonic depth dying out", 3, 9, 0, 0, 80, 0, 0, 0, 0, 0.4, 0.0, -1, depth_dies},
      {"sine, vibrato dying out", 0, 1, 0, 0, 120, 0, 0, 0, 0, 0.4, 0.3, -1, vibrato_dies},
      {"steady square, offset, damped harmonic", 4, 3, 128, 0, 80, 90, 30, -20, 0, 7.0, 0.1, -1,
       no_slots},
      {"square, steady vibrato, no harmonic depth", 4, 2, 0, 30, 80, 0, 0, 40, 0, 3.0, 0.1, 100,
       no_slots},
      {"steady arcsine, damped harmonic", 2, 3, 150, 0, 80, 90, 30, 0, 0, 1.5, 0.0, -1, no_slots},
      {"saw, fine tune slot held", 3, 40, 10, 20, 96, 3, 50, 0, 0, 2.0, 1.0, -1, fine_tune_held},
      // Waveforms that never read the frames' phases still run them on.
      {"steady noise, restart", 1, 0, 0, 0, 80, 0, 0, 0, 0, 123.25, 0.5, 400, no_slots},
      {"silent waveform, vibrato", 9, 3, 50, 30, 80, 0, 0, 0, 0, 0.25, 0.5, -1, no_slots},
  };
  for (const Case& c : cases) {
    g_case = c;
    auto rig = [&] {
      Fixture f(
          [](StreamWriter& w, size_t o) {
            w.set<uint8_t>(o, oscillator_rec::waveform, g_case.waveform);
            w.set<uint8_t>(o, oscillator_rec::shape, g_case.shape);
            w.set<uint8_t>(o, oscillator_rec::harmonic, g_case.harmonic);
            w.set<uint8_t>(o, oscillator_rec::vibrato_depth, g_case.vib_depth);
            w.set<uint8_t>(o, oscillator_rec::vibrato_rate, g_case.vib_rate);
            w.set<uint8_t>(o, oscillator_rec::damping_slope, g_case.damp_slope);
            w.set<uint8_t>(o, oscillator_rec::damping_note, g_case.damp_note);
            w.set<int8_t>(o, oscillator_rec::offset, g_case.offset);
            w.set<int8_t>(o, oscillator_rec::fine_tune, g_case.fine);
          },
          true, c.start_n < 0 ? 0 : 10 * kFrames + c.start_n);
      f.e->registry[kEnvelope].handler = case_child;
      f.set_phases(c.phi, c.psi);
      fx_srand(*f.e, 777);
      return f;
    };
    Fixture fast = rig(), plain = rig();
    plain.e->registry[kOscillator].handler = define_oscillator;
    fast.run();
    plain.run();
    EXPECT_TRUE(same_tick(*fast.e, *plain.e, fast.osc, fast.buf(), plain.buf())) << c.name;
  }
}

}  // namespace
