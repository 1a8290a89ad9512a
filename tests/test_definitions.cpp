// Every device's fast handler against its definition, bit for bit: random
// records and run-time state, random input frames and random slot drives
// (every slot the devices read: inactive, held, stepped, moving, with
// non-finite values, under every read operator), over ticks that carry the
// state from one to the next. The sample buffer, the whole record and the
// random generator must agree after every tick.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "differential.h"
#include "devices/shape.h"
#include "stream/engine.h"
#include "stream/writer.h"

namespace {

using namespace fx;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- Random slot drives -----------------------------------------------------

enum class Drive { inactive, held, stepped, moving, non_finite };

struct SlotPlan {
  bool active = false;
  uint8_t read_op = 0;
  float values[kFrames] = {};
};

// The slots the stand-in child sets this tick: slots 0..11 and the note
// curve, the same for both engines.
std::vector<SlotPlan> g_plan(kSlotCount);

void drive_plan(Engine& e) {
  for (int s = 0; s < kSlotCount; ++s) {
    const SlotPlan& p = g_plan[s];
    if (!p.active) continue;
    e.slots[s].active = 1;
    e.slots[s].read_op = p.read_op;
    std::memcpy(e.slots[s].values, p.values, sizeof p.values);
  }
}

struct Random {
  std::mt19937 gen;
  explicit Random(uint32_t seed) : gen(seed) {}
  int below(int n) { return int(gen() % uint32_t(n)); }
  bool chance(int percent) { return below(100) < percent; }
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  // A parameter value on one of several scales, now and then not finite.
  float value(float typical) {
    switch (below(8)) {
      case 0: return 0.0f;
      case 1: return float(below(256));
      case 2: return uniform(-2.0f, 2.0f);
      case 3: return uniform(-1000.0f, 1000.0f);
      case 4: return float(below(3) - 1) * 1e30f;
      default: return typical * uniform(0.5f, 1.5f);
    }
  }
  float non_finite() {
    const float v[] = {kNaN, kInf, -kInf, -0.0f};
    return v[below(4)];
  }
};

void plan_slot(Random& rnd, SlotPlan& p, float typical) {
  const Drive d = Drive(rnd.below(5));
  p.active = d != Drive::inactive;
  p.read_op = uint8_t(rnd.below(5));
  float v = rnd.value(typical);
  for (int n = 0; n < kFrames; ++n) {
    switch (d) {
      case Drive::inactive:
      case Drive::held: break;
      case Drive::stepped:
        if (rnd.chance(2)) v = rnd.value(typical);
        break;
      case Drive::moving: v = typical + float(n) * rnd.uniform(-0.5f, 0.5f); break;
      case Drive::non_finite:
        p.values[n] = rnd.chance(10) ? rnd.non_finite() : v;
        continue;
    }
    p.values[n] = v;
  }
}

// ---- One device, both ways ---------------------------------------------------

struct Device {
  const char* name;
  uint8_t opcode;
  Handler fast;
  Handler definition;
  float typical;  // a usual slot value for this device's parameters
  // Fills the record's fields and state with random values.
  void (*randomise)(Random&, uint8_t* rec);
};

void random_bytes(Random& rnd, uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(rnd.below(256));
}
double random_phase(Random& rnd) {
  switch (rnd.below(6)) {
    case 0: return 0.0;
    case 1: return double(rnd.uniform(-1e7f, 1e7f));
    case 2: return rnd.chance(50) ? std::numeric_limits<double>::infinity() : std::nan("");
    default: return double(rnd.uniform(-10.0f, 10.0f));
  }
}

void random_oscillator(Random& rnd, uint8_t* r) {
  random_bytes(rnd, r + 1, oscillator_rec::main_phase - 1);
  r[oscillator_rec::waveform] = uint8_t(rnd.chance(90) ? rnd.below(5) : rnd.below(256));
  if (rnd.chance(50)) r[oscillator_rec::amplitude] = 255;
  if (rnd.chance(50)) r[oscillator_rec::vibrato_depth] = 0;
  if (rnd.chance(30)) r[oscillator_rec::harmonic] = 0;
  r[oscillator_rec::mix_mode] = uint8_t(rnd.below(rnd.chance(90) ? 5 : 256));
  store<double>(r + oscillator_rec::main_phase, random_phase(rnd));
  store<double>(r + oscillator_rec::vibrato_phase, random_phase(rnd));
}

void random_filter(Random& rnd, uint8_t* r) {
  random_bytes(rnd, r + 1, filter_rec::spare44 + 4 - 1);
  r[filter_rec::mode] = uint8_t(rnd.chance(90) ? rnd.below(5) : rnd.below(256));
  r[filter_rec::curve] = uint8_t(rnd.below(8));
  r[filter_rec::bypass] = uint8_t(rnd.chance(5));
  if (rnd.chance(50)) store<int16_t>(r + filter_rec::frequency, int16_t(rnd.below(8000) - 1000));
  if (rnd.chance(50)) store<int16_t>(r + filter_rec::bandwidth, int16_t(rnd.below(600) - 300));
  if (rnd.chance(50)) store<int16_t>(r + filter_rec::gain, int16_t(rnd.below(48) - 24));
  if (rnd.chance(50)) r[filter_rec::dry] = uint8_t(rnd.below(60));
  for (uint32_t o : {filter_rec::left_x1, filter_rec::left_x2, filter_rec::right_x1,
                     filter_rec::right_x2})
    store<float>(r + o, rnd.chance(10) ? rnd.non_finite() : rnd.uniform(-40000.0f, 40000.0f));
}

void random_delay(Random& rnd, uint8_t* r) {
  random_bytes(rnd, r + 1, delay_rec::line_left - 1);
  r[delay_rec::bypass] = uint8_t(rnd.chance(5));
  if (rnd.chance(50)) store<uint16_t>(r + delay_rec::time, uint16_t(rnd.below(2000)));
  if (rnd.chance(60)) store<uint16_t>(r + delay_rec::sync_rows, uint16_t(rnd.below(4)));
  if (rnd.chance(50)) store<uint16_t>(r + delay_rec::jitter, 0);
  if (rnd.chance(50)) store<uint16_t>(r + delay_rec::mod_depth, 0);
  if (rnd.chance(50)) store<uint16_t>(r + delay_rec::stereo, uint16_t(rnd.below(200)));
  for (uint32_t i = 0; i < 2 * delay_rec::line_frames; ++i)
    store<float>(r + delay_rec::line_left + 4 * i, float(rnd.below(65535) - 32767));
  store<int32_t>(r + delay_rec::write_pos, int32_t(rnd.below(int(delay_rec::line_frames))));
  store<double>(r + delay_rec::mod_counter, rnd.chance(20) ? 0.0 : double(rnd.below(100000)));
}

void random_chorus(Random& rnd, uint8_t* r) {
  random_bytes(rnd, r + 1, chorus_rec::history_right + 2 * kFrames - 1);
  r[chorus_rec::bypass] = uint8_t(rnd.chance(5));
  if (rnd.chance(70)) r[chorus_rec::voices] = uint8_t(1 + rnd.below(12));
}

void random_distortion(Random& rnd, uint8_t* r) {
  random_bytes(rnd, r + 1, distortion_rec::bypass);
  r[distortion_rec::bypass] = uint8_t(rnd.chance(5));
  if (rnd.chance(50)) store<int16_t>(r + distortion_rec::exponent, int16_t(rnd.below(200) - 60));
  if (rnd.chance(50)) r[distortion_rec::level] = 255;
}

void random_waveshaper(Random& rnd, uint8_t* r) {
  random_bytes(rnd, r + 1, waveshaper_rec::bypass);
  r[waveshaper_rec::mode] = uint8_t(rnd.below(8));
  r[waveshaper_rec::bypass] = uint8_t(rnd.chance(5));
  if (rnd.chance(60)) store<uint16_t>(r + waveshaper_rec::pregain, uint16_t(rnd.below(200)));
}

const Device kDevices[] = {
    {"oscillator", kOscillator, handle_oscillator, define_oscillator, 60.0f, random_oscillator},
    {"filter", kFilter, handle_filter, define_filter, 800.0f, random_filter},
    {"delay", kDelay, handle_delay, define_delay, 300.0f, random_delay},
    {"chorus", kChorus, handle_chorus, define_chorus, 6.0f, random_chorus},
    {"distortion", kDistortion, handle_distortion, define_distortion, 40.0f, random_distortion},
    {"waveshaper", kWaveshaper, handle_waveshaper, define_waveshaper, 40.0f, random_waveshaper},
};

// Input frames: silence, a held value, mono or stereo noise, a loud sine.
void random_input(Random& rnd, int16_t* buf) {
  const int kind = rnd.below(5);
  const double f = rnd.uniform(20.0f, 5000.0f);
  for (int n = 0; n < kFrames; ++n) {
    int16_t l = 0, r = 0;
    switch (kind) {
      case 0: break;
      case 1: l = r = 1234; break;
      case 2: l = r = int16_t(rnd.below(65536) - 32768); break;
      case 3:
        l = int16_t(rnd.below(65536) - 32768);
        r = int16_t(rnd.below(65536) - 32768);
        break;
      default: l = r = int16_t(32767.0 * std::sin(f * n * 1.4247585730565955e-4)); break;
    }
    buf[2 * n] = l;
    buf[2 * n + 1] = r;
  }
}

struct Rig {
  std::unique_ptr<Engine> e = make_engine();
  size_t pattern = 0, device = 0;

  explicit Rig(uint8_t opcode) {
    StreamWriter w;
    pattern = w.pattern(0, 16, 1, 4);
    device = w.add(opcode);
    w.add(kModulation);  // the stand-in child
    w.terminate();
    load_stream(*e, w.bytes(), nullptr);
    audio_startup(*e);
    e->registry[kModulation].handler = drive_plan;
    e->current_track = 0;
    e->live[0] = 1;
    e->current_pattern = pattern;
  }
  uint8_t* r() { return e->stream.data + device; }
  int16_t* frames() { return current_frames(*e); }
};

// The context of one tick, the same for both engines.
void set_context(Random& rnd, Engine& e, size_t pattern, int32_t tick, bool master,
                 int32_t start, int8_t rows_per_beat, int16_t tempo, uint32_t rng, bool playing) {
  e.tick = tick;
  e.master = master;
  e.current_track = master ? kMasterTrack : 0;
  e.live[e.current_track] = 1;
  e.tempo = tempo;
  e.rng_state = rng;
  e.playing = playing;
  e.prerender = 0;
  store<int32_t>(e.stream.data + pattern + pattern_rec::start_frame, start);
  store<int8_t>(e.stream.data + pattern + pattern_rec::rows_per_beat, rows_per_beat);
  (void)rnd;
}

TEST(Definitions, EveryDeviceMatchesItsDefinitionOnRandomTicks) {
  constexpr int kCases = 200, kTicks = 3;
  for (const Device& dev : kDevices) {
    Rig fast(dev.opcode), plain(dev.opcode);
    plain.e->registry[dev.opcode].handler = dev.definition;
    const uint32_t length = kind_record_length(dev.opcode);
    Random rnd(dev.opcode * 7919u);
    for (int c = 0; c < kCases; ++c) {
      dev.randomise(rnd, fast.r());
      std::memcpy(plain.r(), fast.r(), length);
      const bool master = dev.opcode != kOscillator && rnd.chance(10);
      const int32_t first = rnd.below(2000);
      const int8_t rows_per_beat = int8_t(rnd.chance(95) ? 1 + rnd.below(8) : 0);
      const int16_t tempo = int16_t(rnd.chance(95) ? 60 + rnd.below(140) : 0);
      // The pattern starts before, within or after the ticks run.
      const int32_t start = first * kFrames + rnd.below(kTicks * kFrames) - kFrames;
      const bool playing = rnd.chance(70);
      for (int t = 0; t < kTicks; ++t) {
        for (int s = 0; s < kSlotCount; ++s) g_plan[s].active = false;
        for (int s = 0; s <= 11; ++s) plan_slot(rnd, g_plan[s], dev.typical);
        if (rnd.chance(80)) {
          plan_slot(rnd, g_plan[kNoteSlot], 50.0f);
          g_plan[kNoteSlot].read_op = 0;
        }
        const uint32_t rng = uint32_t(rnd.gen());
        for (Rig* rig : {&fast, &plain}) {
          set_context(rnd, *rig->e, rig->pattern, first + t, master, start, rows_per_beat, tempo,
                      rng, playing);
          rig->e->slots[kNoteSlot].active = 0;
        }
        random_input(rnd, fast.frames());
        std::memcpy(plain.frames(), fast.frames(), kTickBytes);
        fast.e->cursor = fast.device;
        dev.fast(*fast.e);
        plain.e->cursor = plain.device;
        dev.definition(*plain.e);
        const std::string where = std::string(dev.name) + " case " + std::to_string(c) +
                                  " tick " + std::to_string(t);
        ASSERT_TRUE(same_tick(*fast.e, *plain.e, fast.device, fast.frames(), plain.frames()))
            << where;
      }
    }
  }
}

TEST(Definitions, ShapingCurvesMatchTheirDefinition) {
  Random rnd(5);
  std::vector<float> xs = {0.0f, -0.0f, 1.0f, 32767.0f, -32767.0f, 32768.0f, 40000.0f,
                           -98301.0f, 131068.0f, 1e9f, -1e30f, kInf, -kInf, kNaN, 1e-30f};
  for (int i = 0; i < 20000; ++i)
    xs.push_back(rnd.chance(50) ? rnd.uniform(-70000.0f, 70000.0f) : rnd.uniform(-1e6f, 1e6f));
  for (uint32_t mode = 0; mode <= 7; ++mode)
    for (float x : xs) {
      const float fast = shape_sample(mode, x), plain = define_shape(mode, x);
      ASSERT_EQ(std::bit_cast<uint32_t>(fast), std::bit_cast<uint32_t>(plain))
          << "mode " << mode << " x " << x;
    }
}

}  // namespace
