// The tracks on several threads must give the bits of one walk, for every
// stream the player accepts. Arbitrary bytes steer a song builder that
// writes only streams the validator accepts (patterns with the rows they
// announce, breakpoint times that do not fall, slots and operators in
// range): a tempo, one to eight tracks with patterns, device chains whose
// envelopes and modulation records take their fields from the input, a
// mixer and sometimes a master chain, now and then a tempo or start marker
// among the tracks. Each song is rendered on 1, 2 and 5 threads (a byte of
// the input picks the fast paths or the definitions, as --reference does):
// the song buffer, every record's state and the random generator must agree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz_play.h"
#include "playback/track_threads.h"
#include "format/writer.h"

namespace {

using namespace fx;

// The input, read front to back; zeros once it runs out.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // 0 .. n-1.
  uint32_t below(uint32_t n) {
    const uint32_t v = uint32_t(byte()) | uint32_t(byte()) << 8;
    return n ? v % n : 0;
  }
  bool one_in(uint32_t n) { return below(n) == 0; }
  void fill(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = byte();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr int32_t kTicks = 30;  // rendered in a row from the start
constexpr uint8_t kDevices[] = {kOscillator, kFilter, kDelay, kChorus, kDistortion, kWaveshaper};

// Every field the player reads from the input, ranged fields held to their
// range; run-time state stays zero.
void fill_fields(Input& in, StreamWriter& w, size_t pos) {
  for (const FieldInfo& f : fields_of(w.at(pos)[0])) {
    if (f.state || f.spare) continue;
    in.fill(w.at(pos) + f.offset, f.size);
    if (!f.ranged()) continue;
    const int64_t v = load_integer(f.type, w.at(pos) + f.offset);
    const int64_t span = int64_t(f.hi) - f.lo + 1;
    const int64_t held = f.lo + ((v - f.lo) % span + span) % span;
    std::memcpy(w.at(pos) + f.offset, &held, f.size);  // little-endian
  }
}

// A slot that mostly drives a parameter of the device.
uint8_t target_of(Input& in, uint8_t device) {
  const auto params = params_of(device);
  if (params.empty() || in.one_in(4)) return uint8_t(in.below(kParamSlots));
  return uint8_t(params[in.below(uint32_t(params.size()))].slot);
}

void envelope(Input& in, StreamWriter& w, uint8_t device) {
  const size_t r = w.add(kEnvelope);
  fill_fields(in, w, r);
  w.set<uint8_t>(r, envelope_rec::target, target_of(in, device));
  // Mostly one that writes the slot whole, which lets its track run apart
  // from the one before.
  w.set<uint8_t>(r, envelope_rec::merge_op, uint8_t(in.one_in(3) ? 1 + in.below(4) : 0));
  w.set<uint8_t>(r, envelope_rec::channel, uint8_t(in.one_in(6) ? 1 + in.below(2) : 0));
  w.set<uint8_t>(r, envelope_rec::note_relative, uint8_t(in.below(2)));
  w.set<uint8_t>(r, envelope_rec::loop, uint8_t(in.one_in(3)));
  // Loop points among the envelope's own and beyond them.
  w.set<uint8_t>(r, envelope_rec::loop_start, uint8_t(in.below(8)));
  w.set<uint8_t>(r, envelope_rec::loop_end, uint8_t(in.below(8)));
  int32_t t = int32_t(in.below(8000)) - 2000;
  w.set<int32_t>(r, envelope_rec::time, t);
  for (uint32_t n = in.below(7); n > 0; --n) {
    t += int32_t(in.below(6000));
    w.point(t, int16_t(in.byte() | in.byte() << 8));
  }
}

void modulation(Input& in, StreamWriter& w, uint8_t device) {
  const size_t r = w.add(kModulation);
  fill_fields(in, w, r);
  const uint8_t type = uint8_t(in.below(5));
  w.set<uint8_t>(r, modulation_rec::source_type, type);
  const uint8_t index = type == 0 ? uint8_t(in.below(kTrackSlots))
                        : type == 1 ? uint8_t(in.below(5))
                                    : in.byte();
  w.set<uint8_t>(r, modulation_rec::source_index, index);
  w.set<uint8_t>(r, modulation_rec::target, target_of(in, device));
}

void device(Input& in, StreamWriter& w) {
  const uint8_t op = kDevices[in.below(sizeof kDevices)];
  fill_fields(in, w, w.add(op));
  for (uint32_t n = in.below(4); n > 0; --n) {
    if (in.below(3) == 0) modulation(in, w, op);
    else envelope(in, w, op);
  }
}

void pattern(Input& in, StreamWriter& w) {
  const int16_t rows = int16_t(1 + in.below(12));
  // Mostly within the frames rendered; now and then before the start or
  // long after it.
  int32_t start = int32_t(in.below(uint32_t(kTicks) * kFrames));
  if (in.one_in(8)) start = int32_t(in.below(1u << 16)) * 16 - (1 << 19);
  const int16_t repeats = int16_t(in.one_in(10) ? int32_t(in.below(5)) - 2 : 1 + in.below(8));
  const int8_t rpb = int8_t(in.one_in(10) ? int32_t(in.below(5)) - 2 : 1 + in.below(8));
  w.pattern(start, rows, repeats, rpb, int8_t(in.byte()));
  for (int i = 0; i < rows; ++i) {
    // A first row with a note lets the track run apart from the one before.
    const uint32_t kind = i == 0 && !in.one_in(8) ? 2 : in.below(8);
    const uint8_t note = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(1 + in.below(120));
    w.row(note, uint8_t(in.one_in(4)), in.byte(), uint8_t(in.below(3)), in.byte(), in.byte(),
          in.byte(), in.byte());
  }
}

void track(Input& in, StreamWriter& w, int k) {
  w.track("t" + std::to_string(k), in.byte(), int8_t(in.byte()), uint8_t(in.one_in(8)),
          uint8_t(in.one_in(10)));
  for (uint32_t n = 1 + in.below(5), first = 1; n > 0; --n, first = 0) {
    const uint32_t what = first && !in.one_in(4) ? 0 : in.below(10);
    if (what < 4) pattern(in, w);
    else if (what < 9) device(in, w);
    else w.tempo(int16_t(in.below(300)));
  }
}

std::vector<uint8_t> build(Input& in) {
  StreamWriter w;
  w.header();
  const int tracks = 1 + int(in.below(8));
  // The start marker among the tracks now and then: the first walk runs the
  // ones before it, later walks only the ones after.
  const int start_after = in.one_in(6) ? int(in.below(uint32_t(tracks))) : 0;
  if (start_after == 0) w.start_marker();
  w.tempo(int16_t(in.one_in(16) ? in.below(4) : 40 + in.below(260)));
  for (int k = 0; k < tracks; ++k) {
    if (k == start_after && k > 0) w.start_marker();
    track(in, w, k);
  }
  w.mixer(int8_t(in.byte()));
  for (uint32_t n = in.below(4) == 0 ? 1 + in.below(3) : 0; n > 0; --n) device(in, w);
  w.end_marker();
  return w.bytes();
}

struct Outcome {
  std::vector<int16_t> song;
  std::vector<uint8_t> stream;
  uint32_t rng = 0;
};

// The threads cut the tracks where they allow it whatever the tracks cost
// (a short render of a light song would rarely be cut by cost).
Outcome render(std::span<const uint8_t> bytes, int threads, bool reference, int32_t late,
               TrackThreads::Placement placement = TrackThreads::Placement::every_cut) {
  static fuzz::Pool pool;
  auto r = pool.lend(bytes);
  Engine& e = *r->engine;
  if (reference) use_definitions(e);
  Outcome out;
  {
    std::unique_ptr<TrackThreads> attached;
    if (threads > 1) {
      attached = std::make_unique<TrackThreads>(e, threads);
      attached->set_placement(placement);
    }
    if (!render_song(*r, kTicks, {}) || !render_tick(*r, late))
      fuzz::finding("a validated stream stopped the walk", describe_walk_error(e));
  }
  const size_t tick = kTickBytes / 2;
  out.song.assign(e.song.data, e.song.data + size_t(kTicks) * tick);
  out.song.insert(out.song.end(), e.song.data + size_t(late) * tick,
                  e.song.data + size_t(late + 1) * tick);
  out.stream.assign(e.stream.data, e.stream.data + e.stream_length);
  out.rng = e.rng_state;
  // The pool clears the first eight ticks and the late one.
  std::memset(e.song.data, 0, size_t(kTicks) * kTickBytes);
  pool.give_back(*r, bytes.size(), late);
  return out;
}

std::string difference(const Outcome& a, const Outcome& b) {
  if (a.song != b.song) {
    size_t i = 0;
    while (a.song[i] == b.song[i]) ++i;
    return "song buffer sample " + std::to_string(i) + " (tick " +
           std::to_string(i / (kTickBytes / 2)) + ")";
  }
  if (a.stream != b.stream) {
    size_t i = 0;
    while (a.stream[i] == b.stream[i]) ++i;
    return "stream byte " + std::to_string(i);
  }
  if (a.rng != b.rng) return "the random generator's state";
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const bool reference = in.one_in(6);
  const int32_t late = kTicks + int32_t(in.below(2000));
  const std::vector<uint8_t> stream = build(in);
  ValidationError invalid;
  if (!validate_stream(stream, &invalid)) {
    // The builder writes only what the validator takes.
    fuzz::finding("the builder wrote a refused stream", invalid.message);
  }
  const Outcome one = render(stream, 1, reference, late);
  for (int threads : {2, 5}) {
    // On five, every other window and tick is walked on the calling thread
    // alone, so the hand-overs between the two ways are met too.
    const auto placement = threads == 2 ? TrackThreads::Placement::every_cut
                                        : TrackThreads::Placement::alternating;
    const std::string where = difference(one, render(stream, threads, reference, late, placement));
    if (!where.empty())
      fuzz::finding((std::to_string(threads) + " threads differ from one" +
                     (reference ? " (definitions)" : "")).c_str(),
                    where);
  }
  return 0;
}
