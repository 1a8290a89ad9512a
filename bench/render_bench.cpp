// Render benchmarks: the whole song walked with the renderer's schedule, as
// fx-render does it, and the time spent in each kind's handler.
//
//   fx-bench [benchmark flags]          run the benchmarks
//   fx-bench --write-song FILE          write the synthetic song and exit
//   fx-bench --write-balanced FILE      write the balanced song and exit
//   fx-bench --song FILE [flags]        bench FILE in place of the default song
//
// Songs by number: 0 the synthetic song, 1 the default song (or --song's),
// 2 the balanced song of eight independent tracks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "songfile/default_song.h"
#include "songfile/files.h"
#include "playback/render.h"
#include "arith/isa.h"
#include "balanced_song.h"
#include "playback/track_threads.h"
#include "synthetic_song.h"

namespace {

using namespace fx;
using Clock = std::chrono::steady_clock;

constexpr int32_t kTicks = kPlayTicks;  // 105 s

double cpu_seconds(clockid_t which) {
  timespec ts;
  clock_gettime(which, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}
double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }
double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }

// The second song: the default song, or a song file named with --song.
std::vector<uint8_t> g_song_file;

const std::vector<uint8_t>& song_bytes(int which) {
  static const std::vector<uint8_t> synthetic = bench::synthetic_song();
  static const std::vector<uint8_t> shipped =
      g_song_file.empty() ? std::vector<uint8_t>(default_song().begin(), default_song().end())
                          : g_song_file;
  static const std::vector<uint8_t> balanced = bench::balanced_song();
  return which == 0 ? synthetic : which == 1 ? shipped : balanced;
}

std::unique_ptr<Renderer> renderer_for(benchmark::State& state, int which) {
  std::string err;
  auto r = make_renderer(song_bytes(which), &err);
  if (!r) state.SkipWithError(err.c_str());
  return r;
}

// Whole song, one walk at a time: throughput in seconds of song per second of
// CPU time, and the mean and worst wall time of one walk.
void BM_Render(benchmark::State& state) {
  const int which = int(state.range(0));
  if (song_bytes(which).empty()) {
    state.SkipWithError("no default song embedded");
    return;
  }
  double cpu = 0.0, walks = 0.0, walk_sum = 0.0, worst = 0.0, start_sum = 0.0, worst_cpu = 0.0;
  std::vector<double> wall;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = renderer_for(state, which);
    if (!r) return;
    state.ResumeTiming();
    const double c0 = thread_cpu_seconds();
    const auto s0 = Clock::now();
    render_start(*r);
    start_sum += std::chrono::duration<double>(Clock::now() - s0).count();
    for (int32_t t = 4; t < kTicks; ++t) {
      const double cw0 = thread_cpu_seconds();
      const auto w0 = Clock::now();
      render_tick(*r, t);
      const double dt = std::chrono::duration<double>(Clock::now() - w0).count();
      worst_cpu = std::max(worst_cpu, thread_cpu_seconds() - cw0);
      walk_sum += dt;
      worst = std::max(worst, dt);
      wall.push_back(dt);
      walks += 1.0;
    }
    cpu += thread_cpu_seconds() - c0;
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
  const double song_seconds = double(kTicks) / 60.0 * double(state.iterations());
  state.counters["x_realtime"] = song_seconds / cpu;
  state.counters["walk_mean_us"] = 1e6 * walk_sum / walks;
  state.counters["walk_worst_us"] = 1e6 * worst;
  state.counters["worst_pct_tick"] = 100.0 * worst / (1.0 / 60.0);
  // The wall-clock worst includes preemption on a busy machine; the CPU
  // worst and the 99.9th percentile show the walk itself.
  state.counters["walk_worst_cpu_us"] = 1e6 * worst_cpu;
  std::sort(wall.begin(), wall.end());
  state.counters["walk_p999_us"] = 1e6 * wall[wall.size() * 999 / 1000];
  state.counters["start_ms"] = 1e3 * start_sum / double(state.iterations());
}

// The worst walk of the song without the machine's noise: every tick's CPU
// time is the least over three renders (an interrupt or a neighbour's cache
// traffic inflates one render's tick, not all three), and the worst of these
// is the walk's own cost.
void BM_WorstWalk(benchmark::State& state) {
  const int which = int(state.range(0));
  if (song_bytes(which).empty()) {
    state.SkipWithError("no default song embedded");
    return;
  }
  std::vector<double> least(kTicks, 1e9);
  for (auto _ : state) {
    for (int pass = 0; pass < 3; ++pass) {
      auto r = renderer_for(state, which);
      if (!r) return;
      render_start(*r);
      for (int32_t t = 4; t < kTicks; ++t) {
        const double c0 = thread_cpu_seconds();
        render_tick(*r, t);
        least[t] = std::min(least[t], thread_cpu_seconds() - c0);
      }
    }
  }
  int32_t worst_tick = 4;
  for (int32_t t = 4; t < kTicks; ++t)
    if (least[t] > least[worst_tick]) worst_tick = t;
  state.counters["walk_worst_us"] = 1e6 * least[worst_tick];
  state.counters["worst_pct_tick"] = 100.0 * least[worst_tick] / (1.0 / 60.0);
  state.counters["worst_tick"] = worst_tick;
}

// The same with the tracks on threads, as a player's catch-up walk runs
// them: wall time per tick (the other threads' work is what it waits for),
// the least of three passes.
void BM_WorstWalkThreads(benchmark::State& state) {
  const int threads = int(state.range(0));
  if (song_bytes(1).empty()) {
    state.SkipWithError("no default song embedded");
    return;
  }
  std::vector<double> least(kTicks, 1e9);
  for (auto _ : state) {
    for (int pass = 0; pass < 3; ++pass) {
      auto r = renderer_for(state, 1);
      if (!r) return;
      TrackThreads attached(*r->engine, threads);
      render_start(*r);
      for (int32_t t = 4; t < kTicks; ++t) {
        const auto w0 = Clock::now();
        render_tick(*r, t);
        least[t] = std::min(least[t], std::chrono::duration<double>(Clock::now() - w0).count());
      }
    }
  }
  int32_t worst_tick = 4;
  for (int32_t t = 4; t < kTicks; ++t)
    if (least[t] > least[worst_tick]) worst_tick = t;
  state.counters["walk_worst_us"] = 1e6 * least[worst_tick];
  state.counters["worst_pct_tick"] = 100.0 * least[worst_tick] / (1.0 / 60.0);
  state.counters["worst_tick"] = worst_tick;
}

// ---- Per-kind handler time -------------------------------------------------
// A bench-only engine whose registry entries are wrapped with timers. Times
// are exclusive: a device's time does not include its envelopes and
// modulation records, which are counted under their own kinds.
Handler g_inner[256];
double g_seconds[256];
uint64_t g_calls[256];
double g_child = 0.0;  // time of the children of the handler now running

template <uint8_t op>
void timed(Engine& e) {
  const double saved = g_child;
  g_child = 0.0;
  const auto t0 = Clock::now();
  g_inner[op](e);
  const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
  g_seconds[op] += dt - g_child;
  g_calls[op] += 1;
  g_child = saved + dt;
}

template <uint8_t... ops>
void wrap(Engine& e, std::integer_sequence<uint8_t, ops...>) {
  ((e.registry[ops].handler && e.registry[ops].handler != handle_empty
        ? (g_inner[ops] = e.registry[ops].handler, e.registry[ops].handler = timed<ops>)
        : Handler{}),
   ...);
}

void BM_Devices(benchmark::State& state) {
  const int which = int(state.range(0));
  if (song_bytes(which).empty()) {
    state.SkipWithError("no default song embedded");
    return;
  }
  std::fill(std::begin(g_seconds), std::end(g_seconds), 0.0);
  std::fill(std::begin(g_calls), std::end(g_calls), 0);
  double total = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = renderer_for(state, which);
    if (!r) return;
    wrap(*r->engine, std::make_integer_sequence<uint8_t, 64>{});
    state.ResumeTiming();
    const auto t0 = Clock::now();
    render_song(*r, kTicks, {});
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  const double per = 1e3 / double(state.iterations());
  state.counters["total_ms"] = total * per;
  for (const KindInfo& k : kKinds) {
    if (g_calls[k.opcode] == 0) continue;
    state.counters[std::string(k.name) + "_ms"] = g_seconds[k.opcode] * per;
  }
}

// The whole song side by side: each instruction-set variant this processor
// runs, with the tracks on up to 1, 2, 4 and 8 threads (0: as many as the
// song can use); wall time, as a listener waits for it, and the CPU time of
// every thread. x_real_time is seconds of song per second of work; cpu_s
// and wall_s let one run give the ratios between thread counts.
void BM_SideBySide(benchmark::State& state) {
  const int which = int(state.range(0));
  const Isa isa = state.range(1) ? Isa::avx2 : Isa::baseline;
  const int threads = state.range(2) ? int(state.range(2)) : usable_threads(song_bytes(which));
  if (!isa_supported(isa)) {
    state.SkipWithError("this processor does not run the variant");
    return;
  }
  const Isa before = active_isa();
  force_isa(isa);
  double wall = 0.0, cpu = 0.0;
  int started = 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = renderer_for(state, which);
    if (!r) return;
    state.ResumeTiming();
    const double c0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    std::unique_ptr<TrackThreads> attached;
    if (threads > 1) attached = std::make_unique<TrackThreads>(*r->engine, threads);
    render_song(*r, kTicks, {});
    if (attached) started = attached->started();
    attached.reset();
    wall += std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += process_cpu_seconds() - c0;
  }
  force_isa(before);
  state.counters["x_real_time"] = double(state.iterations()) * kTicks / 60.0 / wall;
  state.counters["wall_s"] = wall / double(state.iterations());
  state.counters["cpu_s"] = cpu / double(state.iterations());
  state.counters["threads_started"] = started;
}

// What the machine gives right now: the same arithmetic on 1 and on N
// threads that share nothing; `ratio` is the wall time on N over that on 1,
// the best a walk on N threads could reach against one (a busy machine
// gives each thread a share of a core).
void BM_MachineParallelism(benchmark::State& state) {
  const int n = int(state.range(0));
  auto spin = [](long steps) {
    volatile double sink = 0.0;
    double x = 1.0;
    for (long i = 0; i < steps; ++i) x = x * 1.0000001 + 1e-9;
    sink = x;
    (void)sink;
  };
  constexpr long kSteps = 200'000'000;
  double ratio = 0.0;
  for (auto _ : state) {
    const auto a = Clock::now();
    spin(kSteps);
    const double one = std::chrono::duration<double>(Clock::now() - a).count();
    const auto b = Clock::now();
    std::vector<std::thread> th;
    for (int i = 0; i < n; ++i) th.emplace_back(spin, kSteps / n);
    for (auto& t : th) t.join();
    ratio = std::chrono::duration<double>(Clock::now() - b).count() / one;
  }
  state.counters["ratio"] = ratio;
  std::ifstream load("/proc/loadavg");
  double avg = 0.0;
  if (load >> avg) state.counters["load_1min"] = avg;
}

BENCHMARK(BM_MachineParallelism)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SideBySide)
    ->ArgNames({"song", "avx2", "threads"})
    ->ArgsProduct({{1, 0, 2}, {0, 1}, {1, 2, 4, 8, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Render)->ArgName("song")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Devices)->ArgName("song")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorstWalk)->ArgName("song")->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorstWalkThreads)->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::strcmp(argv[1], "--write-song") == 0 ||
                    std::strcmp(argv[1], "--write-balanced") == 0)) {
    std::string err;
    const bool balanced = std::strcmp(argv[1], "--write-balanced") == 0;
    if (!write_file_atomic(argv[2], balanced ? bench::balanced_song() : bench::synthetic_song(),
                           &err)) {
      std::fprintf(stderr, "fx-bench: %s\n", err.c_str());
      return 1;
    }
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--song") == 0) {
    std::string err;
    if (!read_file(argv[2], &g_song_file, &err)) {
      std::fprintf(stderr, "fx-bench: %s\n", err.c_str());
      return 1;
    }
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
