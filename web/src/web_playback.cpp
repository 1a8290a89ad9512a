#include "web_playback.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "engine/steady_walk.h"
#include "songfile/song_file.h"
#include "format/edit_reach.h"

namespace fx::web {

namespace {

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// A state of the song's walk, as the player's timeline keeps them: taken in
// `origin`, with the bytes that turn it into this version's.
struct Snapshot {
  std::shared_ptr<const EngineSnapshot> state;
  SongBytes origin;
  std::shared_ptr<const BytePatch> patch;  // null: none
  TailDetector tail;                       // the length rule's state there
};

struct WebPlayback::Version {
  SongBytes song;
  SongFacts facts;
  LengthChoice length{LengthSource::tail, 0};
  int64_t pattern_end = 0;
  int32_t number = 0;
  std::unique_ptr<OfflineEngine> play;    // walks what is heard
  std::unique_ptr<OfflineEngine> walker;  // walks the song ahead
  std::vector<Snapshot> snapshots;        // by next tick, ascending
  int32_t walked = -1;                    // the walker's next tick (-1: not started)
  bool walk_done = false;
  TailDetector tail{0};

  bool by_tail() const { return length.source == LengthSource::tail; }
  bool known() const { return !by_tail() || tail.done() || walk_done; }
  int64_t frames() const {
    if (!by_tail()) return length.frames;
    return walk_done || tail.done() ? tail.end() : std::max<int64_t>(tail.end(), 0);
  }

  void put(Engine& e, const Snapshot& s) const {
    restore_snapshot(e, *s.state);
    if (s.patch) s.patch->apply(e.stream.data);
    refresh_solo_flags(e);
  }
  const Snapshot* nearest(int32_t tick) const {
    const Snapshot* best = nullptr;
    for (const Snapshot& s : snapshots)
      if (s.state->next_tick <= std::max(tick, kFirstSteadyTick - 1) || !best) best = &s;
    return best;
  }
  void keep(int32_t next_tick) {
    snapshots.push_back({capture_snapshot(*walker->engine, next_tick), song, nullptr, tail});
  }

  // Puts e into the state before the walk of `tick` (ticks 1..3 of the
  // start-up count as 0); returns the tick it reached.
  int32_t seek(Engine& e, int32_t tick) const {
    tick = std::max(tick, 0);
    const Snapshot* s = nearest(tick);
    put(e, *s);
    if (s->state->next_tick < 0) {
      start_steady_walks(e);
      if (tick < kFirstSteadyTick) return 0;
      catch_up_walk(e, kFirstSteadyTick, tick);
      return tick;
    }
    catch_up_walk(e, s->state->next_tick, tick);
    return tick;
  }

  // One step of the walk ahead: the start-up walks, or one tick.
  void walk_one() {
    Engine& e = *walker->engine;
    if (walked < 0) {
      start_steady_walks(e);
      // The start-up walks have rendered ticks 0..3 as they are heard.
      for (int32_t t = 0; t < kFirstSteadyTick; ++t)
        if (by_tail()) tail.feed(int64_t(t) * kFrames, {e.song.data + size_t(t) * 2 * kFrames, 2 * size_t(kFrames)});
      walked = kFirstSteadyTick;
      keep(walked);
      return;
    }
    walk_steady_tick(e, walked);
    if (by_tail())
      tail.feed(int64_t(walked) * kFrames,
                {e.song.data + size_t(walked) * 2 * kFrames, 2 * size_t(kFrames)});
    ++walked;
    if (walked % kSpacing == 0) keep(walked);
    const int64_t cap = by_tail() ? kMaxSongFrames : std::min(length.frames, kMaxSongFrames);
    if ((by_tail() && tail.done()) || int64_t(walked) * kFrames >= cap) {
      walk_done = true;
      walker.reset();  // its memory goes back before the next version needs some
    }
  }
};

WebPlayback::WebPlayback() = default;
WebPlayback::~WebPlayback() = default;

std::unique_ptr<WebPlayback::Version> WebPlayback::make_version(std::vector<uint8_t> stream,
                                                                const Version* older,
                                                                std::string* error) {
  auto v = std::make_unique<Version>();
  v->song = std::make_shared<const std::vector<uint8_t>>(std::move(stream));
  v->facts = song_facts(*v->song);
  SongFile file;
  file.stream = *v->song;
  const SongTiming timing = song_timing(*v->song);
  v->length = choose_length(file, timing, 0);
  v->pattern_end = timing.pattern_end;
  v->tail = TailDetector(timing.pattern_end);
  v->play = make_offline_engine(*v->song, error);
  v->walker = v->play ? make_offline_engine(*v->song, error) : nullptr;
  if (!v->play || !v->walker) return nullptr;
  v->play->engine->silenced = silenced_;
  v->walker->engine->silenced = silenced_;
  v->number = ++version_count_;

  // The states of the older version that the edit leaves as they were, with
  // its bytes put in; the length rule's state carries over only where the
  // rule is the same.
  if (older) {
    const EditReach reach = edit_reach(*older->song, *v->song);
    const bool same_rule = older->by_tail() == v->by_tail() && older->pattern_end == v->pattern_end;
    if (reach.same_layout && reach.first_tick > 0 && same_rule) {
      std::map<const std::vector<uint8_t>*, std::shared_ptr<const BytePatch>> patches;
      for (const Snapshot& s : older->snapshots) {
        if (s.state->next_tick > reach.first_tick) break;
        auto& patch = patches[s.origin.get()];
        if (!patch) patch = std::make_shared<const BytePatch>(BytePatch::between(*s.origin, *v->song));
        v->snapshots.push_back({s.state, s.origin, patch->empty() ? nullptr : patch, s.tail});
      }
    }
  }
  if (v->snapshots.empty()) {
    v->snapshots.push_back({capture_snapshot(*v->walker->engine, -1), v->song, nullptr, v->tail});
  } else {
    const Snapshot& from = v->snapshots.back();
    v->put(*v->walker->engine, from);
    v->walked = from.state->next_tick;
    v->tail = from.tail;
  }
  return v;
}

bool WebPlayback::load(std::vector<uint8_t> stream, std::string* error) {
  auto v = make_version(std::move(stream), current_.get(), error);
  if (!v) return false;
  if (!current_) {
    current_ = std::move(v);
    jump(0);
  } else {
    pending_ = std::move(v);  // a newer edit replaces one still waiting
  }
  return true;
}

int32_t WebPlayback::version() const { return current_ ? current_->number : 0; }
int64_t WebPlayback::length_frames() const { return current_ ? current_->frames() : 0; }
bool WebPlayback::length_known() const { return current_ && current_->known(); }
const SongFacts& WebPlayback::facts() const {
  static const SongFacts none;
  return current_ ? current_->facts : none;
}

void WebPlayback::jump(int64_t frame) {
  frame = std::clamp<int64_t>(frame, 0, int64_t(kSongTicks) * kFrames - 1);
  const int32_t tick = int32_t(frame / kFrames);
  const int32_t at = current_->seek(*current_->play->engine, tick);
  // A start at one of the first ticks runs the start-up walks, which leave
  // ticks 0..3 rendered.
  walked_to_ = at < kFirstSteadyTick ? kFirstSteadyTick : at;
  next_tick_ = tick;
  next_begin_ = int(frame % kFrames);
}

void WebPlayback::seek_frame(int64_t frame) {
  if (!current_) return;
  if (length_known() && frame >= length_frames()) frame = std::max<int64_t>(length_frames() - 1, 0);
  jump(frame);
}

void WebPlayback::set_loop(int64_t begin, int64_t end) {
  loop_begin_ = std::max<int64_t>(begin, 0);
  loop_end_ = std::max(end, loop_begin_);
}

bool WebPlayback::next(Piece* out) {
  if (!current_) return false;
  try_switch();
  const bool looping = loop_on_ && loop_end_ > loop_begin_;
  if (looping && position_frame() >= loop_end_) jump(loop_begin_);
  if (!looping && length_known() && position_frame() >= length_frames()) return false;

  Engine& e = *current_->play->engine;
  const int32_t t = next_tick_;
  if (t >= walked_to_) {
    walk_steady_tick(e, t);
    walked_to_ = t + 1;
    for (int k = 0; k < kTrackSlots; ++k)
      levels_[k] = 0.5f * e.peak_left[k] + 0.5f * e.peak_right[k];
  }
  int64_t stop = int64_t(t + 1) * kFrames;
  if (looping && loop_end_ > position_frame()) stop = std::min(stop, loop_end_);
  if (!looping && length_known())
    stop = std::min(stop, std::max(length_frames(), position_frame() + 1));
  out->tick = t;
  out->frames = e.song.data + size_t(t) * 2 * kFrames;
  out->begin = next_begin_;
  out->end = int(stop - int64_t(t) * kFrames);
  out->version = current_->number;
  out->levels = levels_;
  if (out->end >= kFrames) {
    ++next_tick_;
    next_begin_ = 0;
  } else {
    next_begin_ = out->end;
  }
  return true;
}

bool WebPlayback::set_silenced(uint32_t mask) {
  if (mask == silenced_ || !current_) return true;
  silenced_ = mask;
  current_->play->engine->silenced = mask;
  // The snapshots hold states walked with the old mask; they still fit as
  // long as no tick's mix reaches later ticks. Otherwise the walk ahead
  // starts again with the new mask.
  const bool kept = !mix_carried_on(*current_->song);
  std::string error;
  if (!kept) {
    auto fresh = make_version(std::vector<uint8_t>(*current_->song), nullptr, &error);
    if (fresh) {
      fresh->play = std::move(current_->play);
      fresh->number = current_->number;
      --version_count_;
      current_ = std::move(fresh);
    }
  }
  if (pending_) {
    // The edit's walk ran with the old mask: take it up again.
    auto again = make_version(std::vector<uint8_t>(*pending_->song), current_.get(), &error);
    pending_.reset();
    if (again) {
      again->number = version_count_;
      pending_ = std::move(again);
    }
  }
  return kept;
}

// The switch to the edited version, once its walk has got to the position
// that plays (at a tick boundary, so that no tick mixes two versions).
bool WebPlayback::try_switch() {
  if (!pending_ || next_begin_ != 0) return false;
  if (!pending_->walk_done && pending_->walked < next_tick_) return false;
  current_ = std::move(pending_);
  const int32_t at = current_->seek(*current_->play->engine, next_tick_);
  walked_to_ = at < kFirstSteadyTick ? kFirstSteadyTick : at;
  return true;
}

bool WebPlayback::work(double budget_ms) {
  const double until = now_ms() + budget_ms;
  do {
    Version* v = pending_ && !pending_->walk_done ? pending_.get()
                 : current_ && !current_->walk_done ? current_.get()
                                                    : nullptr;
    if (!v) return false;
    // An edit's walk only has to reach the position; past it, the walk
    // ahead of the version that plays comes first.
    if (v == pending_.get() && v->walked >= next_tick_ && current_ && !current_->walk_done)
      v = current_.get();
    for (int i = 0; i < 8 && !v->walk_done; ++i) v->walk_one();
  } while (now_ms() < until);
  return true;
}

}  // namespace fx::web
