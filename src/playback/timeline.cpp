#include "playback/timeline.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "format/timing.h"
#include "engine/steady_walk.h"
#include "format/records.h"
#include "playback/track_threads.h"

namespace fx {

namespace {

// Without a watch of its own a song ends with its patterns.
class PatternEnd final : public MixWatch {
 public:
  explicit PatternEnd(int32_t end_tick) : end_tick_(end_tick) {}
  std::unique_ptr<MixWatch> clone() const override { return std::make_unique<PatternEnd>(*this); }
  bool feed(int32_t t, const int16_t*) override { return t + 1 >= end_tick_; }
  int64_t end_frames() const override { return int64_t(end_tick_) * kFrames; }

 private:
  int32_t end_tick_;
};

template <class F>
void for_each_record(std::span<const uint8_t> s, F&& f) {
  size_t pos = 0;
  while (pos < s.size()) {
    const uint8_t op = s[pos];
    const uint32_t len = kind_record_length(op);
    if (op == kTerminator || len == 0 || pos + len > s.size()) break;
    f(pos, op);
    if (op == kEndMarker) break;
    pos += len;
  }
}

}  // namespace

SongFacts song_facts(std::span<const uint8_t> s) {
  SongFacts f;
  int16_t tempo = 0;
  double end = 0.0;
  // Only the first walk runs what lies before the start marker: the tracks
  // that play, and their numbers, begin there.
  const size_t resume = steady_resume_point(s);
  for_each_record(s, [&](size_t pos, uint8_t op) {
    const uint8_t* r = s.data() + pos;
    if (pos < resume && op != kTempo) return;
    if (op == kTempo) {
      tempo = load<int16_t>(r + tempo_rec::tempo);
      if (f.tempo == 0) f.tempo = tempo;
    } else if (op == kMixer) {
      f.has_mixer = true;
    } else if (op == kTrack) {
      const char* name = reinterpret_cast<const char*>(r + track_rec::name);
      f.track_names.emplace_back(name, strnlen(name, track_rec::name_size));
    } else if (op == kPattern) {
      f.has_patterns = true;
      const int32_t rpm = int32_t(load<int8_t>(r + pattern_rec::rows_per_beat)) * tempo;
      const int32_t rows = load<int16_t>(r + pattern_rec::rows);
      if (rpm <= 0 || rows <= 0) return;
      const double length = double(rows) * double(kSampleRate) * 60.0 / double(rpm);
      const double e =
          double(load<int16_t>(r + pattern_rec::repeats)) * length +
          double(load<int32_t>(r + pattern_rec::start_frame));
      end = std::max(end, e);
    }
  });
  f.pattern_end_tick = int32_t(std::min(std::ceil(end / kFrames), double(kSongTicks)));
  return f;
}

std::unique_ptr<OfflineEngine> make_offline_engine(std::span<const uint8_t> song,
                                                   std::string* error) {
  auto o = std::make_unique<OfflineEngine>();
  o->engine = make_engine();
  Engine& e = *o->engine;
  if (!load_stream(e, song, error)) return nullptr;
  e.clock = &o->clock;
  e.audio = &o->audio;
  e.display = &o->display;
  audio_startup(e);
  return o;
}

void catch_up_walk(Engine& e, int32_t from, int32_t to) {
  for (int32_t t = std::max(from, kFirstSteadyTick); t < to; ++t) walk_steady_tick(e, t);
}

void refresh_solo_flags(Engine& e) {
  int32_t k = 0;
  const size_t resume = steady_resume_point({e.stream.data, e.stream_length});
  for_each_record({e.stream.data, e.stream_length}, [&](size_t pos, uint8_t op) {
    if (op != kTrack || pos < resume) return;
    if (k < e.track_count && k < kTrackBuffers)
      e.solo[k] = e.stream.data[pos + track_rec::solo] != 0 ? 1 : 0;
    ++k;
  });
}

int Timeline::default_walk_threads() { return std::min(machine_threads(), kMaxWalkThreads); }

Timeline::Timeline(SongBytes song, uint32_t silenced, int32_t spacing,
                   std::unique_ptr<MixWatch> watch)
    : song_(std::move(song)), silenced_(silenced), spacing_(std::max(spacing, 1)),
      facts_(song_facts(*song_)), watch_(std::move(watch)) {
  if (!watch_) watch_ = std::make_unique<PatternEnd>(facts_.pattern_end_tick);
  length_ = watch_->end_frames();
}

Timeline::~Timeline() { stop(); }

void Timeline::stop() {
  stop_ = true;
  {
    std::lock_guard lock(mutex_);
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Timeline::start(const Timeline* older) {
  Entry from;
  if (older) {
    const EditReach reach = edit_reach(*older->song_, *song_);
    if (reach.same_layout && reach.first_tick > 0) {
      std::map<const std::vector<uint8_t>*, std::shared_ptr<const BytePatch>> patches;
      std::lock_guard lock(older->mutex_);
      for (const Entry& old : older->entries_) {
        if (old.state->next_tick > reach.first_tick) break;
        auto& patch = patches[old.origin.get()];
        if (!patch)
          patch = std::make_shared<const BytePatch>(BytePatch::between(*old.origin, *song_));
        // A state from a version with another length rule cannot carry on
        // its watch; the watch then starts afresh from the song's start.
        if (!old.watch && old.state->next_tick >= 0) break;
        entries_.push_back({old.state, old.origin, patch->empty() ? nullptr : patch, old.watch});
      }
      if (!entries_.empty()) from = entries_.back();
    }
  }
  worker_ = std::thread([this, from] { run(from); });
}

void Timeline::add(Entry e) {
  {
    std::lock_guard lock(mutex_);
    if (!entries_.empty() && entries_.back().state->next_tick >= e.state->next_tick) return;
    entries_.push_back(std::move(e));
  }
  cv_.notify_all();
}

Timeline::Entry Timeline::nearest(int32_t tick) const {
  std::unique_lock lock(mutex_);
  // The start entries come first; wait for them if the worker has not got
  // there yet (a few milliseconds after the start).
  cv_.wait(lock, [&] {
    return stop_ || (entries_.size() >= 2 && entries_[1].state->next_tick == kFirstSteadyTick) ||
           (tick < kFirstSteadyTick && !entries_.empty());
  });
  if (entries_.empty()) return {};
  if (tick < kFirstSteadyTick) return entries_.front();
  Entry best = entries_.front();
  for (const Entry& e : entries_)
    if (e.state->next_tick <= tick) best = e;
  return best;
}

void Timeline::put(Engine& e, const Entry& entry) const {
  restore_snapshot(e, *entry.state);
  if (entry.patch) entry.patch->apply(e.stream.data);
  refresh_solo_flags(e);
}

int32_t Timeline::seek(Engine& e, int32_t tick) const {
  tick = std::max(tick, 0);
  const Entry entry = nearest(tick);
  if (!entry.state) return tick;
  put(e, entry);
  if (entry.state->next_tick < 0) {
    start_steady_walks(e);
    if (tick < kFirstSteadyTick) return 0;
    catch_up_walk(e, kFirstSteadyTick, tick);
    return tick;
  }
  catch_up_walk(e, entry.state->next_tick, tick);
  return tick;
}

void Timeline::request_handover(int32_t from) {
  {
    std::lock_guard lock(mutex_);
    handover_.reset();
    // The start-up walks leave the state before tick 4, never one before.
    wanted_ = std::max(from, kFirstSteadyTick);
  }
  cv_.notify_all();
}

std::shared_ptr<const EngineSnapshot> Timeline::take_handover() {
  std::lock_guard lock(mutex_);
  return std::move(handover_);
}

size_t Timeline::snapshot_bytes() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const Entry& e : entries_) n += e.state->bytes();
  return n;
}

size_t Timeline::snapshot_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void Timeline::run(Entry from) {
  std::string error;
  auto walker = make_offline_engine(*song_, &error);
  if (!walker) {
    finished_ = true;
    length_known_ = true;
    return;
  }
  Engine& e = *walker->engine;
  e.silenced = silenced_;
  std::unique_ptr<OfflineEngine> server;  // serves handovers behind the walk

  auto serve = [&](int32_t tick) {
    if (!server) server = make_offline_engine(*song_, &error);
    server->engine->silenced = silenced_;
    const int32_t at = seek(*server->engine, tick);
    auto state = capture_snapshot(*server->engine, at);
    std::lock_guard lock(mutex_);
    handover_ = std::move(state);
  };
  auto hand_over_if_wanted = [&](int32_t next) {
    const int32_t want = wanted_.load();
    if (want < 0) return;
    wanted_ = -1;
    if (next == want) {
      auto state = capture_snapshot(e, next);
      std::lock_guard lock(mutex_);
      handover_ = std::move(state);
    } else {
      serve(want);
    }
  };

  int32_t next = 0;
  std::unique_ptr<MixWatch> watch = from.watch ? from.watch->clone() : watch_->clone();
  auto keep = [&](int32_t next_tick) {
    add({capture_snapshot(e, next_tick), song_, nullptr, watch->clone()});
  };
  if (from.state) {
    put(e, from);
    next = from.state->next_tick;
  } else {
    keep(-1);
  }
  // The worker's walk is the long catch-up walk an edit waits for: its
  // tracks side by side, planned once the state (and the edit's bytes) are
  // in.
  std::optional<TrackThreads> threads;
  if (walk_threads_ > 1) threads.emplace(e, walk_threads_);
  bool ended = false;
  if (next < 0 || !from.state) {
    start_steady_walks(e);
    next = kFirstSteadyTick;
    // The start-up walks have rendered ticks 0..5; 4 and 5 come again.
    for (int32_t t = 0; t < kFirstSteadyTick && !ended; ++t)
      ended = watch->feed(t, e.song.data + size_t(t) * (kTickBytes / 2));
    keep(next);
  }
  length_ = watch->end_frames();

  const int32_t cap = int32_t(kSongTicks);
  while (!ended && !stop_ && next < cap) {
    hand_over_if_wanted(next);
    walk_steady_tick(e, next);
    const int32_t t = next++;
    walked_ = next;
    ended = watch->feed(t, e.song.data + size_t(t) * (kTickBytes / 2));
    length_ = watch->end_frames();
    if (next % spacing_ == 0) keep(next);
  }
  if (!ended) length_ = std::min<int64_t>(length_.load(), int64_t(cap) * kFrames);
  length_known_ = true;
  finished_ = true;
  threads.reset();
  walker.reset();

  // Then serve handovers until stopped.
  for (;;) {
    int32_t want;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stop_ || wanted_.load() >= 0; });
      if (stop_) return;
      want = wanted_.exchange(-1);
    }
    serve(want);
  }
}

}  // namespace fx
