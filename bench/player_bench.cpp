// The song-file player's two waits: from saving an edit to hearing it at the
// same position, and a jump. Both on the default song, after its timeline
// has been walked (as when a musician has been listening for a while).
//
// Save to hear = the quiet time that closes a burst of writes (80 ms) + the
// load (the text compiled) + the catch-up walk and the switch, with the old
// version playing in real time meanwhile + what plays before the switch (at
// most the rest of a tick) and the device's own buffer (two blocks of 1024
// frames). The middle part is the time shown; the counter "hear_s" adds the
// two fixed parts to its mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "playback/playback.h"
#include "songfile/song_file.h"
#include "format/records.h"

namespace fx {
namespace {

constexpr double kQuietS = 0.080;
constexpr double kQueueS = 1.0 / 60.0 + 2048.0 / 44100.0;

std::string song_path() { return std::string(FX_SOURCE_DIR) + "/songs/default.song"; }

SongBytes load_song(std::string* error) {
  SongFile f;
  if (!open_song(song_path(), &f, error)) return nullptr;
  return std::make_shared<const std::vector<uint8_t>>(std::move(f.stream));
}

void wait_walked(const Playback& p) {
  while (!p.timeline().finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The latest pattern that starts at or before `frame` (0 when none).
size_t pattern_at(const std::vector<uint8_t>& s, int64_t frame) {
  size_t best = 0, pos = 0;
  int32_t best_start = -1;
  while (pos < s.size() && s[pos] != kTerminator && s[pos] != kEndMarker) {
    if (s[pos] == kPattern) {
      const int32_t start = load<int32_t>(s.data() + pos + pattern_rec::start_frame);
      if (start <= frame && start > best_start) {
        best = pos;
        best_start = start;
      }
    }
    pos += kind_record_length(s[pos]);
  }
  return best;
}

size_t first_of(const std::vector<uint8_t>& s, uint8_t op) {
  size_t pos = 0;
  while (pos < s.size() && s[pos] != op) pos += kind_record_length(s[pos]);
  return pos;
}

enum Edit { kNote = 0, kDevice = 1 };

// An edit of the stream: a note of the pattern playing at the position, or
// the first oscillator's amplitude (every state changes).
void edit(std::vector<uint8_t>& s, Edit what, int64_t frame) {
  if (what == kDevice) {
    s[first_of(s, kOscillator) + oscillator_rec::amplitude] ^= 0x04;
    return;
  }
  size_t r = pattern_at(s, frame) + kind_record_length(kPattern);
  while (s[r] == kRow && (s[r + row_rec::note] == 0 || s[r + row_rec::note] == 255))
    r += kind_record_length(kRow);
  s[r + row_rec::note] ^= 1;
}

void BM_SaveToHear(benchmark::State& state) {
  const int64_t frame = state.range(0) * 44100;
  const Edit what = Edit(state.range(1));
  std::string error;
  const SongBytes song = load_song(&error);
  if (!song) return state.SkipWithError(error.c_str());
  Playback p;
  p.set_walk_threads(int(state.range(2)));
  p.open(song, &error);
  wait_walked(p);
  bool flip = false;
  double measured = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    p.seek_frame(frame);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    SongBytes edited = load_song(&error);
    auto bytes = std::make_shared<std::vector<uint8_t>>(*edited);
    if ((flip = !flip)) edit(*bytes, what, frame);  // back and forth: always an edit
    p.reload(bytes, &error);
    // The old version plays on in real time, eight ticks queued ahead of
    // the device, until the edit takes over right after the tick that plays
    // (as the player does).
    int32_t played = 0;
    const int64_t start = p.position_frame();
    for (;;) {
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const int64_t after = start + (int64_t(s * 60.0) + 1) * kFrames;
      if (p.switch_ready_at(after)) {
        p.seek_frame(after);
        break;
      }
      if (p.poll_switch()) break;  // at the song's end
      while (played < int32_t(s * 60.0) + 8) {
        Playback::Piece piece;
        p.next(&piece);
        ++played;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    measured += s;
    state.PauseTiming();
    wait_walked(p);  // the next edit finds every state of this one
    state.ResumeTiming();
  }
  state.counters["hear_s"] =
      kQuietS + kQueueS + measured / double(std::max<int64_t>(state.iterations(), 1));
}

void BM_Seek(benchmark::State& state) {
  const int64_t frame = state.range(0) * 44100 + 12345;
  std::string error;
  const SongBytes song = load_song(&error);
  if (!song) return state.SkipWithError(error.c_str());
  Playback p;
  p.open(song, &error);
  wait_walked(p);
  for (auto _ : state) {
    state.PauseTiming();
    p.seek_frame(frame > 44100 * 50 ? 0 : 104 * 44100);
    state.ResumeTiming();
    p.seek_frame(frame);
    Playback::Piece piece;
    p.next(&piece);  // the first tick heard after the jump
  }
}

// The catch-up walk alone: a timeline's worker walking the whole song from
// its start (snapshots and length watch included), on 1 or more threads.
void BM_TimelineWalk(benchmark::State& state) {
  std::string error;
  const SongBytes song = load_song(&error);
  if (!song) return state.SkipWithError(error.c_str());
  for (auto _ : state) {
    Timeline line(song, 0, Playback::kSpacing);
    line.set_walk_threads(int(state.range(0)));
    line.start(nullptr);
    while (!line.finished()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  state.counters["x_real_time"] = benchmark::Counter(
      105.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The load alone: the text form compiled.
void BM_Load(benchmark::State& state) {
  std::string error;
  for (auto _ : state)
    if (!load_song(&error)) return state.SkipWithError(error.c_str());
}

// Position (s), edit, threads of the catch-up walk.
void positions(benchmark::internal::Benchmark* b) {
  for (int threads : {1, Timeline::default_walk_threads()})
    for (int edit : {kNote, kDevice})
      for (int s : {10, 30, 60, 90, 104}) b->Args({s, edit, threads});
}

BENCHMARK(BM_SaveToHear)->Apply(positions)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_TimelineWalk)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seek)->DenseRange(0, 104, 13)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fx

BENCHMARK_MAIN();
