// A song's states along its time: snapshots of the engine taken by a walk
// of the song on a worker thread, from which a playback reaches any tick by
// restoring the nearest earlier snapshot and walking forward. A timeline of
// an edited song takes over the snapshots of the version before it that the
// edit does not reach.
//
// The snapshots are kept within a memory budget: once they exceed it, the
// one whose neighbours lie closest together goes, so the states stay spread
// evenly over the song and a catch-up walk stays short.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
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
#include "playback/track_edit.h"

namespace fx {

using SongBytes = std::shared_ptr<const std::vector<uint8_t>>;

// What a song file's stream tells before it is played.
struct SongFacts {
  int16_t tempo = 0;           // of the first tempo record (0: none)
  int32_t pattern_end_tick = 0;  // first tick after every pattern's last repetition
  bool has_mixer = false;
  bool has_patterns = false;
  std::vector<std::string> track_names;
  // The song's own mute and solo flags, one per track.
  std::vector<bool> track_muted, track_soloed;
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
  // The watch as it stands before tick `tick` whatever the mix before it
  // was (null: the mix decides), for a state reached without the mix of
  // every track (an edit walked again on its own tracks).
  virtual std::unique_ptr<MixWatch> blind_at(int32_t) const { return nullptr; }
};

// A song that ends at a length known beforehand (a stated length, the end
// of its patterns).
class FixedEnd final : public MixWatch {
 public:
  explicit FixedEnd(int64_t frames) : frames_(frames) {}
  std::unique_ptr<MixWatch> clone() const override { return std::make_unique<FixedEnd>(*this); }
  bool feed(int32_t t, const int16_t*) override { return int64_t(t + 1) * kFrames >= frames_; }
  int64_t end_frames() const override { return frames_; }
  std::unique_ptr<MixWatch> blind_at(int32_t) const override { return clone(); }

 private:
  int64_t frames_;
};

// The short catch-up walk: takes e from the state before the walk of tick
// `from` to the state before tick `to` (both at least kFirstSteadyTick) on
// the steady schedule. The long one, from the song's start or an edit's
// first tick to the playing position, is the timeline worker's walk, on
// track threads.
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
  // The snapshots' memory by default. The default song's 105 s then keep
  // a state every 5 s or so, and a catch-up walk stays under about 70 ms.
  static constexpr size_t kDefaultBudget = size_t(96) << 20;

  // Snapshot spacing in ticks: at most one every `spacing` ticks of song.
  // The watch says where the song ends (null: at the end of its patterns).
  Timeline(SongBytes song, uint32_t silenced, int32_t spacing,
           std::unique_ptr<MixWatch> watch = nullptr, size_t budget = kDefaultBudget);
  ~Timeline();
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  const SongBytes& song() const { return song_; }
  uint32_t silenced() const { return silenced_; }
  const SongFacts& facts() const { return facts_; }

  // Starts the worker walk: from the song's start, or, with `older`, from
  // the latest of its states that the edit leaves as they are (the worker
  // takes them over at once; `older` may go meanwhile).
  void start(std::shared_ptr<const Timeline> older = nullptr);
  // The threads the worker's walk runs its tracks on (before start; 1: one).
  void set_walk_threads(int n) { walk_threads_ = n; }
  // Asks the worker to end (it stops within one tick's walk); finished()
  // says when it has.
  void request_stop();
  // The same, and waits for it.
  void stop();

  // The song's length in frames as the watch has found it so far (final
  // once length_known()), at most 600 s.
  int64_t length_frames() const { return length_.load(); }
  bool length_known() const { return length_known_.load(); }
  // The tick up to which states are known: the worker's walk has reached it
  // (it starts from the state it took over).
  int32_t walked() const { return walked_.load(); }
  bool finished() const { return finished_.load(); }
  // The tick up to which the worker took the states from the version
  // before, walking only the tracks the edit changed (0: it did not).
  int32_t edit_walked() const { return edit_walked_.load(); }

  // The tick of the latest state at or before `tick` (ticks 1..3 of the
  // start-up count as 0), or -1 in the moment before the worker has stored
  // the song's start.
  int32_t nearest_tick(int32_t tick) const;
  // Puts e (an engine holding any song: the state brings its stream) into
  // that state. Returns the tick e's next walk renders, or -1 as above.
  // From the song's start it runs the start-up walks, which leave ticks
  // 0..3 rendered and the state before tick 4 (*from_start is then set).
  // Never waits.
  int32_t put_nearest(Engine& e, int32_t tick, bool* from_start = nullptr) const;
  // put_nearest and the catch-up walk to `tick`, waiting for the first
  // states if need be. Returns the tick reached (the next one to play).
  int32_t seek(Engine& e, int32_t tick) const;

  // Whether the worker has taken what it needs of the older version's
  // states (it holds them from then on, whatever the older one drops).
  bool took_over() const { return took_over_.load(); }
  // Keeps the snapshots within `bytes` from now on, dropping some at once
  // if they hold more (the states are spread over the song as before).
  void set_budget(size_t bytes);

  size_t snapshot_bytes() const;
  size_t snapshot_count() const;
  // The largest distance in ticks between two states kept (a catch-up walk
  // is shorter than it).
  int32_t widest_gap() const;

 private:
  struct Entry {
    std::shared_ptr<const EngineSnapshot> state;
    // Where the state's stream image holds the bytes of the song version it
    // was taken in rather than this song's: those runs, with that
    // version's bytes (null: none).
    std::shared_ptr<const BytePatch> origin;
    std::shared_ptr<const MixWatch> watch;  // as it stood at this state
    // The tracks edits walked again, laid over the state in order, each
    // with the runs where the record bytes of the version it was walked in
    // differ from this song's (null: none), as `origin` is for the state.
    struct Layer {
      std::shared_ptr<const TrackOverlay> overlay;
      std::shared_ptr<const BytePatch> origin;
    };
    std::vector<Layer> layers;
    size_t bytes() const;
  };
  // Edits in a row lay one layer each over the states after their first
  // tick; past this many, an older state is not taken (its put would grow
  // with every edit).
  static constexpr size_t kMaxLayers = 8;
  // The patches of an older timeline's entries for this song, each made
  // once.
  using Carried = std::map<const BytePatch*, std::shared_ptr<const BytePatch>>;
  // An entry of `older` for this song.
  Entry carry(const Timeline& older, const Entry& old, Carried& carried) const;
  Entry take_over(const Timeline* older);
  Entry walk_edited_tracks(const Timeline& older, Entry from);
  // The entries as they stand now (under the lock, copied).
  std::vector<Entry> entries() const;
  void run(Entry from);
  void add(Entry e);
  void keep_within_budget();
  void put(Engine& e, const Entry& entry) const;
  // The entry put_nearest takes (false: not yet there). Under the lock.
  bool nearest_locked(int32_t tick, Entry* out) const;

  SongBytes song_;
  uint32_t silenced_;
  int32_t spacing_;
  size_t budget_;
  int walk_threads_ = default_walk_threads();
  SongFacts facts_;
  std::unique_ptr<MixWatch> watch_;  // the watch before tick 0

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Entry> entries_;  // by next tick, ascending; the start entries first
  size_t entry_bytes_ = 0;

  std::atomic<int64_t> length_{0};
  std::atomic<bool> length_known_{false};
  std::atomic<int32_t> walked_{0};
  std::atomic<bool> finished_{false};
  std::atomic<int32_t> edit_walked_{0};
  std::atomic<bool> took_over_{false};
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// Solo flags as a walk of the stream now in e leaves them (after a patch of
// the track records, the flags of the version before would leak into the
// next walk's any-solo test).
void refresh_solo_flags(Engine& e);

}  // namespace fx
