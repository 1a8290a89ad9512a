// The song-file player's waits, on the default song after its timeline has
// been walked (as when a musician has been listening for a while):
//  - BM_SwitchDelay: from a save (a new version handed to the playback: a
//    note, a device field, a track's volume) or a mute to the first frame
//    the device plays of it, with the device drained in real time by a
//    thread of its own, as SDL's is. The counters give the
//    mean and the longest delay in milliseconds of sound; the old version
//    plays on meanwhile (no gap), so this is the stretch the switch was
//    delayed by. Run it once on an idle machine and once with every core
//    busy for the two figures.
//  - BM_Seek: a jump, from the command to its first tick queued (the stretch
//    a jump may leave silent).
//  - BM_TimelineWalk, BM_Load: the catch-up walk of a whole song and the load
//    of its text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "format/records.h"
#include "playback/playback_thread.h"
#include "songfile/song_file.h"

namespace fx {
namespace {

using Clock = std::chrono::steady_clock;

std::string song_path() { return std::string(FX_SOURCE_DIR) + "/songs/default.song"; }

SongBytes load_song(std::string* error) {
  SongFile f;
  if (!open_song(song_path(), &f, error)) return nullptr;
  return std::make_shared<const std::vector<uint8_t>>(std::move(f.stream));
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

// The n-th record of a kind (from 0).
size_t nth_of(const std::vector<uint8_t>& s, uint8_t op, int n = 0) {
  size_t pos = 0;
  for (;; pos += kind_record_length(s[pos]))
    if (pos >= s.size() || (s[pos] == op && n-- == 0)) return pos;
}

size_t first_of(const std::vector<uint8_t>& s, uint8_t op) { return nth_of(s, op); }

enum Change { kNote = 0, kDevice = 1, kMute = 2, kVolume = 3 };

// An edit of the stream: a note of the pattern playing at the position, the
// first oscillator's amplitude (every state after its track's first pattern
// changes), or the third track's volume (only the mix changes).
void edit(std::vector<uint8_t>& s, Change what, int64_t frame) {
  if (what == kDevice) {
    s[first_of(s, kOscillator) + oscillator_rec::amplitude] ^= 0x04;
    return;
  }
  if (what == kVolume) {
    s[nth_of(s, kTrack, 2) + track_rec::volume] ^= 0x08;
    return;
  }
  size_t r = pattern_at(s, frame) + kind_record_length(kPattern);
  while (s[r] == kRow && (s[r + row_rec::note] == 0 || s[r + row_rec::note] == 255))
    r += kind_record_length(kRow);
  s[r + row_rec::note] ^= 1;
}

// A sound card: takes a block of frames every 1024 / 44,100 s, on a thread
// of its own, and keeps the queue's marks.
class RealTimeDevice {
 public:
  explicit RealTimeDevice(TickQueue& q) : q_(q), thread_([this] { run(); }) {}
  ~RealTimeDevice() {
    stop_ = true;
    thread_.join();
  }
  uint64_t frames() const { return q_.device_frames(); }
  // The device frame of the first stretch of (version, silenced) at or after
  // `from`, or -1.
  int64_t first_of(int32_t version, uint32_t silenced, uint64_t from) {
    std::lock_guard lock(mutex_);
    for (const TickQueue::Mark& m : marks_)
      if (m.device_frame >= from && m.song_frame >= 0 && m.version == version &&
          m.silenced == silenced)
        return int64_t(m.device_frame);
    return -1;
  }
  int64_t silent_frames_after(uint64_t from) {
    std::lock_guard lock(mutex_);
    int64_t n = 0;
    for (size_t i = 0; i + 1 < marks_.size(); ++i)
      if (marks_[i].device_frame >= from && marks_[i].song_frame < 0)
        n += int64_t(marks_[i + 1].device_frame - marks_[i].device_frame);
    return n;
  }

 private:
  void run() {
    std::vector<int16_t> block(2048);
    auto due = Clock::now();
    while (!stop_) {
      q_.read(block.data(), 1024, 0.0);
      TickQueue::Mark m[TickQueue::kMarks];
      const int n = q_.take_marks(m);
      {
        std::lock_guard lock(mutex_);
        marks_.insert(marks_.end(), m, m + n);
      }
      due += std::chrono::microseconds(1024 * 1000000 / 44100);
      std::this_thread::sleep_until(due);
    }
  }
  TickQueue& q_;
  std::mutex mutex_;
  std::vector<TickQueue::Mark> marks_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_SwitchDelay(benchmark::State& state) {
  const int64_t frame = state.range(0) * 44100;
  const Change what = Change(state.range(1));
  std::string error;
  const SongBytes song = load_song(&error);
  if (!song) return state.SkipWithError(error.c_str());
  TickQueue queue;
  PlaybackThread p(queue);
  p.open(song, &error);
  p.start();
  RealTimeDevice device(queue);
  // As after a while of listening: every state of the song is walked.
  while (!p.status().length_known) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int32_t version = 1;
  uint32_t mask = 0;
  bool flip = false;
  double longest = 0.0, total = 0.0;
  int64_t silent = 0;
  for (auto _ : state) {
    p.seek_frame(frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const uint64_t asked = device.frames();
    if (what == kMute) {
      mask ^= 1u << 1;
      p.set_silenced(mask);
    } else {
      auto bytes = std::make_shared<std::vector<uint8_t>>(*song);
      if ((flip = !flip)) edit(*bytes, what, frame);  // back and forth: always an edit
      p.reload(bytes);
      ++version;
    }
    int64_t heard;
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while ((heard = device.first_of(version, mask, asked)) < 0 && Clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (heard < 0) return state.SkipWithError("the switch never came");
    const double ms = double(heard - int64_t(asked)) / 44.1;
    state.SetIterationTime(ms / 1000.0);
    longest = std::max(longest, ms);
    total += ms;
    silent += device.silent_frames_after(asked);
    // The next change finds every state of this one walked.
    std::this_thread::sleep_for(std::chrono::milliseconds(what == kDevice ? 1500 : 200));
  }
  state.counters["mean_ms"] = total / double(std::max<int64_t>(state.iterations(), 1));
  state.counters["longest_ms"] = longest;
  state.counters["silent_frames"] = double(silent);
}

void BM_Seek(benchmark::State& state) {
  const int64_t frame = state.range(0) * 44100 + 12345;
  std::string error;
  const SongBytes song = load_song(&error);
  if (!song) return state.SkipWithError(error.c_str());
  TickQueue queue;
  Playback p(queue);
  p.open(song, &error);
  while (!p.status().length_known) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<int16_t> sink(2 * kFrames * TickQueue::kCapacity);
  for (auto _ : state) {
    p.seek_frame(frame > 44100 * 50 ? 0 : 104 * 44100);
    p.run_until_idle();
    queue.read(sink.data(), uint32_t(sink.size() / 2));
    const auto t0 = Clock::now();
    p.seek_frame(frame);
    while (p.status().jumping) p.step();  // until the first tick after the jump is queued
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    queue.read(sink.data(), uint32_t(sink.size() / 2));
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
    line.start();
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

// Position (s), what changes.
void changes(benchmark::internal::Benchmark* b) {
  for (int what : {kNote, kDevice, kMute, kVolume})
    for (int s : {10, 60, 100}) b->Args({s, what});
}

BENCHMARK(BM_SwitchDelay)->Apply(changes)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_TimelineWalk)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seek)->DenseRange(0, 104, 13)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fx

BENCHMARK_MAIN();
