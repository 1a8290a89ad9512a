#include "playback/playback.h"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/steady_walk.h"
#include "format/edit_reach.h"

namespace fx {

namespace {

// The walking thread's own time: what a walk costs, whatever else the
// machine runs meanwhile.
double thread_ms() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

constexpr double kTickMs = 1000.0 / 60.0;
// A switch hands over once it has this many ticks rendered again, even if
// it has not caught up with the end of the queue (a heavy song).
constexpr size_t kBatchTicks = 4;

}  // namespace

// A version of what plays: a song, the tracks silenced on top of its own
// mute and solo, and the timeline of its states. Takes of one song whose
// mix reaches no later tick share a timeline: the mute changes only the mix.
struct Playback::Take {
  uint64_t id = 0;
  SongBytes song;
  uint32_t silenced = 0;
  int32_t version = 0;
  bool mix_carried = false;
  std::shared_ptr<Timeline> timeline;
  std::shared_ptr<const SongFacts> facts;
};

// An engine and the state it holds.
struct Playback::Walker {
  std::unique_ptr<OfflineEngine> engine;
  uint64_t take = 0;       // whose state it holds (0: none)
  int32_t walked_to = -1;  // the tick its next walk renders
  int32_t last_walked = -1;  // the tick whose frames its song buffer holds
  bool fresh_start = false;  // the start-up walks just ran: ticks 0..3 are there too
  float levels[kTrackSlots] = {};

  bool can_render(const Take& t, int32_t tick) const {
    return take == t.id &&
           (walked_to == tick || last_walked == tick || (fresh_start && tick < kFirstSteadyTick));
  }
};

class Playback::Reaper {
 public:
  Reaper() : thread_([this] { run(); }) {}
  ~Reaper() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void take(std::shared_ptr<Timeline> t) {
    t->request_stop();
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(t));
    }
    wake_.notify_all();
  }
  void stop_walks() {
    std::lock_guard lock(mutex_);
    for (const auto& t : waiting_) t->request_stop();
  }
  size_t snapshot_bytes() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& t : waiting_) n += t->snapshot_bytes();
    return n;
  }
  // Sets a timeline's budget here: what it drops is freed off the playing
  // thread too.
  void trim(std::shared_ptr<Timeline> t, size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      trims_.push_back({std::move(t), bytes});
    }
    wake_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !waiting_.empty() || !trims_.empty(); });
      if (stop_) trims_.clear();  // the timelines go anyway
      if (!trims_.empty()) {
        auto [line, bytes] = std::move(trims_.front());
        trims_.erase(trims_.begin());
        lock.unlock();
        line->set_budget(bytes);
        line.reset();
        lock.lock();
        continue;
      }
      if (waiting_.empty()) return;
      std::shared_ptr<Timeline> t = std::move(waiting_.front());
      waiting_.erase(waiting_.begin());
      lock.unlock();
      t.reset();  // joins its worker, frees its snapshots
      lock.lock();
    }
  }
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Timeline>> waiting_;
  std::vector<std::pair<std::shared_ptr<Timeline>, size_t>> trims_;
  bool stop_ = false;
  std::thread thread_;
};

Playback::Playback(TickQueue& queue, WatchMaker watch)
    : queue_(queue), watch_maker_(std::move(watch)), reaper_(std::make_unique<Reaper>()) {}

Playback::~Playback() {
  stop_walks();
  pending_.reset();
  current_.reset();
}

std::shared_ptr<Playback::Take> Playback::make_take(SongBytes song, uint32_t silenced,
                                                    int32_t version,
                                                    std::shared_ptr<Timeline> timeline,
                                                    const Take* older) {
  auto t = std::make_shared<Take>();
  t->id = ++take_ids_;
  t->song = song;
  t->silenced = silenced;
  t->version = version;
  t->mix_carried = mix_carried_on(*song);
  if (!timeline) {
    timeline = std::make_shared<Timeline>(song, silenced, kSpacing,
                                          watch_maker_ ? watch_maker_(*song) : nullptr);
    timeline->set_walk_threads(walk_threads_);
    // The states of the version before fit where the edit does not reach,
    // if they were walked with these tracks silenced or the mix reaches no
    // later tick in either.
    std::shared_ptr<const Timeline> from;
    if (older && (older->timeline->silenced() == silenced ||
                  (!older->mix_carried && !t->mix_carried)))
      from = older->timeline;
    timeline->start(std::move(from));
  }
  t->timeline = std::move(timeline);
  t->facts = std::make_shared<const SongFacts>(t->timeline->facts());
  return t;
}

void Playback::drop_take(std::shared_ptr<Take>& take) {
  if (!take) return;
  // The last hold on a timeline: its walk ends and it is freed in the
  // background; nothing waits for it here.
  if (take.use_count() == 1 && take->timeline.use_count() == 1)
    reaper_->take(std::move(take->timeline));
  take.reset();
}


bool Playback::open(SongBytes song, std::string* error) {
  if (!loadable(*song, error)) return false;
  drop_take(pending_);
  drop_take(current_);
  main_ = std::make_unique<Walker>();
  spare_ = std::make_unique<Walker>();
  main_->engine = make_offline_engine(*song, error);
  spare_->engine = make_offline_engine(*song, error);
  if (!main_->engine || !spare_->engine) return false;
  current_ = make_take(std::move(song), silenced_, ++versions_, nullptr, nullptr);
  next_tick_ = 0;
  next_begin_ = 0;
  jump(0, current_);
  return true;
}

int32_t Playback::version() const { return current_ ? current_->version : 0; }
const Timeline& Playback::timeline() const { return *current_->timeline; }

size_t Playback::snapshot_bytes() const {
  size_t n = 0;
  if (current_) n += current_->timeline->snapshot_bytes();
  if (pending_ && (!current_ || pending_->timeline != current_->timeline))
    n += pending_->timeline->snapshot_bytes();
  n += reaper_->snapshot_bytes();
  return n;
}

// ---- Commands ----------------------------------------------------------------

void Playback::jump(int64_t frame, std::shared_ptr<Take> take) {
  jump_to_ = std::clamp<int64_t>(frame, 0, int64_t(kSongFrames) - 1);
  jump_take_ = std::move(take);
  switch_ready_ = false;
  batch_.clear();
  ended_ = false;
}

void Playback::seek_frame(int64_t frame) {
  if (!current_) return;
  const Timeline& line = *current_->timeline;
  if (line.length_known() && frame >= line.length_frames())
    frame = std::max<int64_t>(line.length_frames() - 1, 0);
  jump(frame, nullptr);
}

void Playback::set_loop(int64_t begin, int64_t end, bool on) {
  loop_begin_ = std::max<int64_t>(begin, 0);
  loop_end_ = std::max(end, loop_begin_);
  loop_on_ = on;
}

void Playback::begin_pending(std::shared_ptr<Take> take) {
  drop_take(pending_);
  pending_ = std::move(take);
  switch_ready_ = false;
  batch_.clear();
  pending_since_ = std::chrono::steady_clock::now();
  pending_walked_at_start_ = pending_ ? pending_->timeline->walked() : 0;
  pending_slowness_ = 0.0;
}

void Playback::set_silenced(uint32_t mask) {
  if (mask == silenced_ || !current_) return;
  silenced_ = mask;
  // Back to what plays: nothing to switch to.
  if (pending_ && pending_->song == current_->song && mask == current_->silenced) {
    begin_pending(nullptr);
    if (outgoing_trimmed_) reaper_->trim(current_->timeline, Timeline::kDefaultBudget);
    outgoing_trimmed_ = false;
    return;
  }
  const std::shared_ptr<Take>& latest = pending_ ? pending_ : current_;
  // The states of a song whose mix reaches no later tick are those of any
  // mute: the timeline stays. Otherwise the song is walked again with them.
  begin_pending(make_take(latest->song, mask, latest->version,
                          latest->mix_carried ? nullptr : latest->timeline, nullptr));
}

bool Playback::loadable(const std::vector<uint8_t>& song, std::string* error) {
  if (song.size() < kStreamSize) return true;
  *error = "song is " + std::to_string(song.size()) +
           " bytes; a project stream must be shorter than " + std::to_string(kStreamSize) +
           " bytes";
  return false;
}

bool Playback::reload(SongBytes song, std::string* error) {
  if (!current_) return open(std::move(song), error);
  if (!loadable(*song, error)) return false;
  // A newer edit replaces one still waiting for its switch; the states of
  // the latest version are the ones to take over.
  const Take& latest = pending_ ? *pending_ : *current_;
  begin_pending(make_take(std::move(song), silenced_, ++versions_, nullptr, &latest));
  return true;
}

// ---- Steps -------------------------------------------------------------------

bool Playback::step() {
  if (!current_) return false;
  if (jump_to_ >= 0) return step_jump();
  // The device first: the queue is kept full before anything is prepared.
  const TickQueue::State st = queue_.state();
  if (!ended_ && st.frames_ahead < int64_t(kLeadTicks) * kFrames &&
      st.tail - st.head < uint64_t(TickQueue::kCapacity) && produce())
    return true;
  if (pending_ && !outgoing_trimmed_ && pending_->timeline != current_->timeline &&
      pending_->timeline->took_over()) {
    // Whatever the waiting version needs of the playing one's states it
    // holds by now: the playing one only plays on until the switch.
    reaper_->trim(current_->timeline, kOutgoingBudget);
    outgoing_trimmed_ = true;
  }
  if (pending_ && step_switch()) return true;
  return step_loop_start();
}

void Playback::stop_walks() {
  for (const auto& t : {current_, pending_})
    if (t) t->timeline->request_stop();
  reaper_->stop_walks();
}

void Playback::run_until_idle(int limit) {
  for (int i = 0; i < limit && step(); ++i) {
  }
}

const int16_t* Playback::render(Walker& w, int32_t t) {
  Engine& e = *w.engine->engine;
  if (w.walked_to == t) {
    const bool timed = &w == main_.get();
    const double began = timed ? thread_ms() : 0.0;
    walk_steady_tick(e, t);
    if (timed) note_pace(thread_ms() - began);
    w.walked_to = t + 1;
    w.last_walked = t;
    w.fresh_start = false;
    for (int k = 0; k < kTrackSlots; ++k)
      w.levels[k] = 0.5f * e.peak_left[k] + 0.5f * e.peak_right[k];
  }
  return e.song.data + size_t(t) * (kTickBytes / 2);
}

void Playback::put(Walker& w, const Take& take, int32_t tick) {
  // Before the state is put: from the song's start, the start-up walks mix
  // with these tracks silenced.
  w.engine->engine->silenced = take.silenced;
  bool from_start = false;
  const int32_t at = take.timeline->put_nearest(*w.engine->engine, tick, &from_start);
  if (at < 0) return;
  w.take = take.id;
  w.walked_to = at;
  w.last_walked = -1;
  w.fresh_start = from_start;
  if (from_start) {
    Engine& e = *w.engine->engine;
    for (int k = 0; k < kTrackSlots; ++k)
      w.levels[k] = 0.5f * e.peak_left[k] + 0.5f * e.peak_right[k];
  }
}

// Moves w towards the state from which it renders `tick` of `take`: one
// restore or one tick of catch-up walk per call. 1 once there, 0 after a
// step of work, -1 while the take's timeline has no state to start from.
int Playback::bring(Walker& w, const Take& take, int32_t tick) {
  if (w.can_render(take, tick)) return 1;
  const Timeline& line = *take.timeline;
  // The nearest state before the tick: the timeline's, or one the playing
  // engine kept on the same timeline.
  const Recent* recent = nullptr;
  for (const Recent& r : recent_)
    if (r.timeline.lock().get() == &line && r.tick <= tick && (!recent || r.tick > recent->tick))
      recent = &r;
  const int32_t stored = line.nearest_tick(tick);
  const int32_t nearest = std::max(stored, recent ? recent->tick : -1);
  const bool own = w.take == take.id && w.walked_to >= 0 && w.walked_to <= tick;
  if (own && nearest <= w.walked_to) {
    render(w, w.walked_to);  // a catch-up walk: its frames are not heard
  } else if (recent && recent->tick >= stored) {
    restore_snapshot(*w.engine->engine, *recent->state);
    w.engine->engine->silenced = take.silenced;
    w.take = take.id;
    w.walked_to = recent->tick;
    w.last_walked = -1;
    w.fresh_start = false;
  } else if (stored >= 0) {
    put(w, take, tick);
  } else {
    return -1;
  }
  return w.can_render(take, tick) ? 1 : 0;
}

// The piece that starts at frame `begin` of `tick`, up to the tick's end,
// the loop's end or the song's end.
TickQueue::Piece Playback::piece_of(Walker& w, const Take& take, int32_t tick, int begin) {
  TickQueue::Piece p;
  p.tick = tick;
  p.begin = begin;
  p.frames = render(w, tick);
  p.levels = w.levels;
  p.version = take.version;
  p.silenced = take.silenced;
  const int64_t at = int64_t(tick) * kFrames + begin;
  int64_t stop = int64_t(tick + 1) * kFrames;
  const bool looping = loop_on_ && loop_end_ > loop_begin_;
  const Timeline& line = *take.timeline;
  if (looping && loop_end_ > at) stop = std::min(stop, loop_end_);
  if (!looping) stop = std::min(stop, std::max(line.length_frames(), at + 1));
  p.end = int(stop - int64_t(tick) * kFrames);
  return p;
}

void Playback::advance_past(const TickQueue::Piece& p) {
  if (p.end >= kFrames) {
    next_tick_ = p.tick + 1;
    next_begin_ = 0;
  } else {
    next_tick_ = p.tick;
    next_begin_ = p.end;
  }
}

bool Playback::produce() {
  const bool looping = loop_on_ && loop_end_ > loop_begin_;
  const int64_t at = position_frame();
  if (looping && at >= loop_end_) return wrap(loop_begin_);
  const Timeline& line = *current_->timeline;
  if (!looping && at >= line.length_frames()) {
    // Where the song ends is found by its timeline's walk: until it has
    // found it, nothing is queued past the end it knows of so far.
    if (!line.length_known()) return false;
    if (!repeat_ || line.length_frames() == 0) {
      ended_ = true;
      return false;
    }
    return wrap(0);
  }
  if (!main_->can_render(*current_, next_tick_)) {
    // Its state is walked as a jump's (after a switch at the song's end).
    jump(at, current_);
    return true;
  }
  const TickQueue::Piece p = piece_of(*main_, *current_, next_tick_, next_begin_);
  if (!queue_.push(p)) return false;
  advance_past(p);
  keep_recent();
  return true;
}

void Playback::keep_recent() {
  const int32_t t = main_->walked_to;
  if (t < kFirstSteadyTick || t % kRecentEvery != 0 || main_->last_walked != t - 1) return;
  if (recent_[0].timeline.lock() == current_->timeline && recent_[0].tick == t) return;
  recent_[1] = std::move(recent_[0]);
  recent_[0] = {current_->timeline, t, capture_snapshot(*main_->engine->engine, t)};
}

bool Playback::wrap(int64_t to) {
  const int32_t t = int32_t(to / kFrames);
  next_tick_ = t;
  next_begin_ = int(to % kFrames);
  if (main_->can_render(*current_, t)) return true;
  // The loop's start, kept: a restore, no walk.
  if (loop_start_.take == current_->id && loop_start_.tick == t && loop_start_.state) {
    restore_snapshot(*main_->engine->engine, *loop_start_.state);
    main_->engine->engine->silenced = current_->silenced;
    main_->take = current_->id;
    main_->walked_to = t;
    main_->last_walked = -1;
    main_->fresh_start = false;
    return true;
  }
  // The song's start is the start-up walks, quick; anything else is walked
  // as a jump's.
  if (t < kFirstSteadyTick && current_->timeline->nearest_tick(t) >= 0) {
    put(*main_, *current_, t);
    return true;
  }
  jump(to, current_);
  return true;
}

bool Playback::step_jump() {
  const int64_t to = jump_to_;
  const int32_t t = int32_t(to / kFrames);
  // An edit whose states reach there: the jump is its switch.
  std::shared_ptr<Take> take = jump_take_;
  if (!take)
    take = pending_ && (pending_->timeline->walked() >= t || pending_->timeline->finished())
               ? pending_
               : current_;
  const int r = bring(*spare_, *take, t);
  if (r < 0) return false;
  if (r == 0) return true;
  const TickQueue::Piece p = piece_of(*spare_, *take, t, int(to % kFrames));
  // Heard from where the device reads now; nothing else queued stays.
  queue_.cut_to(p);
  std::swap(main_, spare_);
  advance_past(p);
  jump_to_ = -1;
  ended_ = false;
  if (take != current_) adopt(take);
  drop_take(jump_take_);
  // The ticks after it at once: the jump's first piece may be a few frames.
  while (queue_.state().frames_ahead < 2 * kFrames && produce() && jump_to_ < 0) {
  }
  return true;
}

void Playback::adopt(std::shared_ptr<Take> take) {
  if (take == pending_) pending_.reset();
  drop_take(current_);
  current_ = std::move(take);
  outgoing_trimmed_ = false;
  switch_ready_ = false;
  batch_.clear();
  walks_timed_ = 0;
  walk_ms_mean_ = 0.0;
  pending_slowness_ = 0.0;
}

// The waiting version's walk, in multiples of real time, since it was
// taken up (0 until it can be told).
double Playback::pending_rate() const {
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - pending_since_).count();
  if (s < 0.25) return 0.0;
  return double(pending_->timeline->walked() - pending_walked_at_start_) / (s * 60.0);
}

// Finds where the switch can come and brings the spare there. True after
// a step of work.
bool Playback::plan_switch() {
  const Timeline& line = *pending_->timeline;
  // The first queued piece that can take the switch: a tick's start with
  // enough before it to be handed over, after the last jump or loop wrap in
  // the queue (the spare walks on from it); else the next piece to queue.
  const TickQueue::State st = queue_.state();
  uint64_t first = st.started ? st.head + 1 : st.head;
  TickQueue::Piece p, before;
  for (uint64_t s = st.tail; s > first + 1; --s) {
    if (!queue_.piece(s - 1, &p) || !queue_.piece(s - 2, &before)) break;
    const bool continues = before.end == kFrames ? p.tick == before.tick + 1 && p.begin == 0
                                                 : p.tick == before.tick && p.begin == before.end;
    if (!continues) {
      first = s - 1;
      break;
    }
  }
  uint64_t from = first;
  for (; from < st.tail; ++from) {
    if (!queue_.piece(from, &p)) continue;
    if ((p.begin == 0 || from == first) && queue_.frames_before(from) >= 0) break;
  }
  const int32_t tick = from < st.tail ? p.tick : next_tick_;
  if (line.walked() < tick && !line.finished()) {
    // A version slower than real time never gets there: it takes over
    // from where its walk stands, and plays as far as it can.
    const double rate = pending_rate();
    if (rate > 0.0 && rate < 1.0) pending_slowness_ = 1.0 / rate;
    const double waited = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - pending_since_).count();
    if (waited >= kSlowAfterMs && pending_slowness_ > 1.0) {
      jump(int64_t(std::max(line.nearest_tick(line.walked()), 0)) * kFrames, pending_);
      return true;
    }
    return false;
  }
  const int r = bring(*spare_, *pending_, tick);
  if (r < 0) return false;
  if (r == 1) {
    switch_ready_ = true;
    switch_from_ = from;
    batch_.clear();
    switch_since_ = std::chrono::steady_clock::now();
  }
  return true;
}

bool Playback::step_switch() {
  const Timeline& line = *pending_->timeline;
  // At the song's end nothing plays on towards a switch: it is taken up
  // where playback stands once walked there.
  if (ended_) {
    const bool known = line.length_known() || line.length_frames() > position_frame();
    if ((line.walked() < next_tick_ || !known) && !line.finished()) return false;
    adopt(pending_);
    main_->take = 0;  // it holds the old version's state
    ended_ = false;
    return true;
  }
  if (!switch_ready_) return plan_switch();
  // Pieces the device has begun cannot be replaced any more.
  while (!batch_.empty() && queue_.frames_before(switch_from_) < 0) {
    batch_.erase(batch_.begin());
    ++switch_from_;
  }
  // A spare that never gets ahead of the device (a song slower than real
  // time) takes over where it stands.
  const double chased = std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - switch_since_).count();
  if (batch_.empty() && chased >= kSlowAfterMs) {
    jump(int64_t(spare_->walked_to) * kFrames, pending_);
    return true;
  }
  const TickQueue::State st = queue_.state();
  const uint64_t next = switch_from_ + batch_.size();
  TickQueue::Piece p;
  if (next < st.tail && queue_.piece(next, &p)) {
    // It must continue what the spare has walked; a loop's wrap or a jump
    // queued meanwhile: plan again.
    const bool follows = spare_->can_render(*pending_, p.tick) &&
                         (p.begin == 0 || spare_->last_walked == p.tick || batch_.empty());
    if (!follows) {
      switch_ready_ = false;
      batch_.clear();
      return true;
    }
    if (batch_.size() < kBatchTicks) {
      render_again(p);
      return true;
    }
    // Far enough ahead: what is rendered is handed over, the rest is queued
    // anew.
  } else if (batch_.empty()) {
    // Nothing queued from here on: the spare takes over at the next piece.
    if (!spare_->can_render(*pending_, next_tick_)) {
      switch_ready_ = false;
      return true;
    }
    std::swap(main_, spare_);
    switched(queue_.device_frames());
    return true;
  }
  hand_over();
  return true;
}

// The spare renders a queued piece again, as the waiting version plays it.
void Playback::render_again(const TickQueue::Piece& queued) {
  Batch b;
  b.piece = piece_of(*spare_, *pending_, queued.tick, queued.begin);
  b.piece.end = queued.end;
  b.frames.assign(b.piece.frames, b.piece.frames + kFrames * 2);
  b.levels.assign(b.piece.levels, b.piece.levels + kTrackSlots);
  batch_.push_back(std::move(b));
}

// The batch replaces what is queued from its first piece on, and the spare
// plays on; if the device has begun that piece meanwhile, the next step
// tries from the one after it.
void Playback::hand_over() {
  std::vector<TickQueue::Piece> pieces;
  for (const Batch& b : batch_) {
    TickQueue::Piece q = b.piece;
    q.frames = b.frames.data();
    q.levels = b.levels.data();
    pieces.push_back(q);
  }
  uint64_t at = 0;
  if (!queue_.replace_from(switch_from_, pieces, &at)) {
    batch_.erase(batch_.begin());
    ++switch_from_;
    return;
  }
  std::swap(main_, spare_);
  advance_past(pieces.back());
  switched(at);
}

void Playback::switched(uint64_t device_frame) {
  adopt(pending_);
  ++switches_;
  switched_at_ = device_frame;
}

bool Playback::step_loop_start() {
  if (!loop_on_ || loop_end_ <= loop_begin_) return false;
  const int32_t t = int32_t(loop_begin_ / kFrames);
  if (t < kFirstSteadyTick) return false;  // the start-up walks are quick
  if (loop_start_.take == current_->id && loop_start_.tick == t) return false;
  const int r = bring(*spare_, *current_, t);
  if (r < 0) return false;
  if (r == 1) loop_start_ = {current_->id, t, capture_snapshot(*spare_->engine->engine, t)};
  return true;
}

void Playback::note_pace(double walk_ms) {
  ++walks_timed_;
  walk_ms_mean_ += (walk_ms - walk_ms_mean_) / double(std::min(walks_timed_, 30));
}

Playback::Status Playback::status() const {
  Status s;
  if (!current_) return s;
  const Timeline& line = *current_->timeline;
  s.version = current_->version;
  s.silenced = current_->silenced;
  s.song = current_->song;
  s.facts = current_->facts;
  s.switching = pending_ != nullptr;
  if (pending_) {
    s.pending_version = pending_->version;
    s.pending_walked = int64_t(pending_->timeline->walked()) * kFrames;
    s.pending_slowness = pending_slowness_;
  }
  if (walks_timed_ >= 30 && walk_ms_mean_ > kTickMs) s.slowness = walk_ms_mean_ / kTickMs;
  s.jumping = jump_to_ >= 0;
  s.switches = switches_;
  s.switched_at = switched_at_;
  s.ended = ended_;
  s.position = position_frame();
  s.length = line.length_frames();
  s.length_known = line.length_known();
  s.loop_begin = loop_begin_;
  s.loop_end = loop_end_;
  s.loop_on = loop_on_;
  return s;
}

}  // namespace fx
