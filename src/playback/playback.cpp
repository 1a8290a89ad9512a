#include "playback/playback.h"

#include <algorithm>

#include "engine/steady_walk.h"
#include "format/edit_reach.h"

namespace fx {

struct Playback::Version {
  SongBytes song;
  std::unique_ptr<OfflineEngine> engine;
  std::unique_ptr<Timeline> timeline;
  int32_t number = 0;
};

Playback::Playback(WatchMaker watch) : watch_maker_(std::move(watch)) {}

Playback::~Playback() = default;

std::unique_ptr<Playback::Version> Playback::make_version(SongBytes song, const Timeline* older,
                                                          std::string* error) {
  auto v = std::make_unique<Version>();
  v->engine = make_offline_engine(*song, error);
  if (!v->engine) return nullptr;
  v->engine->engine->silenced = silenced_;
  v->song = song;
  v->timeline = std::make_unique<Timeline>(song, silenced_, kSpacing,
                                           watch_maker_ ? watch_maker_(*song) : nullptr);
  v->timeline->set_walk_threads(walk_threads_);
  v->timeline->start(older);
  v->number = ++version_;
  return v;
}

bool Playback::open(SongBytes song, std::string* error) {
  pending_.reset();
  current_.reset();
  auto v = make_version(std::move(song), nullptr, error);
  if (!v) return false;
  current_ = std::move(v);
  timeline_ = current_->timeline.get();
  facts_ = song_facts(*current_->song);
  jump(0);
  return true;
}

int32_t Playback::version() const { return current_ ? current_->number : 0; }

bool Playback::switch_ready_at(int64_t frame) const {
  if (!pending_) return false;
  frame = std::clamp<int64_t>(frame, 0, int64_t(kSongTicks) * kFrames - 1);
  return pending_->timeline->walked() > int32_t(frame / kFrames) || pending_->timeline->finished();
}

void Playback::jump(int64_t frame) {
  frame = std::clamp<int64_t>(frame, 0, int64_t(kSongTicks) * kFrames - 1);
  const int32_t tick = int32_t(frame / kFrames);
  // An edit whose worker has got past the target: the jump is the switch.
  if (switch_ready_at(frame)) {
    current_ = std::move(pending_);
    timeline_ = current_->timeline.get();
    facts_ = song_facts(*current_->song);
  }
  handover_asked_ = false;
  handover_.reset();
  const int32_t at = timeline_->seek(*current_->engine->engine, tick);
  // A start at one of the first ticks runs the start-up walks, which leave
  // ticks 0..3 rendered.
  walked_to_ = at < kFirstSteadyTick ? kFirstSteadyTick : at;
  walked_silenced_ = silenced_;
  next_tick_ = tick;
  next_begin_ = int(frame % kFrames);
}

void Playback::seek_frame(int64_t frame) {
  const int64_t len = length_frames();
  if (length_known() && frame >= len) frame = std::max<int64_t>(len - 1, 0);
  jump(frame);
}

void Playback::set_loop(int64_t begin, int64_t end) {
  loop_begin_ = std::max<int64_t>(begin, 0);
  loop_end_ = std::max(end, loop_begin_);
}

int64_t Playback::length_frames() const { return timeline_ ? timeline_->length_frames() : 0; }
bool Playback::length_known() const { return timeline_ && timeline_->length_known(); }

bool Playback::next(Piece* out) {
  if (!current_) return false;
  const bool looping = loop_on_ && loop_end_ > loop_begin_;
  if (looping && position_frame() >= loop_end_) jump(loop_begin_);
  if (!looping && length_known() && position_frame() >= length_frames()) {
    if (!repeat_ || length_frames() == 0) return false;
    jump(0);
  }

  Engine& e = *current_->engine->engine;
  const int32_t t = next_tick_;
  if (t >= walked_to_) {
    walk_steady_tick(e, t);
    walked_to_ = t + 1;
    walked_silenced_ = silenced_;
    for (int k = 0; k < kTrackSlots; ++k)
      levels_[k] = 0.5f * e.peak_left[k] + 0.5f * e.peak_right[k];
  }
  int64_t stop = int64_t(t + 1) * kFrames;
  if (looping && loop_end_ > position_frame()) stop = std::min(stop, loop_end_);
  if (!looping && length_known()) stop = std::min(stop, std::max(length_frames(), position_frame() + 1));
  out->tick = t;
  out->frames = e.song.data + size_t(t) * (kTickBytes / 2);
  out->begin = next_begin_;
  out->end = int(stop - int64_t(t) * kFrames);
  out->version = current_->number;
  out->silenced = walked_silenced_;
  out->levels = levels_;
  if (out->end >= kFrames) {
    ++next_tick_;
    next_begin_ = 0;
  } else {
    next_begin_ = out->end;
  }
  return true;
}

bool Playback::set_silenced(uint32_t mask) {
  if (mask == silenced_) return true;
  silenced_ = mask;
  current_->engine->engine->silenced = mask;
  // The snapshots hold states walked with the old mask; they still fit as
  // long as no tick's mix reaches later ticks.
  const bool kept = !mix_carried_on(*current_->song);
  if (!kept) restart_timeline();
  if (pending_) {
    // The edit's worker walks with the old mask: start it again.
    pending_->engine->engine->silenced = mask;
    auto older = std::move(pending_);
    std::string error;
    pending_ = make_version(older->song, timeline_, &error);
    handover_asked_ = false;
    handover_.reset();
  }
  return kept;
}

void Playback::restart_timeline() {
  auto fresh = std::make_unique<Timeline>(current_->song, silenced_, kSpacing,
                                          watch_maker_ ? watch_maker_(*current_->song) : nullptr);
  fresh->set_walk_threads(walk_threads_);
  fresh->start(nullptr);
  current_->timeline = std::move(fresh);
  timeline_ = current_->timeline.get();
}

bool Playback::reload(SongBytes song, std::string* error) {
  // A newer edit replaces one still waiting for its switch; the playing
  // version's states are the ones to take up.
  auto v = make_version(std::move(song), timeline_, error);
  if (!v) return false;
  pending_ = std::move(v);
  handover_asked_ = false;
  handover_.reset();
  return true;
}

bool Playback::poll_switch() {
  if (!pending_) return false;
  Timeline& line = *pending_->timeline;
  // At the end nothing plays on towards a handover: the switch is a jump to
  // where the playback stands, once the edit's worker has got there.
  const bool looping = loop_on_ && loop_end_ > loop_begin_;
  if (!looping && length_known() && position_frame() >= length_frames()) {
    if (!switch_ready_at(position_frame())) return false;
    jump(position_frame());
    return true;
  }
  if (!handover_asked_) {
    // Ask once the worker is close: it then serves the state from its
    // nearest snapshot within a few milliseconds.
    const int32_t at = std::max(next_tick_, kFirstSteadyTick) + kSwitchLead;
    if (line.walked() + kSpacing < at && !line.finished()) return false;
    line.request_handover(at);
    handover_asked_ = true;
  }
  if (!handover_) handover_ = line.take_handover();
  if (!handover_) return false;
  const int32_t h = handover_->next_tick;
  // Wait for the walk to get there; one taken too late is walked up to the
  // position (or asked for again when far behind).
  if (h > next_tick_ + 2 * kSwitchLead) {
    handover_.reset();
    handover_asked_ = false;
    return false;
  }
  if (h > next_tick_ || (h == next_tick_ && next_begin_ != 0)) return false;
  if (next_tick_ - h > kSpacing) {
    handover_.reset();
    handover_asked_ = false;
    return false;
  }
  Engine& e = *pending_->engine->engine;
  restore_snapshot(e, *handover_);
  catch_up_walk(e, h, next_tick_);
  walked_to_ = next_tick_;
  walked_silenced_ = silenced_;
  handover_.reset();
  handover_asked_ = false;
  current_ = std::move(pending_);
  timeline_ = current_->timeline.get();
  facts_ = song_facts(*current_->song);
  return true;
}

}  // namespace fx
