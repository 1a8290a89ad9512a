#include "playback/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "format/timing.h"
#include "engine/steady_walk.h"
#include "format/records.h"
#include "playback/track_threads.h"

namespace fx {

namespace {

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

// The runs where a state's stream image holds another version's bytes, for
// a newer song: where that version (o) differs from the newer song (n2),
// found from what o differed in from the song before (n1) and what changed
// from n1 to n2, without o itself.
std::shared_ptr<const BytePatch> carry_origin(const BytePatch* old, std::span<const uint8_t> n1,
                                              std::span<const uint8_t> n2) {
  const BytePatch changed = BytePatch::between(n1, n2);
  // Every position that may differ: the union of both run lists.
  std::vector<BytePatch::Run> runs;
  if (old) runs = old->runs;
  runs.insert(runs.end(), changed.runs.begin(), changed.runs.end());
  std::sort(runs.begin(), runs.end(),
            [](const BytePatch::Run& a, const BytePatch::Run& b) { return a.offset < b.offset; });
  // Where in the old patch's bytes each of its runs starts.
  std::vector<size_t> old_at;
  if (old) {
    size_t from = 0;
    for (const BytePatch::Run& r : old->runs) {
      old_at.push_back(from);
      from += r.length;
    }
  }
  auto origin_byte = [&](uint32_t p) -> uint8_t {
    if (old) {
      auto it = std::upper_bound(old->runs.begin(), old->runs.end(), p,
                                 [](uint32_t v, const BytePatch::Run& r) { return v < r.offset; });
      if (it != old->runs.begin()) {
        --it;
        if (p < it->offset + it->length)
          return old->bytes[old_at[size_t(it - old->runs.begin())] + (p - it->offset)];
      }
    }
    return n1[p];
  };
  auto out = std::make_shared<BytePatch>();
  uint32_t done = 0;  // positions below are handled
  for (const BytePatch::Run& r : runs) {
    for (uint32_t p = std::max(r.offset, done); p < r.offset + r.length; ++p) {
      const uint8_t o = origin_byte(p);
      if (o == n2[p]) continue;
      if (!out->runs.empty() && out->runs.back().offset + out->runs.back().length == p)
        ++out->runs.back().length;
      else
        out->runs.push_back({p, 1});
      out->bytes.push_back(o);
    }
    done = std::max(done, r.offset + r.length);
  }
  if (out->empty()) return nullptr;
  return out;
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
      f.track_muted.push_back(r[track_rec::mute] != 0);
      f.track_soloed.push_back(r[track_rec::solo] != 0);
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
                   std::unique_ptr<MixWatch> watch, size_t budget)
    : song_(std::move(song)), silenced_(silenced), spacing_(std::max(spacing, 1)),
      budget_(budget), facts_(song_facts(*song_)), watch_(std::move(watch)) {
  if (!watch_) watch_ = std::make_unique<FixedEnd>(int64_t(facts_.pattern_end_tick) * kFrames);
  length_ = watch_->end_frames();
}

Timeline::~Timeline() { stop(); }

void Timeline::request_stop() {
  stop_ = true;
  {
    std::lock_guard lock(mutex_);
  }
  cv_.notify_all();
}

void Timeline::stop() {
  request_stop();
  if (worker_.joinable()) worker_.join();
}

void Timeline::start(std::shared_ptr<const Timeline> older) {
  // The worker takes over the older states itself: comparing two streams
  // takes a while, and whoever starts a timeline must not wait for it.
  worker_ = std::thread([this, older = std::move(older)]() mutable {
    Entry from = take_over(older.get());
    if (older) from = walk_edited_tracks(*older, from);
    older.reset();
    took_over_ = true;
    run(from);
  });
}

size_t Timeline::Entry::bytes() const {
  size_t n = state->bytes();
  for (const Layer& l : layers) n += l.overlay->bytes();
  return n;
}

Timeline::Entry Timeline::carry(const Timeline& older, const Entry& old, Carried& carried) const {
  auto patch = [&](const BytePatch* o) {
    auto [it, fresh] = carried.try_emplace(o);
    if (fresh) it->second = carry_origin(o, *older.song_, *song_);
    return it->second;
  };
  Entry en{old.state, patch(old.origin.get()), old.watch, {}};
  for (const Entry::Layer& l : old.layers) en.layers.push_back({l.overlay, patch(l.origin.get())});
  return en;
}

Timeline::Entry Timeline::take_over(const Timeline* older) {
  Entry from;
  if (older) {
    const EditReach reach = edit_reach(*older->song_, *song_);
    if (reach.same_layout && reach.first_tick > 0) {
      Carried carried;
      for (const Entry& old : older->entries()) {
        if (stop_ || old.state->next_tick > reach.first_tick || old.layers.size() >= kMaxLayers)
          break;
        // A state from a version with another length rule cannot carry on
        // its watch; the watch then starts afresh from the song's start.
        if (!old.watch && old.state->next_tick >= 0) break;
        from = carry(*older, old, carried);
        std::lock_guard lock(mutex_);
        entries_.push_back(from);
        entry_bytes_ += from.bytes();
      }
    }
  }
  walked_ = from.state ? std::max(from.state->next_tick, 0) : 0;
  cv_.notify_all();
  return from;
}

std::vector<Timeline::Entry> Timeline::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void Timeline::add(Entry e) {
  {
    std::lock_guard lock(mutex_);
    if (!entries_.empty() && entries_.back().state->next_tick >= e.state->next_tick) return;
    entry_bytes_ += e.bytes();
    entries_.push_back(std::move(e));
    keep_within_budget();
  }
  cv_.notify_all();
}

void Timeline::set_budget(size_t bytes) {
  std::lock_guard lock(mutex_);
  budget_ = bytes;
  keep_within_budget();
}

void Timeline::keep_within_budget() {
  // The two start entries and the latest stay: a seek to the start needs
  // them, and the worker's walk goes on from the latest.
  while (entry_bytes_ > budget_ && entries_.size() > 3) {
    size_t drop = 2;
    int32_t closest = INT32_MAX;
    for (size_t i = 2; i + 1 < entries_.size(); ++i) {
      const int32_t d = entries_[i + 1].state->next_tick - entries_[i - 1].state->next_tick;
      if (d < closest) {
        closest = d;
        drop = i;
      }
    }
    entry_bytes_ -= entries_[drop].bytes();
    entries_.erase(entries_.begin() + long(drop));
  }
}

void Timeline::put(Engine& e, const Entry& entry) const {
  restore_snapshot(e, *entry.state);
  // The image holds the bytes of the version it was taken in where that
  // differs from this song: this song's bytes go there.
  if (entry.origin)
    for (const BytePatch::Run& r : entry.origin->runs)
      std::memcpy(e.stream.data + r.offset, song_->data() + r.offset, r.length);
  for (const Entry::Layer& l : entry.layers) {
    apply_overlay(e, *l.overlay);
    if (l.origin)
      for (const BytePatch::Run& r : l.origin->runs)
        std::memcpy(e.stream.data + r.offset, song_->data() + r.offset, r.length);
  }
  refresh_solo_flags(e);
}

Timeline::Entry Timeline::walk_edited_tracks(const Timeline& older, Entry from) {
  if (stop_) return from;
  const TrackEdit plan = plan_track_edit(*older.song_, *song_);
  if (!plan.possible) return from;
  // The older version's states after the one the walk starts from: up to
  // the first tick the edit changes they are this version's as they are
  // (a device field reaches no further back than its track's first
  // pattern); after it, where the length watch does not depend on the mix,
  // they take the edited tracks walked again, as one more layer.
  Carried carried;
  std::vector<Entry> later;
  std::vector<int32_t> stops;
  for (const Entry& old : older.entries()) {
    if (stop_) return from;
    if (from.state && old.state->next_tick <= from.state->next_tick) continue;
    if (old.layers.size() >= kMaxLayers) break;
    if (old.state->next_tick <= plan.first_tick) {
      if (!old.watch && old.state->next_tick >= 0) break;
      from = carry(older, old, carried);
      add(from);
      walked_ = from.state->next_tick;
      continue;
    }
    auto watch = watch_->blind_at(old.state->next_tick);
    if (!watch) break;
    later.push_back(carry(older, old, carried));
    later.back().watch = std::move(watch);
    stops.push_back(old.state->next_tick);
  }
  if (stops.empty() || !from.state || from.state->next_tick < kFirstSteadyTick) return from;
  std::string error;
  auto walker = make_offline_engine(*song_, &error);
  if (!walker) return from;
  Engine& e = *walker->engine;
  e.silenced = silenced_;
  put(e, from);
  auto at = [&](int32_t tick) -> Entry& {
    return *std::find_if(later.begin(), later.end(),
                         [&](const Entry& en) { return en.state->next_tick == tick; });
  };
  Entry reached = from;
  TrackEdit edit = plan;
  // A horizon met before the first state kept: from the start again with
  // the tracks it needs (a few times at most).
  for (int tries = 0; tries < 3 && !stop_; ++tries) {
    put(e, from);
    const EditWalkEnd end = walk_edit(
        e, edit, *older.song_, from.state->next_tick, stops.back(), stops,
        [&](std::shared_ptr<const TrackOverlay> o) {
          Entry en = at(o->next_tick);
          en.watch = watch_->blind_at(o->next_tick);
          // A layer of the same tracks or fewer says nothing this one
          // does not: so flipping one field back and forth stays one layer.
          std::erase_if(en.layers, [&](const Entry::Layer& l) {
            return (l.overlay->walked & ~o->walked) == 0;
          });
          en.layers.push_back({std::move(o), nullptr});
          reached = en;
          add(std::move(en));
          edit_walked_ = reached.state->next_tick;
          walked_ = reached.state->next_tick;
        },
        [&](int32_t tick, Engine& x) {
          put(x, at(tick));
        },
        2, &stop_);
    if (reached.state != from.state || !end.needs) break;
    const size_t before = edit.tracks.size();
    edit.widen(end.needs);
    if (edit.tracks.size() == before || int(edit.tracks.size()) >= e.track_count) break;
  }
  return reached;
}

bool Timeline::nearest_locked(int32_t tick, Entry* out) const {
  // The song's start comes first (at once): from there any tick can be
  // walked to.
  if (entries_.empty()) return false;
  *out = entries_.front();
  if (tick >= kFirstSteadyTick)
    for (const Entry& en : entries_)
      if (en.state->next_tick <= tick) *out = en;
  return true;
}

int32_t Timeline::nearest_tick(int32_t tick) const {
  std::lock_guard lock(mutex_);
  Entry entry;
  if (!nearest_locked(std::max(tick, 0), &entry)) return -1;
  return std::max(entry.state->next_tick, 0);
}

int32_t Timeline::put_nearest(Engine& e, int32_t tick, bool* from_start) const {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    if (!nearest_locked(std::max(tick, 0), &entry)) return -1;
  }
  put(e, entry);
  if (from_start) *from_start = entry.state->next_tick < 0;
  if (entry.state->next_tick >= 0) return entry.state->next_tick;
  start_steady_walks(e);
  return kFirstSteadyTick;
}

int32_t Timeline::seek(Engine& e, int32_t tick) const {
  tick = std::max(tick, 0);
  bool from_start = false;
  int32_t at;
  while ((at = put_nearest(e, tick, &from_start)) < 0) {
    std::unique_lock lock(mutex_);
    if (stop_) return tick;
    cv_.wait_for(lock, std::chrono::milliseconds(5));
  }
  if (from_start && tick < kFirstSteadyTick) return 0;
  catch_up_walk(e, at, tick);
  return tick;
}

size_t Timeline::snapshot_bytes() const {
  std::lock_guard lock(mutex_);
  return entry_bytes_;
}

size_t Timeline::snapshot_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

int32_t Timeline::widest_gap() const {
  std::lock_guard lock(mutex_);
  int32_t widest = 0;
  for (size_t i = 2; i < entries_.size(); ++i)
    widest = std::max(widest, entries_[i].state->next_tick - entries_[i - 1].state->next_tick);
  return widest;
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

  int32_t next = 0;
  std::unique_ptr<MixWatch> watch = from.watch ? from.watch->clone() : watch_->clone();
  auto keep = [&](int32_t next_tick) {
    add({capture_snapshot(e, next_tick), nullptr, watch->clone(), {}});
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
  walked_ = next;

  const int32_t cap = int32_t(kSongTicks);
  while (!ended && !stop_ && next < cap) {
    walk_steady_tick(e, next);
    const int32_t t = next++;
    ended = watch->feed(t, e.song.data + size_t(t) * (kTickBytes / 2));
    length_ = watch->end_frames();
    if (next % spacing_ == 0) keep(next);
    walked_ = next;
  }
  if (!ended) length_ = std::min<int64_t>(length_.load(), int64_t(cap) * kFrames);
  if (!stop_) length_known_ = true;  // not when stopped halfway
  finished_ = true;
}

}  // namespace fx
