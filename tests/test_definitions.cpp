// Every device's fast handler, and the envelope's, against its definition,
// bit for bit: random records and run-time state, random input frames and
// random slot drives (every slot the devices read: inactive, held, stepped,
// moving, with non-finite values, under every read operator), over ticks
// that carry the state from one to the next. The sample buffer, the whole
// record and the random generator must agree after every tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "differential.h"
#include "kinds/shape/shape.h"
#include "engine/engine.h"
#include "kinds/table.h"
#include "format/writer.h"

namespace {

using namespace fx;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- Random slot drives -----------------------------------------------------

enum class Drive { inactive, held, stepped, moving, non_finite };

// One slot's drive for one tick. It is drawn once and read by both engines, so they are sure to
// see the same values.
struct SlotPlan {
  bool active = false;
  uint8_t read_op = 0;
  float values[kFrames] = {};
};

// The slots the stand-in child sets this tick: slots 0..11 and the note
// curve, the same for both engines.
std::vector<SlotPlan> g_plan(kSlotCount);

// Stands in for the modulation handler, so it runs when a device runs its children. A slot without
// an active plan is left as it was, not cleared.
void drive_plan(Engine& e) {
  for (int s = 0; s < kSlotCount; ++s) {
    const SlotPlan& p = g_plan[s];
    if (!p.active) continue;
    e.slots[s].active = 1;
    e.slots[s].read_op = p.read_op;
    std::memcpy(e.slots[s].values, p.values, sizeof p.values);
  }
}

// Seeds are fixed, so a failing case comes back on the next run. Copying a Random copies its
// generator state, and the copy then yields the same draws as the original; the tests below use
// this to give two engines equal data.
struct Random {
  std::mt19937 gen;
  explicit Random(uint32_t seed) : gen(seed) {}
  // Gives 0 .. n-1; n must be positive, since it is the divisor.
  int below(int n) { return int(gen() % uint32_t(n)); }
  bool chance(int percent) { return below(100) < percent; }
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  // A parameter value on one of several scales, now and then not finite.
  float value(float typical) {
    // Cases 0 to 4 come up once in eight draws each, the default three times in eight. The 1e30
    // scale is itself finite, but the product of two such values overflows a float to infinity.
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
    // Negative zero is finite, but it belongs here as another special value: it compares equal to
    // 0 while its bits differ, which a bitwise comparison notices.
    const float v[] = {kNaN, kInf, -kInf, -0.0f};
    return v[below(4)];
  }
};

void plan_slot(Random& rnd, SlotPlan& p, float typical) {
  // The 5 is the number of enumerators in Drive and must change with them.
  const Drive d = Drive(rnd.below(5));
  p.active = d != Drive::inactive;
  p.read_op = uint8_t(rnd.below(5));
  // Drawn once before the loop; a held slot keeps this value for the whole tick.
  float v = rnd.value(typical);
  for (int n = 0; n < kFrames; ++n) {
    switch (d) {
      case Drive::inactive:
      case Drive::held: break;
      case Drive::stepped:
        // A 2 percent chance per frame gives about 15 steps in a tick of 735 frames, with flat
        // runs of varying length between them.
        if (rnd.chance(2)) v = rnd.value(typical);
        break;
      // A new slope is drawn for each frame, so this is a spread that widens with n and not a
      // straight line: at frame 100 the value lies within 50 of typical.
      case Drive::moving: v = typical + float(n) * rnd.uniform(-0.5f, 0.5f); break;
      case Drive::non_finite:
        // Writes the frame itself and skips the store below, which would overwrite it. Because v
        // is left alone, the frames between the odd values stay steady.
        p.values[n] = rnd.chance(10) ? rnd.non_finite() : v;
        continue;
    }
    p.values[n] = v;
  }
}

// The tick whole, or in parts at random frames, as a track works it when
// patterns take it over inside it: parts of one frame and of all but one.
std::vector<TickPart> random_parts(Random& rnd) {
  if (rnd.chance(50)) return {TickPart{}};
  std::vector<int> cuts;
  for (int k = 1 + rnd.below(3); k > 0; --k) {
    const int edge = rnd.below(4);
    cuts.push_back(edge == 0 ? 1 : edge == 1 ? kFrames - 1 : 1 + rnd.below(kFrames - 1));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<TickPart> parts;
  int begin = 0;
  for (int cut : cuts) {
    parts.push_back({begin, cut});
    begin = cut;
  }
  parts.push_back({begin, kFrames});
  return parts;
}

void set_part(Engine& e, TickPart p) {
  e.part_begin = p.begin;
  e.part_end = p.end;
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
// Half the draws are ordinary small phases; the rest are zero, very large, or infinite or NaN, the
// states a phase can be run into.
double random_phase(Random& rnd) {
  switch (rnd.below(6)) {
    case 0: return 0.0;
    case 1: return double(rnd.uniform(-1e7f, 1e7f));
    case 2: return rnd.chance(50) ? std::numeric_limits<double>::infinity() : std::nan("");
    default: return double(rnd.uniform(-10.0f, 10.0f));
  }
}

void random_oscillator(Random& rnd, uint8_t* r) {
  // Starts at byte 1 to keep the opcode, and stops before the phases, which are written as doubles
  // below. The other randomise functions keep the opcode the same way.
  random_bytes(rnd, r + 1, oscillator_rec::main_phase - 1);
  r[oscillator_rec::waveform] = uint8_t(rnd.chance(90) ? rnd.below(5) : rnd.below(256));
  // A random byte would be 255 or 0 only once in 256 draws. Setting these edge values on purpose
  // makes them, and their combinations, common.
  if (rnd.chance(50)) r[oscillator_rec::amplitude] = 255;
  if (rnd.chance(50)) r[oscillator_rec::vibrato_depth] = 0;
  if (rnd.chance(30)) r[oscillator_rec::harmonic] = 0;
  // Mostly 0 to 4; one draw in ten takes any byte, so values above that range are run too.
  r[oscillator_rec::mix_mode] = uint8_t(rnd.below(rnd.chance(90) ? 5 : 256));
  store<double>(r + oscillator_rec::main_phase, random_phase(rnd));
  store<double>(r + oscillator_rec::vibrato_phase, random_phase(rnd));
}

void random_filter(Random& rnd, uint8_t* r) {
  random_bytes(rnd, r + 1, filter_rec::spare44 + 4 - 1);
  r[filter_rec::mode] = uint8_t(rnd.chance(90) ? rnd.below(5) : rnd.below(256));
  r[filter_rec::curve] = uint8_t(rnd.below(8));
  r[filter_rec::bypass] = uint8_t(rnd.chance(5));
  // Half the records keep a frequency from the whole 16-bit range; the others get -1000 to 6999,
  // so moderate settings are tested as often as extreme ones.
  if (rnd.chance(50)) store<int16_t>(r + filter_rec::frequency, int16_t(rnd.below(8000) - 1000));
  if (rnd.chance(50)) store<int16_t>(r + filter_rec::bandwidth, int16_t(rnd.below(600) - 300));
  if (rnd.chance(50)) store<int16_t>(r + filter_rec::gain, int16_t(rnd.below(48) - 24));
  if (rnd.chance(50)) r[filter_rec::dry] = uint8_t(rnd.below(60));
  // The filter's history is written as floats on the scale of samples, because random bytes would
  // mostly give tiny or enormous numbers. One in ten is a special value.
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
  // Fills both delay lines in one pass, since the right line follows the left in the record. The
  // values are whole numbers from -32767 to 32767.
  for (uint32_t i = 0; i < 2 * delay_rec::line_frames; ++i)
    store<float>(r + delay_rec::line_left + 4 * i, float(rnd.below(65535) - 32767));
  // The write position has to be an index into the line, so it is kept within 0 .. line_frames-1
  // and not left to random bytes.
  store<int32_t>(r + delay_rec::write_pos, int32_t(rnd.below(int(delay_rec::line_frames))));
  store<double>(r + delay_rec::mod_counter, rnd.chance(20) ? 0.0 : double(rnd.below(100000)));
}

void random_chorus(Random& rnd, uint8_t* r) {
  // Runs through the end of the right history. Any two bytes make a valid 16-bit sample, so the
  // history needs no care of its own.
  random_bytes(rnd, r + 1, chorus_rec::history_right + 2 * kFrames - 1);
  r[chorus_rec::bypass] = uint8_t(rnd.chance(5));
  if (rnd.chance(70)) r[chorus_rec::voices] = uint8_t(1 + rnd.below(12));
}

void random_distortion(Random& rnd, uint8_t* r) {
  // The count equals the offset of bypass, so bytes 1 up to and including bypass are filled;
  // bypass is then set again so that it is on in only about 5 percent of the cases.
  random_bytes(rnd, r + 1, distortion_rec::bypass);
  r[distortion_rec::bypass] = uint8_t(rnd.chance(5));
  if (rnd.chance(50)) store<int16_t>(r + distortion_rec::exponent, int16_t(rnd.below(200) - 60));
  if (rnd.chance(50)) r[distortion_rec::level] = 255;
}

void random_waveshaper(Random& rnd, uint8_t* r) {
  random_bytes(rnd, r + 1, waveshaper_rec::bypass);
  // Modes 0 to 7, the same range the shaping curve test at the end goes through.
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
      // The constant is 2 pi / 44100, so f is in hertz. The peak of 32767 just fits a 16-bit
      // sample.
      default: l = r = int16_t(32767.0 * std::sin(f * n * 1.4247585730565955e-4)); break;
    }
    buf[2 * n] = l;
    buf[2 * n + 1] = r;
  }
}

// One engine with a pattern, the device under test and one child record. Two rigs built for the
// same opcode have the same stream layout, so offsets from one hold in the other.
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
    // Replaces the handler in this engine's own registry, so that the child record after the
    // device sets the planned slots.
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
  // The master chain has its own index in live; without this a device run there could fail its
  // live test and leave the buffer alone.
  e.live[e.current_track] = 1;
  e.tempo = tempo;
  // Both engines start the tick from the same generator state, so they end in the same one only if
  // they draw equally often.
  e.rng_state = rng;
  e.playing = playing;
  e.prerender = 0;
  // The pattern's timing is written into the record in the stream, and each engine has its own
  // copy, so this has to be done for both.
  store<int32_t>(e.stream.data + pattern + pattern_rec::start_frame, start);
  store<int8_t>(e.stream.data + pattern + pattern_rec::rows_per_beat, rows_per_beat);
  (void)rnd;
}

TEST(Definitions, EveryDeviceMatchesItsDefinitionOnRandomTicks) {
  constexpr int kCases = 200, kTicks = 3;
  for (const Device& dev : kDevices) {
    Rig fast(dev.opcode), plain(dev.opcode);
    plain.e->registry[dev.opcode].handler = dev.definition;
    int uses = 0;  // ticks that left the generator elsewhere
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
        const std::vector<TickPart> parts = random_parts(rnd);
        for (const TickPart& part : parts) {
          set_part(*fast.e, part);
          set_part(*plain.e, part);
          fast.e->cursor = fast.device;
          dev.fast(*fast.e);
          uses += fast.e->rng_state != rng;
          plain.e->cursor = plain.device;
          dev.definition(*plain.e);
        }
        const std::string where = std::string(dev.name) + " case " + std::to_string(c) +
                                  " tick " + std::to_string(t) + " in " +
                                  std::to_string(parts.size()) + " parts";
        ASSERT_TRUE(same_tick(*fast.e, *plain.e, fast.device, fast.frames(), plain.frames()))
            << where;
      }
    }
    // The track threads foresee the generator's state through the kinds the
    // table flags: the flag must be true.
    EXPECT_EQ(uses > 0, kind_has(dev.opcode, kDraws)) << dev.name << ": " << uses
                                                      << " ticks used the generator";
  }
}

// What the table of kinds promises for each kind, the code and the harness
// above provide: a definition for a kind flagged with one, the same handlers
// in the harness as in the registry, a harness case for every device (the
// generator check above runs on these cases), slot-driven parameters for
// devices alone. (The field tables of songs/FORMAT.md are held to the same
// table by test_descriptions.)
TEST(KindTable, EveryKindHasWhatItsFlagsPromise) {
  for (const KindInfo& k : kKinds) {
    SCOPED_TRACE(k.name);
    const KindCode* code = table_detail::code_of(k.opcode);
    EXPECT_EQ(k.has(kDefinition), code && code->definition);
    const Device* harness = nullptr;
    for (const Device& d : kDevices)
      if (d.opcode == k.opcode) harness = &d;
    EXPECT_EQ(k.has(kDevice), harness != nullptr) << "every device kind has a case in kDevices";
    EXPECT_EQ(k.has(kDevice), !k.params.empty()) << "the slot-driven parameters";
    if (!harness || !code) continue;
    EXPECT_EQ(harness->fast, code->fast);
    EXPECT_EQ(harness->definition, code->definition);
  }
}

// ---- The envelope, both ways --------------------------------------------------
//
// A device's envelopes (with their points, and now and then a modulation
// record between them) run as its children: the fast path defers their
// smoothing and merges and runs their chains side by side; the definition
// merges each at once, frame by frame. Random breakpoints (now and then out
// of order), loops, channel filters, note tables and pattern lengths (some
// wrapping inside the tick), smoothing states that are not finite, and
// targets shared by several envelopes. The slots and the records must agree.

// The parent: runs its children and nothing else.
void run_envelopes(Engine& e) { run_children(e); }
// A modulation record between envelopes: it ends a run of deferred ones.
void stand_in_modulation(Engine&) {}

// Builds one stream of envelopes under a filter record that serves only as their parent. All of
// the layout is drawn from the Random passed in, so two rigs built from equal generators have
// identical streams and differ only in the handlers that run them.
struct EnvelopeRig {
  std::unique_ptr<Engine> e = make_engine();
  size_t pattern = 0, parent = 0;
  std::vector<size_t> envelopes;

  EnvelopeRig(Random& rnd, bool definition) {
    StreamWriter w;
    pattern = w.pattern(0, 16, 1, 4);
    parent = w.add(kFilter);
    const int count = 1 + rnd.below(10);  // more than one batch of deferred jobs
    for (int k = 0; k < count; ++k) {
      if (rnd.chance(10)) w.add(kModulation);
      const int32_t t0 = rnd.below(3000) - 1000;
      // Nearly all targets are slots 0 to 3, so five or more such envelopes must share one, and
      // the order of their merges then matters.
      const size_t r = w.envelope(uint8_t(rnd.chance(95) ? rnd.below(4) : 32 + rnd.below(10)), t0,
                                  int16_t(rnd.below(2000) - 1000), uint8_t(rnd.below(7)),
                                  uint8_t(rnd.below(7)));
      envelopes.push_back(r);
      w.set<uint8_t>(r, envelope_rec::channel, uint8_t(rnd.chance(70) ? 0 : rnd.below(4)));
      w.set<uint8_t>(r, envelope_rec::note_relative, uint8_t(rnd.chance(60)));
      w.set<uint8_t>(r, envelope_rec::loop, uint8_t(rnd.chance(40)));
      // The loop points are drawn independently, so the end may lie before the start or beyond the
      // last point, as there are only 0 to 5 points.
      w.set<uint8_t>(r, envelope_rec::loop_start, uint8_t(rnd.below(4)));
      w.set<uint8_t>(r, envelope_rec::loop_end, uint8_t(rnd.below(7)));
      const float state = rnd.chance(5) ? rnd.non_finite() : rnd.uniform(-1000.0f, 1000.0f);
      w.set<float>(r, envelope_rec::smoothing, state);
      int32_t t = t0;
      for (int p = rnd.below(6); p > 0; --p) {
        // Usually the next point is 0 to 19999 frames on, so two may fall on the same frame. One
        // in ten is placed anywhere from -5000 to 34999, possibly before its predecessor.
        t = rnd.chance(90) ? t + rnd.below(20000) : rnd.below(40000) - 5000;
        w.point(t, int16_t(rnd.below(2000) - 1000));
      }
    }
    w.terminate();
    load_stream(*e, w.bytes(), nullptr);
    audio_startup(*e);
    if (definition) use_definitions(*e);
    e->registry[kFilter].handler = run_envelopes;
    e->registry[kModulation].handler = stand_in_modulation;
  }
};

TEST(Definitions, EnvelopesMatchTheirDefinitionOnRandomTicks) {
  constexpr int kCases = 400, kTicks = 3;
  Random rnd(1234);
  for (int c = 0; c < kCases; ++c) {
    Random layout = rnd;
    EnvelopeRig fast(layout, false);
    layout = rnd;
    EnvelopeRig plain(layout, true);
    rnd = layout;
    const int32_t first = rnd.below(4000);
    const int32_t start = first * kFrames + rnd.below(kTicks * kFrames) - kFrames;
    const double lengths[] = {0.0, 500.0, 44100.0, double(rnd.below(200000)), 16 * 5512.5};
    const double length = lengths[rnd.below(5)];
    const bool no_pattern = rnd.chance(5);
    for (int t = 0; t < kTicks; ++t) {
      // The note table: a few events, mostly in order, some retriggering,
      // some releasing; the channel array in runs.
      Slot notes{};
      notes.count = rnd.below(8);
      float at = 0.0f;
      for (int i = 0; i < notes.count; ++i) {
        at = rnd.chance(90) ? at + float(rnd.below(int(length / 4) + 1))
                            : float(rnd.below(int(length) + 1));
        notes.points[i] = {at, float(rnd.below(80)), uint8_t(rnd.chance(60)),
                           uint8_t(rnd.chance(30)), {}, 0};
      }
      float channels[kFrames];
      float ch = float(rnd.below(4));
      for (float& x : channels) x = rnd.chance(1) ? (ch = float(rnd.below(4))) : ch;
      float values[kParamSlots][kFrames];
      for (auto& v : values)
        for (float& x : v) x = rnd.chance(1) ? rnd.non_finite() : rnd.uniform(-10.0f, 10.0f);
      const std::vector<TickPart> parts = random_parts(rnd);
      for (EnvelopeRig* rig : {&fast, &plain}) {
        Engine& e = *rig->e;
        e.tick = first + t;
        e.current_track = 0;
        e.live[0] = 1;
        e.current_pattern = no_pattern ? kNoPattern : rig->pattern;
        e.current_length = length;
        store<int32_t>(e.stream.data + rig->pattern + pattern_rec::start_frame, start);
        e.slots[kNoteSlot].count = notes.count;
        std::copy(notes.points, notes.points + notes.count, e.slots[kNoteSlot].points);
        std::copy(channels, channels + kFrames, e.slots[kChannelSlot].values);
        for (int s = 0; s < kParamSlots; ++s)
          std::copy(values[s], values[s] + kFrames, e.slots[s].values);
        for (const TickPart& part : parts) {
          set_part(e, part);
          e.cursor = rig->parent;
          e.registry[kFilter].handler(e);
        }
      }
      const std::string where = "case " + std::to_string(c) + " tick " + std::to_string(t) +
                                " in " + std::to_string(parts.size()) + " parts";
      const long d = stream_difference(fast.e->stream.data, plain.e->stream.data,
                                       fast.e->stream_length);
      ASSERT_EQ(d, -1) << where << ": stream byte";
      for (int s = 0; s < kParamSlots; ++s) {
        const Slot &a = fast.e->slots[s], &b = plain.e->slots[s];
        for (int n = 0; n < kFrames; ++n)
          ASSERT_TRUE(same_or_both_nan(a.values[n], b.values[n]))
              << where << ": slot " << s << " frame " << n << ": fast path " << a.values[n]
              << ", definition " << b.values[n];
        ASSERT_EQ(a.active, b.active) << where << ": slot " << s;
        ASSERT_EQ(a.read_op, b.read_op) << where << ": slot " << s;
        ASSERT_EQ(a.merge_op, b.merge_op) << where << ": slot " << s;
      }
    }
  }
}

// ---- The mixer, both ways ------------------------------------------------------
//
// Random tracks (volume, pan, live or not, an end frame before, inside or
// after the tick, or NaN, frames that a tick worked in parts cuts) with
// random samples, mixed under a random master gain: the song's tick, the
// peaks and the state the master chain starts from must agree.

TEST(Definitions, MixerMatchesItsDefinitionOnRandomTicks) {
  StreamWriter w;
  const size_t mixer = w.mixer(0);
  w.terminate();
  std::unique_ptr<Engine> engines[2] = {make_engine(), make_engine()};
  for (auto& e : engines) {
    load_stream(*e, w.bytes(), nullptr);
    audio_startup(*e);
  }
  engines[1]->registry[kMixer].handler = define_mixer;
  Random rnd(99);
  for (int c = 0; c < 300; ++c) {
    const int32_t tick = rnd.chance(5) ? -1 - rnd.below(10) : rnd.below(kSongTicks);
    const int32_t track = rnd.below(kTrackBuffers + 3) - 1;
    const int8_t gain = int8_t(rnd.below(256) - 128);
    const double now = double(tick) * kFrames;
    for (auto& e : engines) {
      Random same = rnd;
      e->tick = tick;
      e->current_track = track;
      e->master = 0;
      store<int8_t>(e->stream.data + mixer + mixer_rec::master_gain, gain);
      for (int k = 0; k < kTrackBuffers; ++k) {
        e->track_volume[k] = uint8_t(same.below(256));
        e->track_pan[k] = int8_t(same.below(256) - 128);
        e->live[k] = uint8_t(same.chance(80));
        const double ends[] = {now + kFrames + same.below(1000), now - 1 - same.below(1000),
                               now + same.below(kFrames) + 0.5 * same.below(2), std::nan("")};
        e->track_end[k] = ends[same.below(4)];
        // Runs of frames of parts whose pattern ended before the next part.
        e->parted[k] = uint8_t(same.chance(30));
        std::fill(std::begin(e->part_cut[k]), std::end(e->part_cut[k]), 0);
        for (int run = e->parted[k] ? same.below(3) : 0; run > 0; --run) {
          const int from = same.below(kFrames), to = from + same.below(kFrames - from + 1);
          for (int i = from; i < to; ++i) e->part_cut[k][i >> 6] |= uint64_t(1) << (i & 63);
        }
        const int kind = same.below(4);
        for (int i = 0; i < 2 * kFrames; ++i)
          e->tick_buffers[k][i] = kind == 0   ? 0
                                  : kind == 1 ? int16_t(-32768)
                                              : int16_t(same.below(65536) - 32768);
      }
      if (e == engines[1]) rnd = same;
      e->cursor = mixer;
      e->registry[kMixer].handler(*e);
    }
    const Engine &fast = *engines[0], &plain = *engines[1];
    const std::string where = "case " + std::to_string(c);
    if (tick >= 0) {
      ASSERT_EQ(0, std::memcmp(fast.song.data + size_t(tick) * 2 * kFrames,
                               plain.song.data + size_t(tick) * 2 * kFrames, kTickBytes))
          << where;
    }
    ASSERT_EQ(0, std::memcmp(fast.peak_left, plain.peak_left, sizeof fast.peak_left)) << where;
    ASSERT_EQ(0, std::memcmp(fast.peak_right, plain.peak_right, sizeof fast.peak_right)) << where;
    ASSERT_EQ(fast.track_count, plain.track_count) << where;
    ASSERT_EQ(fast.current_track, plain.current_track) << where;
    ASSERT_EQ(fast.master, plain.master) << where;
  }
}

// ---- The modulation record, both ways -------------------------------------------
//
// Every source type (and some outside the format) with random indices,
// amounts and offsets, over note values held in runs, gliding, or not
// finite: the target slot must agree.

TEST(Definitions, ModulationMatchesItsDefinitionOnRandomTicks) {
  StreamWriter w;
  const size_t mod = w.modulation(0, 0, 0, 0, 0, 0);
  w.terminate();
  std::unique_ptr<Engine> engines[2] = {make_engine(), make_engine()};
  for (auto& e : engines) {
    load_stream(*e, w.bytes(), nullptr);
    audio_startup(*e);
  }
  engines[1]->registry[kModulation].handler = define_modulation;
  Random rnd(31);
  for (int c = 0; c < 400; ++c) {
    Random same = rnd;
    for (auto& e : engines) {
      same = rnd;
      uint8_t* r = e->stream.data + mod;
      r[modulation_rec::source_type] = uint8_t(same.below(6));
      r[modulation_rec::source_index] = uint8_t(same.chance(90) ? same.below(6) : same.below(256));
      r[modulation_rec::target] = uint8_t(same.chance(95) ? same.below(kParamSlots) : 40);
      r[modulation_rec::read_op] = uint8_t(same.below(7));
      store<int16_t>(r + modulation_rec::amount, int16_t(same.below(65536) - 32768));
      store<int16_t>(r + modulation_rec::offset, int16_t(same.below(65536) - 32768));
      float v = float(same.below(120));
      const bool glide = same.chance(20);
      for (int n = 0; n < kFrames; ++n) {
        if (same.chance(1)) v = same.chance(20) ? same.non_finite() : float(same.below(120));
        e->slots[kNoteSlot].values[n] = glide ? v + 0.01f * float(n) : v;
        for (int p = 0; p < 5; ++p)  // the note parameters and the channel
          e->slots[kNoteParamSlot + p].values[n] = same.value(100.0f);
      }
      for (int k = 0; k < kTrackBuffers; ++k)
        for (int i = 0; i < 2 * kFrames; ++i)
          e->tick_buffers[k][i] = int16_t(same.below(65536) - 32768);
      for (int s = 0; s < kParamSlots; ++s) {
        e->slots[s].active = 0;
        std::fill(e->slots[s].values, e->slots[s].values + kFrames, 7.0f);
      }
      for (const TickPart& part : random_parts(same)) {
        set_part(*e, part);
        e->cursor = mod;
        e->registry[kModulation].handler(*e);
      }
    }
    rnd = same;
    for (int s = 0; s < kParamSlots; ++s) {
      const Slot &a = engines[0]->slots[s], &b = engines[1]->slots[s];
      ASSERT_EQ(0, std::memcmp(a.values, b.values, sizeof a.values)) << "case " << c << " slot " << s;
      ASSERT_EQ(a.active, b.active) << "case " << c;
      ASSERT_EQ(a.read_op, b.read_op) << "case " << c;
    }
  }
}

TEST(Definitions, ShapingCurvesMatchTheirDefinition) {
  Random rnd(5);
  // Covers both zeros, full scale and just beyond it, whole multiples of 32767 (-98301 is -3
  // times, 131068 is 4 times), and infinities and NaN.
  std::vector<float> xs = {0.0f, -0.0f, 1.0f, 32767.0f, -32767.0f, 32768.0f, 40000.0f,
                           -98301.0f, 131068.0f, 1e9f, -1e30f, kInf, -kInf, kNaN, 1e-30f};
  for (int i = 0; i < 20000; ++i)
    xs.push_back(rnd.chance(50) ? rnd.uniform(-70000.0f, 70000.0f) : rnd.uniform(-1e6f, 1e6f));
  for (uint32_t mode = 0; mode <= 7; ++mode)
    for (float x : xs) {
      const float fast = shape_sample(mode, x), plain = define_shape(mode, x);
      // Compared as bits, because with == a NaN would not equal itself and 0 would equal -0.
      ASSERT_EQ(std::bit_cast<uint32_t>(fast), std::bit_cast<uint32_t>(plain))
          << "mode " << mode << " x " << x;
    }
}

}  // namespace
