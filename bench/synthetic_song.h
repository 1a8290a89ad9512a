// A generated song shaped like the shipped one: ten tracks with the same
// device chains, patterns with note, empty, release and legato rows, swing and
// gate cuts, note-relative and song-time envelopes (with sustain loops and a
// channel filter), and modulation records of every source type. It serves as
// the render regression guard and as a benchmark load until (and besides) the
// default song. Everything is deterministic: change it and the committed
// checksums change with it.
#pragma once

#include <cstdint>
#include <vector>

#include "format/writer.h"

namespace fx::bench {

namespace synth {

// Writes a complete song as a byte stream, strictly in order, through one StreamWriter. Small
// helpers each append a record and fill its fields; the song function strings them together track
// by track: the track record, its two patterns, an oscillator, then the device chain, with
// envelopes and modulation records placed right after the device they act on. All patterns draw
// from a single random sequence, so adding, removing or reordering draws or patterns changes the
// notes of everything that follows. Times are in frames, 44100 to the second.
constexpr int32_t kSecond = 44100;

// A fixed pseudo-random sequence for note choices.
struct Lcg {
  // The whole state, advanced modulo 2^32 by unsigned wrap-around.
  uint32_t s;
  uint32_t next() {
    s = s * 1664525u + 1013904223u;
    // Drops the low 8 bits, which repeat with short periods in such a generator; the lowest one
    // simply alternates. The result is below 2^24 and so fits an int.
    return s >> 8;
  }
  // n must be positive. From the seed 12345 the first state is 87628868, next() returns 342300 and
  // below(100) gives 0.
  int below(int n) { return int(next() % uint32_t(n)); }
};

// Filled by position in the calls below, so the order of the fields matters: in {150, 4, 6, 10,
// 200, 0, 0, 40, 60, 3} the 10 is offset, the 200 harmonic and the last 3 fine.
struct Osc {
  uint8_t amplitude, waveform, shape;
  int8_t offset;
  uint8_t harmonic, vib_depth, vib_rate, damp_slope, damp_note;
  int8_t fine;
};

inline size_t oscillator(StreamWriter& w, const Osc& o) {
  const size_t r = w.add(kOscillator);
  uint8_t* p = w.at(r);
  p[oscillator_rec::amplitude] = o.amplitude;
  p[oscillator_rec::waveform] = o.waveform;
  p[oscillator_rec::shape] = o.shape;
  // The record is written as raw bytes, so a signed value keeps its bit pattern: an offset of -20
  // is stored as 236.
  p[oscillator_rec::offset] = uint8_t(o.offset);
  p[oscillator_rec::harmonic] = o.harmonic;
  p[oscillator_rec::vibrato_depth] = o.vib_depth;
  p[oscillator_rec::vibrato_rate] = o.vib_rate;
  p[oscillator_rec::damping_slope] = o.damp_slope;
  p[oscillator_rec::damping_note] = o.damp_note;
  p[oscillator_rec::fine_tune] = uint8_t(o.fine);
  return r;
}

inline void delay(StreamWriter& w, uint16_t time, uint16_t sync, int8_t feedback, uint16_t jitter,
                  uint16_t depth, uint16_t rate, uint16_t stereo) {
  // The template argument of each set call fixes how many bytes are written, so it has to match
  // the width of that field in the record.
  const size_t r = w.add(kDelay);
  w.set<uint16_t>(r, delay_rec::time, time);
  w.set<uint16_t>(r, delay_rec::sync_rows, sync);
  w.set<int8_t>(r, delay_rec::feedback, feedback);
  w.set<uint16_t>(r, delay_rec::jitter, jitter);
  w.set<uint16_t>(r, delay_rec::mod_depth, depth);
  w.set<uint16_t>(r, delay_rec::mod_rate, rate);
  w.set<uint16_t>(r, delay_rec::stereo, stereo);
}

inline void distortion(StreamWriter& w, uint8_t drive, int16_t exponent) {
  const size_t r = w.add(kDistortion);
  w.set<uint8_t>(r, distortion_rec::drive, drive);
  w.set<int16_t>(r, distortion_rec::exponent, exponent);
  w.set<uint8_t>(r, distortion_rec::level, 255);
}

inline void waveshaper(StreamWriter& w, uint8_t mode, uint16_t pregain) {
  const size_t r = w.add(kWaveshaper);
  w.set<uint8_t>(r, waveshaper_rec::mode, mode);
  w.set<uint16_t>(r, waveshaper_rec::pregain, pregain);
  w.set<uint8_t>(r, waveshaper_rec::gain, 255);
}

inline void filter(StreamWriter& w, uint8_t mode, int16_t freq, int16_t gain, int16_t bandwidth,
                   int8_t drive, uint8_t curve, uint8_t dry) {
  const size_t r = w.add(kFilter);
  w.set<uint8_t>(r, filter_rec::mode, mode);
  w.set<int16_t>(r, filter_rec::frequency, freq);
  w.set<int16_t>(r, filter_rec::gain, gain);
  w.set<int16_t>(r, filter_rec::bandwidth, bandwidth);
  w.set<int8_t>(r, filter_rec::drive, drive);
  w.set<uint8_t>(r, filter_rec::curve, curve);
  w.set<uint8_t>(r, filter_rec::dry, dry);
}

inline void chorus(StreamWriter& w, uint8_t voices, uint16_t depth, int8_t gain) {
  const size_t r = w.add(kChorus);
  w.set<uint8_t>(r, chorus_rec::voices, voices);
  w.set<uint16_t>(r, chorus_rec::depth, depth);
  w.set<int8_t>(r, chorus_rec::gain, gain);
}

// Also filled by position. In {0, 3, 0, 1, 1, 1, 2, 0} the target is 0, read_op 3, note_relative
// and loop are on, the loop bounds are 1 and 2, and the channel is 0.
struct Env {
  uint8_t target, read_op, merge_op, note_relative, loop, loop_start, loop_end, channel;
};

// An envelope with its breakpoints: times[0], values[0] go into the record.
inline void envelope(StreamWriter& w, const Env& v, std::initializer_list<int32_t> times,
                     std::initializer_list<int16_t> values) {
  // Both lists need at least one entry and the same length, because they are read in step and only
  // times is tested for its end.
  auto t = times.begin();
  auto x = values.begin();
  const size_t r = w.envelope(v.target, *t++, *x++, v.read_op, v.merge_op);
  w.set<uint8_t>(r, envelope_rec::note_relative, v.note_relative);
  w.set<uint8_t>(r, envelope_rec::loop, v.loop);
  w.set<uint8_t>(r, envelope_rec::loop_start, v.loop_start);
  w.set<uint8_t>(r, envelope_rec::loop_end, v.loop_end);
  w.set<uint8_t>(r, envelope_rec::channel, v.channel);
  // The remaining breakpoints go straight after their envelope record, with nothing added in
  // between. Four times give one record and three points.
  for (; t != times.end(); ++t, ++x) w.point(*t, *x);
}

// A pattern with generated rows: notes around base, empty rows, an occasional
// release row or legato note, swing, gate cuts and two note channels.
inline void pattern(StreamWriter& w, Lcg& rng, int32_t start, int16_t rows, int16_t repeats,
                    int8_t swing, int base, int spread, int density, bool lead_empty) {
  w.pattern(start, rows, repeats, 4, swing);
  for (int j = 0; j < rows; ++j) {
    // One roll picks the kind of row. With density 45, rolls 0 to 5 make a release, 6 to 44 a note
    // and 45 to 99 an empty row, so density includes the releases. An empty or release row uses
    // one draw and a note row seven, so a change of density also shifts all later rows.
    const int roll = rng.below(100);
    if ((j == 0 && lead_empty) || roll >= density) {
      // Note 0 marks an empty row and 255 a release.
      w.row(0);
    } else if (roll < 6 && j > 0) {
      // Kept off row 0, where such a roll makes a note instead. The kick's first roll is 0, so its
      // first row is a note, and a legato one.
      w.row(255);
    } else {
      // The 1 keeps a generated note clear of 0, the empty row. Base 24 with spread 3 gives 25 to
      // 27.
      const uint8_t note = uint8_t(1 + base + rng.below(spread));
      // Reuses the roll rather than drawing again: with density 45, rolls 7, 14, 21, 28, 35 and 42
      // are legato.
      const uint8_t legato = roll % 7 == 0 ? 1 : 0;
      // Gives 0, 40, 80 or 120.
      const uint8_t gate = uint8_t(rng.below(4) * 40);
      // Even rows are on channel 0 and odd rows on channel 1, which gives the envelopes with a
      // channel set something to select.
      const uint8_t channel = uint8_t(j & 1);
      w.row(note, legato, gate, channel, uint8_t(rng.below(256)), uint8_t(rng.below(256)),
            uint8_t(rng.below(256)), uint8_t(rng.below(256)));
    }
  }
}

}  // namespace synth

inline std::vector<uint8_t> synthetic_song() {
  using namespace synth;
  StreamWriter w;
  Lcg rng{12345};
  w.header();
  w.start_marker();
  w.tempo(160);

  // Each track plays a first part from k seconds to about 12 + k s, pauses,
  // and plays a second part from 22 s to past 105 s.
  constexpr int32_t kSecond2 = 22 * kSecond;
  // At tempo 160 and four rows to the beat a row lasts 0.09375 s. The first part has 16 * 8 = 128
  // rows, 12 s, so even track 9 ends at 21 s, before the second part starts. That one has 32 * 28
  // = 896 rows, 84 s, and runs to 106 s.
  auto parts = [&](int k, int base, int spread, int density, int8_t swing) {
    // Tracks 1, 4 and 7 open this part with a forced empty row; in the second part it is tracks 2
    // and 6.
    pattern(w, rng, k * kSecond, 16, 8, swing, base, spread, density, k % 3 == 1);
    // The swing is negated, so a track with swing plays it in both directions.
    pattern(w, rng, kSecond2, 32, 28, int8_t(-swing), base, spread, density, k % 4 == 2);
  };
  const Env amp_note{0, 3, 0, 1, 1, 1, 2, 0};    // note-relative, sustain loop
  const Env pitch_drop{7, 1, 0, 1, 0, 0, 0, 0};  // frequency sweep in Hz, added

  // 0 kick
  w.track("kick", 255, 0);
  parts(0, 24, 3, 45, 0);
  oscillator(w, {255, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  // The sweep starts at 400 with the note and is down to 0 by frame 2000, about 45 ms.
  envelope(w, pitch_drop, {0, 300, 2000}, {400, 60, 0});
  envelope(w, amp_note, {0, 200, 900, 3000}, {255, 200, 180, 0});
  delay(w, 0, 0, -20, 0, 0, 0, 0);
  distortion(w, 12, 50);
  delay(w, 310, 0, 30, 3, 0, 0, 17);
  waveshaper(w, 2, 20);

  // 1 snare
  w.track("snare", 255, 0);
  parts(1, 40, 5, 30, -7);
  oscillator(w, {200, 1, 1, 0, 0, 0, 0, 0, 0, 0});
  envelope(w, {0, 0, 0, 1, 0, 0, 0, 0}, {0, 40, 4000}, {255, 140, 0});
  delay(w, 0, 3, 25, 40, 20, 900, 9);
  distortion(w, 14, -30);
  filter(w, 2, 2400, 0, 180, 8, 0, 20);
  envelope(w, {1, 1, 0, 1, 0, 0, 0, 0}, {0, 500, 3000}, {900, 0, -400});
  delay(w, 1032, 0, -30, 0, 0, 0, 0);
  distortion(w, 0, 0);
  waveshaper(w, 1, 63);
  waveshaper(w, 0, 0);

  // 2 hat
  w.track("hat", 136, 34);
  parts(2, 70, 6, 70, 12);
  oscillator(w, {160, 1, 1, 0, 0, 0, 0, 0, 0, 0});
  filter(w, 1, 7000, 0, 60, 0, 2, 0);
  // note_relative is 0 here, so the times count from the start of the song: 30 s is frame 1323000,
  // and 105 s is frame 4630500.
  envelope(w, {3, 0, 0, 0, 0, 0, 0, 0}, {0, 44100 * 30, 44100 * 105}, {40, 260, 90});
  waveshaper(w, 3, 147);
  w.modulation(1, 0, 1, 1, 120, 0);  // accent drives the pre-gain
  delay(w, 120, 0, 20, 11, 5, 3000, 31);
  delay(w, 700, 0, -10, 0, 40, 15221, 0);

  // 3 hat
  w.track("hat", 193, 37);
  parts(3, 72, 4, 55, 0);
  oscillator(w, {150, 4, 6, 10, 200, 0, 0, 40, 60, 3});
  envelope(w, {0, 3, 0, 1, 0, 0, 0, 1}, {0, 80, 1500}, {255, 80, 0});
  filter(w, 1, 5000, 0, 30, -40, 1, 10);
  waveshaper(w, 4, 66);
  delay(w, 400, 0, 15, 2, 0, 0, 50);
  w.modulation(0, 2, 0, 1, 90, 0);  // hat 2's output wobbles the time
  delay(w, 260, 3, 10, 0, 30, 400, 20);

  // 4 crash
  w.track("crash", 154, 0);
  parts(4, 60, 2, 12, 0);
  oscillator(w, {220, 1, 1, 0, 0, 0, 0, 0, 0, 0});
  envelope(w, {0, 3, 0, 1, 0, 0, 0, 0}, {0, 10, 30000}, {255, 220, 0});
  delay(w, 900, 0, 40, 20, 60, 200, 100);
  chorus(w, 5, 36, 84);
  chorus(w, 9, 5229, 106);
  filter(w, 3, 3000, 0, 100, 0, 4, 54);
  delay(w, 50, 0, 45, 0, 0, 0, 0);

  // 5 bass
  w.track("bass4", 113, 0);
  parts(5, 20, 12, 60, -7);
  oscillator(w, {255, 3, 3, 0, 120, 20, 40, 10, 40, -5});
  envelope(w, {2, 1, 0, 1, 1, 1, 2, 0}, {0, 300, 600, 2000}, {0, 6, 2, 0});
  filter(w, 2, 0, 0, 40, 16, 2, 0);
  w.modulation(2, 0, 1, 0, 30, 0);   // the note's period sets the frequency
  delay(w, 0, 3, 20, 0, 0, 0, 0);
  filter(w, 0, -588, 0, 208, 0, 2, 40);
  waveshaper(w, 1, 190);
  w.modulation(3, 0, 2, 3, -40, 0);
  distortion(w, 22, 52);
  envelope(w, {4, 1, 0, 0, 0, 0, 0, 0}, {0, 44100 * 60}, {0, 200});

  // 6 guitar
  w.track("guitar", 146, -50);
  parts(6, 45, 12, 50, 5);
  oscillator(w, {230, 2, 4, 0, 200, 60, 80, 20, 50, 0});
  envelope(w, {0, 3, 0, 1, 1, 1, 3, 0}, {0, 100, 2000, 6000, 9000}, {0, 255, 180, 200, 0});
  // A second envelope on the oscillator's target 0, with a merge_op of 2 where the one before has
  // 0. Odd rows carry channel 1, so about half of the rows can be affected.
  envelope(w, {0, 3, 2, 1, 0, 0, 0, 1}, {0, 4000}, {0, 60});  // channel 1 only
  filter(w, 0, 3200, 0, 0, 0, 0, 0);
  filter(w, 4, 800, 9, 300, 0, 0, 0);
  delay(w, 500, 0, 10, 0, 0, 0, 0);
  waveshaper(w, 0, 60);
  filter(w, 0, -1532, 0, 260, 0, 3, 50);
  envelope(w, {7, 1, 0, 0, 0, 0, 0, 0}, {0, 44100 * 40, 44100 * 90}, {0, -20, 0});
  chorus(w, 6, 400, 90);
  filter(w, 2, 0, 0, 20, 0, 1, 0);
  w.modulation(3, 0, 1, 0, 255, 0);
  delay(w, 800, 0, 30, 10, 50, 700, 200);
  w.modulation(1, 1, 6, 1, 60, 0);
  distortion(w, 22, 79);
  waveshaper(w, 2, 40);

  // 7 guitar
  w.track("guitar", 127, -9);
  parts(7, 50, 10, 50, 0);
  oscillator(w, {230, 3, 2, 0, 100, 30, 60, 30, 60, 2});
  envelope(w, {11, 1, 0, 0, 0, 0, 0, 0}, {0, 44100 * 10, 44100 * 20}, {0, 10, -10});
  envelope(w, {0, 3, 0, 1, 1, 1, 2, 0}, {0, 300, 1200, 4000}, {0, 255, 200, 0});
  filter(w, 1, 120, 0, 0, 0, 0, 0);
  filter(w, 0, 5000, 0, 50, 0, 2, 0);
  envelope(w, {1, 1, 0, 1, 0, 0, 0, 0}, {0, 2000, 8000}, {0, 3000, -1000});
  delay(w, 300, 0, 20, 0, 100, 300, 30);
  waveshaper(w, 3, 80);
  w.modulation(0, 6, 2, 1, 20, 0);
  filter(w, 0, -409, 0, 150, 0, 4, 30);
  chorus(w, 7, 700, 95);
  filter(w, 2, 0, 0, 30, 0, 0, 0);
  w.modulation(2, 0, 1, 0, -60, 5);
  delay(w, 150, 3, -15, 5, 0, 0, 60);

  // 8 guitar
  w.track("guitar", 121, 37);
  parts(8, 55, 10, 50, -3);
  oscillator(w, {230, 4, 3, -20, 150, 40, 50, 10, 55, -2});
  envelope(w, {3, 1, 0, 0, 0, 0, 0, 0}, {0, 44100 * 50}, {0, 60});
  envelope(w, {0, 3, 0, 1, 1, 2, 3, 0}, {0, 100, 400, 900, 5000}, {0, 255, 190, 230, 0});
  filter(w, 1, 200, 0, 0, 0, 0, 0);
  filter(w, 4, 2000, -6, 200, 4, 0, 0);
  envelope(w, {2, 1, 0, 0, 0, 0, 0, 0}, {0, 44100 * 30, 44100 * 80}, {0, 12, -12});
  delay(w, 600, 0, 20, 0, 0, 0, 300);
  waveshaper(w, 4, 30);
  filter(w, 0, -900, 0, 200, 0, 1, 20);
  chorus(w, 8, 1500, 100);
  filter(w, 0, 6000, 0, 20, 0, 0, 0);
  delay(w, 1000, 0, 50, 30, 80, 5000, 0);
  w.modulation(1, 3, 0, 1, 200, 0);
  distortion(w, 0, 100);
  envelope(w, {4, 1, 0, 0, 0, 0, 0, 0}, {0, 44100 * 100}, {0, 255});

  // 9 acid
  w.track("acid", 119, 0);
  parts(9, 30, 14, 75, 10);
  oscillator(w, {240, 3, 8, 0, 80, 10, 30, 25, 50, 0});
  envelope(w, {2, 1, 0, 1, 0, 0, 0, 0}, {0, 1500, 4000}, {8, 2, 0});
  envelope(w, {4, 1, 1, 0, 0, 0, 0, 0}, {0, 44100 * 50, 44100 * 100}, {0, 100, 0});
  delay(w, 450, 3, 35, 0, 20, 1000, 40);
  w.modulation(0, 5, 4, 1, 30, 0);

  // Comes after the last track; the devices added from here on belong to the master chain, not to
  // the acid track.
  w.mixer(0);
  // A master-chain device, so the song buffer slice path is covered too.
  filter(w, 0, 12000, 0, 0, 0, 0, 0);
  // This record and the next are added without setting any field, so they keep whatever add() puts
  // there.
  w.add(kKind14);
  w.add(kKind19);
  // The closing pair comes last, in this order; a walk over the records can stop at the end
  // marker, so later records would not be reached.
  w.end_marker();
  w.terminate();
  return w.bytes();
}

}  // namespace fx::bench
