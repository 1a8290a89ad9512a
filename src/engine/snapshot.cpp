#include "engine/snapshot.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

namespace fx {

static_assert(std::is_trivially_copyable_v<Slot>);

namespace {

bool all_zero(const uint8_t* p, size_t n) {
  // Word by word: the compiler turns this into wide compares.
  size_t i = 0;
  uint64_t any = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < n; ++i) any |= p[i];
  return any == 0;
}

// The envelopes evaluated ahead point into the engine they were evaluated
// in and stand for the walk before; after a restore nothing of that holds.
void drop_envelopes_ahead(Engine& e) {
  EnvelopeJobs& j = e.envelope_jobs;
  j.pending = 0;
  j.deferring = false;
  EnvelopesAhead& a = j.ahead;
  a.count = 0;
  a.walk_tick = INT32_MIN;
  a.walk_track = -1;
  for (AheadTrack& t : a.tracks) {
    t.valid = false;
    ++t.version;
  }
}

// Clears [p, p + n) page by page, leaving alone the pages that are zero
// already: a page never written reads as zero without being made resident,
// and writing zeros into it would make it so.
void clear_pages(uint8_t* p, size_t n) {
  for (size_t at = 0; at < n; at += PagedImage::kPage) {
    const size_t k = std::min(PagedImage::kPage, n - at);
    if (!all_zero(p + at, k)) std::memset(p + at, 0, k);
  }
}

}  // namespace

void PagedImage::capture(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_ = size;
  stored_.clear();
  const size_t count = (size + kPage - 1) / kPage;
  for (size_t i = 0; i < count; ++i)
    if (!all_zero(p + i * kPage, std::min(kPage, size - i * kPage))) stored_.push_back(uint32_t(i));
  stored_.shrink_to_fit();
  // One block of the exact size: grown page by page, the copy would pass
  // through every size below it on the way.
  size_t bytes = 0;
  for (uint32_t i : stored_) bytes += std::min(kPage, size - size_t(i) * kPage);
  std::vector<uint8_t> pages(bytes);
  size_t at = 0;
  for (uint32_t i : stored_) {
    const size_t n = std::min(kPage, size - size_t(i) * kPage);
    std::memcpy(pages.data() + at, p + size_t(i) * kPage, n);
    at += n;
  }
  pages_ = std::move(pages);
}

void PagedImage::restore(void* data) const {
  auto* p = static_cast<uint8_t*>(data);
  size_t at = 0;   // next page to write
  size_t from = 0; // read position in pages_
  for (uint32_t i : stored_) {
    if (i > at) clear_pages(p + at * kPage, (i - at) * kPage);
    const size_t n = std::min(kPage, size_ - size_t(i) * kPage);
    std::memcpy(p + size_t(i) * kPage, pages_.data() + from, n);
    from += n;
    at = i + 1;
  }
  if (at * kPage < size_) clear_pages(p + at * kPage, size_ - at * kPage);
}

size_t EngineSnapshot::bytes() const {
  return sizeof *this + stream.stored_bytes() + slots.stored_bytes() +
         tick_heads.size() * 2 + song_head.size() * 2;
}

std::shared_ptr<EngineSnapshot> capture_snapshot(const Engine& e, int32_t next_tick) {
  auto s = std::make_shared<EngineSnapshot>();
  s->next_tick = next_tick;
  s->stream_length = e.stream_length;
  s->state = e;
  s->stream.capture(e.stream.data, e.stream_length);
  s->slots.capture(e.slots.get(), sizeof(Slot) * kSlotCount);
  const size_t head = kTickBytes / 2;
  s->tick_heads.resize(size_t(kTrackBuffers) * head);
  for (int k = 0; k < kTrackBuffers; ++k)
    if (e.tick_buffers[k])
      std::memcpy(s->tick_heads.data() + size_t(k) * head, e.tick_buffers[k], kTickBytes);
  if (e.song.data) s->song_head.assign(e.song.data, e.song.data + head);
  return s;
}

void restore_snapshot(Engine& e, const EngineSnapshot& s) {
  // Bytes past the song's end are zero (the stream buffer is zero filled
  // when a song is loaded and no walk writes there).
  if (e.stream_length > s.stream_length)
    std::memset(e.stream.data + s.stream_length, 0, e.stream_length - s.stream_length);
  s.stream.restore(e.stream.data);
  e.stream_length = s.stream_length;
  s.slots.restore(e.slots.get());
  static_cast<PlayState&>(e) = s.state;
  const size_t head = kTickBytes / 2;
  for (int k = 0; k < kTrackBuffers; ++k)
    if (e.tick_buffers[k] && !s.tick_heads.empty())
      std::memcpy(e.tick_buffers[k], s.tick_heads.data() + size_t(k) * head, kTickBytes);
  if (e.song.data && !s.song_head.empty())
    std::memcpy(e.song.data, s.song_head.data(), kTickBytes);
  drop_envelopes_ahead(e);
}

}  // namespace fx
