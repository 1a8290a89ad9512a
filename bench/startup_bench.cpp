// Start-up time: from the spawn of a fresh process to the end of the
// transport start (song loaded, audio memory allocated, first walk, six
// pre-render walks), the way fx-render starts.
//
//   fx-bench-startup [--synthetic | --song FILE] [--jobs N] [RUNS]
//
// --jobs attaches the track threads as fx-render -j N does (0: as many as
// the song can use, fx-render's default).
//
// Each run spawns this program again in child mode; the child reports the
// monotonic clock at entry to main and at the end of the transport start.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "playback/render.h"
#include "playback/track_threads.h"
#include "songfile/default_song.h"
#include "songfile/files.h"
#include "synthetic_song.h"

// Parent and child are the same program, joined by a pipe. The parent notes the time, spawns the
// child and blocks until two clock readings arrive; the child loads a song, starts the renderer
// and sends them. The readings can be subtracted across processes because the monotonic clock is
// shared by the whole system. Runs go one after another, each child reaped before the next starts.
extern char** environ;

namespace {

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return 1e3 * double(ts.tv_sec) + 1e-6 * double(ts.tv_nsec);
}

int child(int fd, bool synthetic, const char* file) {
  const double entry = now_ms();
  std::vector<uint8_t> song;
  std::string err;
  if (file) {
    if (!fx::read_file(file, &song, &err)) return 1;
  } else if (synthetic || fx::default_song().empty()) {
    song = fx::bench::synthetic_song();
  } else {
    song.assign(fx::default_song().begin(), fx::default_song().end());
  }
  auto r = fx::make_renderer(song, &err);
  if (!r) return 1;
  std::unique_ptr<fx::TrackThreads> threads;
  if (const char* jobs = std::getenv("FX_STARTUP_JOBS")) {
    const int n = std::atoi(jobs) > 0 ? std::atoi(jobs) : fx::usable_threads(song);
    if (n > 1) threads = std::make_unique<fx::TrackThreads>(*r->engine, n);
  }
  fx::render_start(*r);
  const double times[2] = {entry, now_ms()};
  if (write(fd, times, sizeof times) != ssize_t(sizeof times)) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool synthetic = false;
  const char* file = nullptr;
  int runs = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--child") == 0 && i + 1 < argc) {
      const char* mode = i + 2 < argc ? argv[i + 2] : "";
      return child(std::atoi(argv[i + 1]), std::strcmp(mode, "synthetic") == 0,
                   i + 3 < argc ? argv[i + 3] : nullptr);
    }
    if (std::strcmp(argv[i], "--synthetic") == 0)
      synthetic = true;
    else if (std::strcmp(argv[i], "--song") == 0 && i + 1 < argc)
      file = argv[++i];
    else if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc)
      setenv("FX_STARTUP_JOBS", argv[++i], 1);
    else
      runs = std::max(1, std::atoi(argv[i]));
  }

  std::vector<double> total, in_main;
  for (int run = 0; run < runs; ++run) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    std::string fd = std::to_string(fds[1]);
    std::vector<char*> args = {argv[0], const_cast<char*>("--child"), fd.data(),
                               const_cast<char*>(synthetic ? "synthetic" : "default")};
    if (file) args.push_back(const_cast<char*>(file));
    args.push_back(nullptr);
    pid_t pid;
    const double t0 = now_ms();
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0) return 1;
    close(fds[1]);
    double times[2];
    const bool ok = read(fds[0], times, sizeof times) == ssize_t(sizeof times);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ok) {
      std::fprintf(stderr, "fx-bench-startup: child failed\n");
      return 1;
    }
    total.push_back(times[1] - t0);
    in_main.push_back(times[1] - times[0]);
  }
  auto report = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-34s median %7.2f ms   min %7.2f ms   max %7.2f ms\n", what, v[v.size() / 2],
                v.front(), v.back());
  };
  std::printf("%s, %d runs\n",
              file ? file : synthetic || fx::default_song().empty() ? "synthetic song" : "default song",
              runs);
  report("spawn -> end of transport start", total);
  report("main  -> end of transport start", in_main);
  return 0;
}
