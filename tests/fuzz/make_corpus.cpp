// Writes the seed corpora of the fuzz targets: small songs built with
// StreamWriter that reach every handler, and the default song. For
// fuzz_stream the seeds are raw streams (the default song without its delay
// records, which are 352 KB each of mostly zero state); for fuzz_records they
// are the compact form that target expands (every record, delays included).
//
// For fuzz_song the seeds are the fixtures decompiled to .song text and the
// songs of songs/ (given as further arguments). fuzz_threads builds its songs
// from any bytes: its seeds are fixed pseudo-random runs long enough for
// songs of several tracks.
//
// usage: make_corpus OUT_DIR [SONG.song ...]
//        (writes OUT_DIR/stream/, OUT_DIR/records/, OUT_DIR/song/ and OUT_DIR/threads/)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "songfile/default_song.h"
#include "songfile/files.h"
#include "song/song.h"
#include "format/writer.h"

namespace {

using namespace fx;
namespace fs = std::filesystem;

// One track that plays from frame 0 with every kind of row.
void lead_track(StreamWriter& w, int16_t pan) {
  w.track("lead", 230, int8_t(pan));
  w.pattern(0, 8, 4, 4, -7);
  w.row(58, 0, 30, 1, 200, 10);
  w.row(0);
  w.row(255);
  w.row(61, 1, 0, 2, 90);
  w.row(0);
  w.row(65, 0, 200, 1);
  w.row(0);
  w.row(0);
}

std::vector<uint8_t> every_device() {
  StreamWriter w;
  w.header();
  w.start_marker();
  w.tempo(160);
  lead_track(w, -20);
  size_t osc = w.add(kOscillator);
  w.set<uint8_t>(osc, oscillator_rec::amplitude, 220);
  w.set<uint8_t>(osc, oscillator_rec::waveform, 4);
  w.set<uint8_t>(osc, oscillator_rec::shape, 3);
  w.set<uint8_t>(osc, oscillator_rec::harmonic, 120);
  w.set<uint8_t>(osc, oscillator_rec::vibrato_depth, 2);
  w.set<uint8_t>(osc, oscillator_rec::vibrato_rate, 80);
  w.set<uint8_t>(osc, oscillator_rec::damping_slope, 40);
  w.set<uint8_t>(osc, oscillator_rec::damping_note, 50);
  size_t env = w.envelope(0, 0, 255, 3, 0);
  w.set<uint8_t>(env, envelope_rec::note_relative, 1);
  w.set<uint8_t>(env, envelope_rec::loop, 1);
  w.set<uint8_t>(env, envelope_rec::loop_start, 1);
  w.set<uint8_t>(env, envelope_rec::loop_end, 2);
  w.point(300, 180);
  w.point(900, 120);
  w.point(4000, 0);
  w.modulation(1, 0, 2, 1, 200, 0);
  size_t f = w.add(kFilter);
  w.set<uint8_t>(f, filter_rec::mode, 2);
  w.set<int16_t>(f, filter_rec::bandwidth, 100);
  w.set<uint8_t>(f, filter_rec::curve, 2);
  w.modulation(3, 0, 1, 0, 40, 0);
  size_t ws = w.add(kWaveshaper);
  w.set<uint8_t>(ws, waveshaper_rec::mode, 4);
  w.set<uint16_t>(ws, waveshaper_rec::pregain, 60);
  w.set<uint8_t>(ws, waveshaper_rec::gain, 255);
  size_t env2 = w.envelope(2, 0, 200, 3, 0);
  w.set<uint8_t>(env2, envelope_rec::channel, 1);
  w.point(20000, 50);
  size_t d = w.add(kDistortion);
  w.set<uint8_t>(d, distortion_rec::drive, 22);
  w.set<int16_t>(d, distortion_rec::exponent, 52);
  w.set<uint8_t>(d, distortion_rec::level, 255);
  size_t c = w.add(kChorus);
  w.set<uint8_t>(c, chorus_rec::voices, 5);
  w.set<uint16_t>(c, chorus_rec::depth, 400);
  w.set<int8_t>(c, chorus_rec::gain, 90);

  // A second track driven by the first one's output, soloed.
  w.track("pad", 200, 40, 0, 1);
  w.pattern(0, 2, 16, 2);
  w.row(45);
  w.row(0);
  size_t osc2 = w.add(kOscillator);
  w.set<uint8_t>(osc2, oscillator_rec::amplitude, 160);
  w.set<uint8_t>(osc2, oscillator_rec::waveform, 3);
  w.set<uint8_t>(osc2, oscillator_rec::mix_mode, 1);
  w.modulation(0, 0, 7, 1, 3000, 0);
  size_t f2 = w.add(kFilter);
  w.set<int16_t>(f2, filter_rec::frequency, -600);
  w.set<int16_t>(f2, filter_rec::bandwidth, 208);
  w.set<uint8_t>(f2, filter_rec::curve, 2);
  w.add(kKind14);
  w.mixer(8);
  w.add(kKind19);
  w.end_marker();
  return w.bytes();
}

// No markers, a master chain after the mixer, noise and a mix-mode oscillator.
std::vector<uint8_t> master_chain(bool with_delay) {
  StreamWriter w;
  w.tempo(128);
  lead_track(w, 0);
  size_t osc = w.add(kOscillator);
  w.set<uint8_t>(osc, oscillator_rec::amplitude, 255);
  w.set<uint8_t>(osc, oscillator_rec::waveform, 1);
  w.mixer(-10);
  size_t f = w.add(kFilter);
  w.set<uint8_t>(f, filter_rec::mode, 4);
  w.set<int16_t>(f, filter_rec::frequency, 2000);
  w.set<int16_t>(f, filter_rec::gain, 6);
  size_t c = w.add(kChorus);
  w.set<uint8_t>(c, chorus_rec::voices, 3);
  w.set<uint16_t>(c, chorus_rec::depth, 800);
  w.modulation(0, 31, 1, 1, 500, 0);
  size_t ws = w.add(kWaveshaper);
  w.set<uint8_t>(ws, waveshaper_rec::mode, 1);
  w.set<uint8_t>(ws, waveshaper_rec::gain, 255);
  if (with_delay) {
    size_t d = w.add(kDelay);
    w.set<uint16_t>(d, delay_rec::time, 700);
    w.set<uint16_t>(d, delay_rec::sync_rows, 3);
    w.set<int8_t>(d, delay_rec::feedback, 40);
    w.set<uint16_t>(d, delay_rec::jitter, 30);
    w.set<uint16_t>(d, delay_rec::mod_depth, 50);
    w.set<uint16_t>(d, delay_rec::mod_rate, 9000);
    w.set<uint16_t>(d, delay_rec::stereo, 900);
    w.modulation(2, 0, 0, 1, 10, 0);
    w.envelope(4, 0, 0, 1, 0);
    w.point(30000, 400);
  }
  return w.bytes();
}

// The default song's records in stream order, up to and including the
// terminator or end of data; each visit gets the record's offset.
template <class F>
void each_record(std::span<const uint8_t> s, F visit) {
  for (size_t pos = 0; pos < s.size();) {
    const uint8_t op = s[pos];
    const uint32_t len = kind_record_length(op);
    if (op == kTerminator || !find_kind(op) || pos + len > s.size()) break;
    visit(pos, op, len);
    pos += len;
  }
}

std::vector<uint8_t> without_delays(std::span<const uint8_t> s) {
  std::vector<uint8_t> out;
  each_record(s, [&](size_t pos, uint8_t op, uint32_t len) {
    if (op != kDelay) out.insert(out.end(), s.begin() + pos, s.begin() + pos + len);
  });
  return out;
}

// The compact form that fuzz_records expands.
std::vector<uint8_t> compact(std::span<const uint8_t> s) {
  std::vector<uint8_t> out;
  each_record(s, [&](size_t pos, uint8_t, uint32_t len) {
    const size_t fields = std::min<size_t>(len - kRecordTail - 1, 48);
    out.insert(out.end(), s.begin() + pos, s.begin() + pos + 1 + fields);
  });
  return out;
}

bool write(const fs::path& p, std::span<const uint8_t> bytes) {
  std::string err;
  if (write_file_atomic(p.string(), bytes, &err)) return true;
  std::fprintf(stderr, "make_corpus: %s\n", err.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_corpus OUT_DIR [SONG.song ...]\n");
    return 1;
  }
  const fs::path out = argv[1];
  fs::create_directories(out / "stream");
  fs::create_directories(out / "records");
  fs::create_directories(out / "song");
  fs::create_directories(out / "threads");
  auto d = default_song();
  const std::vector<uint8_t> song(d.begin(), d.end());
  struct Seed { const char* name; std::vector<uint8_t> bytes; } seeds[] = {
      {"every_device", every_device()},
      {"master_chain", master_chain(false)},
      {"master_delay", master_chain(true)},
      {"default_song", song},
  };
  bool ok = true;
  for (const Seed& s : seeds) {
    if (s.bytes.empty()) continue;
    const std::string name = s.name;
    ok &= write(out / "records" / (name + ".bin"), compact(s.bytes));
    const std::vector<uint8_t> raw = without_delays(s.bytes);
    ok &= write(out / "stream" / (name + ".fx"), raw);
    const std::string text = song::decompile(s.bytes);
    ok &= write(out / "song" / (name + ".song"),
                {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  uint32_t lcg = 1;
  for (int k = 0; k < 16; ++k) {
    std::vector<uint8_t> bytes(size_t(400 + 200 * k));
    for (uint8_t& b : bytes) b = uint8_t((lcg = lcg * 1664525u + 1013904223u) >> 24);
    ok &= write(out / "threads" / ("random" + std::to_string(k) + ".bin"), bytes);
  }
  for (int i = 2; i < argc; ++i) {
    std::vector<uint8_t> text;
    std::string err;
    if (!read_file(argv[i], &text, &err)) {
      std::fprintf(stderr, "make_corpus: %s\n", err.c_str());
      ok = false;
      continue;
    }
    ok &= write(out / "song" / fs::path(argv[i]).filename(), text);
  }
  return ok ? 0 : 1;
}
