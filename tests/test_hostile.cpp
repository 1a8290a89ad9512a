// Parameters that only modulation can produce: every device, in a track and
// in the master chain, with all of its slots driven to infinities, NaNs,
// huge and negative values. The stream is valid; the walks must finish and
// keep every access inside the engine's tables (the sanitizer build of this
// test is what sees a stray access).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playback/render.h"
#include "engine/validate.h"
#include "format/writer.h"

namespace {

using namespace fx;

struct Hostile {
  const char* name;
  uint8_t read_op;
  int16_t offset;           // the modulation value (silent source, amount 0)
  int envelope_multiplies;  // envelopes that multiply the slot by 32767 again
};

const Hostile kHostile[] = {
    {"divide by zero (inf, and NaN for a zero base)", 4, 0, 0},
    {"add the largest value", 1, 32767, 0},
    {"subtract the largest value", 2, 32767, 0},
    {"multiply by the most negative value", 3, -32768, 0},
    {"pass a negative value", 0, -32768, 0},
    {"multiply up to about 1e22", 3, 32767, 3},
    {"divide by about 1e-22", 4, 32767, 3},
};

void drive_slots(StreamWriter& w, const Hostile& h) {
  for (uint8_t slot = 0; slot < 12; ++slot) {
    // Source: the last track's tick buffer, which is silent.
    w.modulation(0, 30, slot, h.read_op, 0, h.offset);
    for (int i = 0; i < h.envelope_multiplies; ++i) w.envelope(slot, 0, 32767, h.read_op, 3);
  }
}

size_t device(StreamWriter& w, uint8_t opcode) {
  size_t d = w.add(opcode);
  switch (opcode) {
    case kOscillator: w.set<uint8_t>(d, oscillator_rec::amplitude, 255); break;
    case kChorus:
      w.set<uint8_t>(d, chorus_rec::voices, 4);
      w.set<uint16_t>(d, chorus_rec::depth, 300);
      break;
    case kDelay:
      w.set<uint16_t>(d, delay_rec::time, 500);
      w.set<uint16_t>(d, delay_rec::sync_rows, 2);
      w.set<int8_t>(d, delay_rec::feedback, 50);
      w.set<uint16_t>(d, delay_rec::jitter, 100);
      w.set<uint16_t>(d, delay_rec::mod_depth, 100);
      break;
    case kFilter: w.set<int16_t>(d, filter_rec::frequency, 800); break;
    case kDistortion: w.set<uint8_t>(d, distortion_rec::level, 255); break;
    case kWaveshaper: w.set<uint8_t>(d, waveshaper_rec::gain, 255); break;
  }
  return d;
}

// One track per hostile drive, each with its own copy of the device, and the
// same again in the master chain.
std::vector<uint8_t> song(uint8_t opcode, bool zero_tempo) {
  StreamWriter w;
  w.start_marker();
  w.tempo(150);
  for (const Hostile& h : kHostile) {
    w.track("noise", 255, 0);
    w.pattern(0, 2, 32767, 4);
    w.row(50);
    w.row(255);
    // A tempo of 0 after the pattern makes the delay's synced rows infinite.
    if (zero_tempo) w.tempo(0);
    size_t osc = device(w, kOscillator);
    w.set<uint8_t>(osc, oscillator_rec::waveform, 1);
    device(w, opcode);
    drive_slots(w, h);
    if (zero_tempo) w.tempo(150);
  }
  w.mixer();
  if (opcode != kOscillator) {
    for (const Hostile& h : kHostile) {
      device(w, opcode);
      drive_slots(w, h);
    }
  }
  w.end_marker();
  return w.bytes();
}

TEST(Hostile, ModulatedParametersKeepEveryDeviceInItsTables) {
  const uint8_t devices[] = {kOscillator, kFilter, kDelay, kChorus, kDistortion, kWaveshaper};
  for (uint8_t opcode : devices) {
    for (bool zero_tempo : {false, true}) {
      if (zero_tempo && opcode != kDelay) continue;
      SCOPED_TRACE(std::string(find_kind(opcode)->name) + (zero_tempo ? ", tempo 0" : ""));
      const std::vector<uint8_t> bytes = song(opcode, zero_tempo);
      ValidationError err;
      ASSERT_TRUE(validate_stream(bytes, &err)) << err.message;
      std::string error;
      auto r = make_renderer(bytes, &error);
      ASSERT_TRUE(r) << error;
      ASSERT_TRUE(render_song(*r, 12, {}));
      // A late tick too: the master chain works on the song buffer there.
      ASSERT_TRUE(render_tick(*r, int32_t(kSongTicks) - 1));
    }
  }
}

}  // namespace
