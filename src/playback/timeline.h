// A song's states along its time: snapshots of the engine every few seconds
// of song, taken by a walk of the song on a worker thread, from which a
// playback reaches any tick by restoring the nearest earlier snapshot and
// walking forward. A timeline of an edited song takes over the snapshots of
// the version before it that the edit does not reach.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_backend.h"
#include "engine/display_backend.h"
#include "format/edit_reach.h"
#include "engine/snapshot.h"

namespace fx {

using SongBytes = std::shared_ptr<const std::vector<uint8_t>>;

// What a song file's stream tells before it is played.
struct SongFacts {
  int16_t tempo = 0;           // of the first tempo record (0: none)
  int32_t pattern_end_tick = 0;  // first tick after every pattern's last repetition
  bool has_mixer = false;
  bool has_patterns = false;
  std::vector<std::string> track_names;
};
SongFacts song_facts(std::span<const uint8_t> stream);

// Follows the mix tick by tick as a timeline's worker walks it, to find
// where the song ends. The worker keeps a copy with every snapshot, so that
// the timeline of an edit goes on from the state the watch had there.
class MixWatch {
 public:
  virtual ~MixWatch() = default;
  virtual std::unique_ptr<MixWatch> clone() const = 0;
  // Feeds the frames of tick t (ticks come in order). True once the song
  // has ended.
  virtual bool feed(int32_t t, const int16_t* frames) = 0;
  // The song's length in frames so far (final once feed returned true).
  virtual int64_t end_frames() const = 0;
};

// The short catch-up walk: takes e from the state before the walk of tick
// `from` to the state before tick `to` (both at least kFirstSteadyTick) on
// the steady schedule, at most a snapshot spacing (a jump, a switch). The
// long one, from the song's start or an edit's first tick to the playing
// position, is the timeline worker's walk, on track threads.
void catch_up_walk(Engine& e, int32_t from, int32_t to);

// An engine that walks a song off-line, with null backends and audio memory.
struct OfflineEngine {
  std::unique_ptr<Engine> engine;
  NullClock clock;
  NullAudio audio;
  NullDisplay display;
};
// nullptr with *error when the stream cannot be loaded.
std::unique_ptr<OfflineEngine> make_offline_engine(std::span<const uint8_t> song,
                                                   std::string* error);

class Timeline {
 public:
  // Threads of the worker's walk by default (the machine's cores if fewer).
  // More gain little on the default song (its tracks share too much to run
  // apart for long) and lose much on a busy machine, where the threads that
  // wait for each other spin.
  static constexpr int kMaxWalkThreads = 2;
  static int default_walk_threads();

  struct Entry {
    std::shared_ptr<const EngineSnapshot> state;
    SongBytes origin;                        // the song version it was taken in
    std::shared_ptr<const BytePatch> patch;  // from origin to this song (null: none)
    std::shared_ptr<const MixWatch> watch;   // as it stood at this state (may be null)
  };

  // Snapshot spacing in ticks: every `spacing` ticks of song. The watch
  // says where the song ends (null: at the end of its patterns).
  Timeline(SongBytes song, uint32_t silenced, int32_t spacing,
           std::unique_ptr<MixWatch> watch = nullptr);
  ~Timeline();
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  const SongBytes& song() const { return song_; }
  uint32_t silenced() const { return silenced_; }

  // Starts the worker walk: from the song's start, or, with `older`, from
  // the latest of its states that the edit leaves as they are.
  void start(const Timeline* older);
  // The threads the worker's walk runs its tracks on (before start; 1: one).
  void set_walk_threads(int n) { walk_threads_ = n; }
  void stop();

  // The song's length in frames as the watch has found it so far (final
  // once length_known()), at most 600 s; and in ticks, rounded up.
  int64_t length_frames() const { return length_.load(); }
  int32_t length_ticks() const { return int32_t((length_.load() + kFrames - 1) / kFrames); }
  bool length_known() const { return length_known_.load(); }
  // Ticks walked so far by the worker.
  int32_t walked() const { return walked_.load(); }
  bool finished() const { return finished_.load(); }

  // Puts e (an engine holding this song or another version of the same
  // layout) into the state before the walk of `tick`; ticks 1..3 of the
  // start-up count as 0. Returns the tick it reached (the next one to play).
  int32_t seek(Engine& e, int32_t tick) const;

  // A state for a playback to switch to: asks the worker for the state at
  // the first tick at or after `from` that it walks (or has walked) past.
  void request_handover(int32_t from);
  std::shared_ptr<const EngineSnapshot> take_handover();

  size_t snapshot_bytes() const;
  size_t snapshot_count() const;

 private:
  void run(Entry from);
  void add(Entry e);
  Entry nearest(int32_t tick) const;
  void put(Engine& e, const Entry& entry) const;

  SongBytes song_;
  uint32_t silenced_;
  int32_t spacing_;
  int walk_threads_ = default_walk_threads();
  SongFacts facts_;
  std::unique_ptr<MixWatch> watch_;  // the watch before tick 0

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Entry> entries_;  // by next tick, ascending; the start entry first
  std::shared_ptr<const EngineSnapshot> handover_;
  int32_t handover_from_ = -1;

  std::atomic<int64_t> length_{0};
  std::atomic<bool> length_known_{false};
  std::atomic<int32_t> walked_{0};
  std::atomic<bool> finished_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> wanted_{-1};
  std::thread worker_;
};

// Solo flags as a walk of the stream now in e leaves them (after a patch of
// the track records, the flags of the version before would leak into the
// next walk's any-solo test).
void refresh_solo_flags(Engine& e);

}  // namespace fx
