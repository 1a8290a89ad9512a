// The whole state of the player's engine in one plain struct. Handlers get it
// by reference; a test builds a fresh one. No platform code lives here: audio,
// display and the millisecond clock are reached through small interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>

#include "engine/envelope_jobs.h"
#include "engine/meter.h"
#include "engine/sample_memo.h"
#include "engine/slots.h"
#include "arith/isa.h"
#include "format/records.h"

namespace fx {

class AudioBackend;
class DisplayBackend;
struct Engine;

// What the frame walk hands the records to when the tracks render on threads
// of their own (playback/track_threads.h): the walk from the resume point.
class TrackWalk {
 public:
  virtual bool walk(Engine& e) = 0;
  // The walks to come render ticks first .. last of the steady schedule one
  // after the other, and nothing else changes the engine between them.
  virtual void expect_steady(int32_t first, int32_t last) = 0;

 protected:
  ~TrackWalk() = default;
};

// ---- Sizes ----------------------------------------------------------------
constexpr size_t kStreamSize = 25'000'000;         // stream buffer bytes
constexpr int kTrackSlots = 32;                    // tick buffer table entries
constexpr int kTrackBuffers = 31;                  // tracks 0..30
// Whether the walk keeps track k's solo flag: every track with a buffer
// during the first walk (which knows no track count yet), afterwards those
// the mixer mixes.
constexpr bool keeps_solo(int k, int track_count) {
  return k >= 0 && k < kTrackBuffers && (track_count == 0 || k < track_count);
}
constexpr int kMasterTrack = 31;                   // the song buffer's entry
constexpr size_t kTickBufferBytes = 176'400;
constexpr size_t kTickBytes = kFrames * 4;         // 2940: one tick, stereo s16
constexpr size_t kSongTicks = 36'000;              // 600 s
constexpr size_t kSongFrames = kSongTicks * kFrames;  // 26,460,000
constexpr size_t kSongBytes = kSongFrames * 4;        // 105,840,000
constexpr int kLookahead = 5;
constexpr int kPartCutWords = (kFrames + 63) / 64;  // a bit per frame of a tick
constexpr int kPlayTicks = 6300;                   // 105 s

struct FreeBlock {
  void operator()(void* p) const { std::free(p); }
};

// A zero-filled block allocated once; freed with the engine.
template <class T>
struct ZeroBuffer {
  T* data = nullptr;
  size_t size = 0;  // elements
  bool borrowed = false;  // another engine's block: not freed here

  void allocate(size_t n) {
    release();
    data = static_cast<T*>(std::calloc(n, sizeof(T)));
    if (!data) throw std::bad_alloc();
    size = n;
  }
  void release() {
    if (!borrowed) std::free(data);
    data = nullptr;
    size = 0;
    borrowed = false;
  }
  // Uses another buffer's block, which must outlive this one.
  void borrow(const ZeroBuffer& owner) {
    release();
    data = owner.data;
    size = owner.size;
    borrowed = true;
  }
  ZeroBuffer() = default;
  ZeroBuffer(const ZeroBuffer&) = delete;
  ZeroBuffer& operator=(const ZeroBuffer&) = delete;
  ~ZeroBuffer() { release(); }
  T& operator[](size_t i) { return data[i]; }
  const T& operator[](size_t i) const { return data[i]; }
};

struct RegistryEntry {
  Handler handler = nullptr;
  // The kind may leave its work queued for its siblings to finish together
  // (envelopes their smoothing); the child dispatcher flushes the queue
  // before any other kind runs.
  bool defers = false;
  int8_t level = 0;
  uint32_t length = 0;
  // A pattern's: the first frame of the tick after `after` at which it
  // starts to play under `tempo`, or kFrames if it does not.
  int32_t (*takeover)(const Engine& e, size_t record, int16_t tempo, int32_t tick,
                      int32_t after) = nullptr;
};

// Where a walk stopped at a kind it cannot run.
struct WalkError {
  bool set = false;
  size_t offset = 0;
  uint8_t opcode = 0;
};

// The millisecond clock of the shell; the frame walk reads it when it
// rebases the song clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now_ms() = 0;
};

class NullClock final : public Clock {
 public:
  double now_ms() override { return value; }
  double value = 0.0;
};

constexpr size_t kNoPattern = SIZE_MAX;

// ---- The playback state ------------------------------------------------------
// Everything a walk reads and leaves for the next one apart from the stream,
// the slots and the audio memory: plain values, copied as a whole by a
// snapshot and in its named parts by the track threads. Not in it: the
// stream and its registry, the caches, the threads' plumbing, the tick
// buffers' addresses, the player's own settings and the ports.

// Where the walk is.
struct WalkPosition {
  size_t cursor = 0;
  uint8_t current_opcode = 0;
  size_t resume_point = 0;
  WalkError error;
  // A pattern that starts playing inside a tick takes its track over from
  // that frame on. Such a track works the tick in parts: its records run
  // once per part, each on the frames [part_begin, part_end) of the tick,
  // and each pattern decides at the part's first frame. Everywhere else the
  // part is the whole tick.
  int32_t part_begin = 0;
  int32_t part_end = kFrames;
};

// The song clock.
struct SongClock {
  double start_offset = 0.0;
  double play_start_time = 0.0;
  uint8_t rebase = 0;
  double frame_time = 0.0;
  int32_t playing = 0;
  int32_t lookahead = 0;
  double song_position = 0.0;
  int32_t tick = 0;
};

struct TransportState {
  int32_t prerender = 0;
  int16_t playback_start_tick = 0;
  // Walks write the song buffer only in their own tick's slice (and tick 0's,
  // for an oscillator in the master chain), and tick buffers only in their
  // first kTickBytes. Ticks 0 .. song_walked - 1 are the slices that walks may
  // have written since the audio memory was allocated (zero-filled) or last
  // cleared; the transport start clears only those instead of 105 MB.
  int32_t song_walked = 0;
};

// What the records of one track leave for those of the next: the tempo, the
// track walked and its current pattern (stream offset or kNoPattern) with
// the pattern's row rate and length.
struct TrackHandover {
  int16_t tempo = 0;
  int32_t current_track = -1;
  uint8_t pattern_seen = 0;
  size_t current_pattern = kNoPattern;
  float current_rpm = 0.0f;
  double current_length = 0.0;
};

// The per-track tables and the mixer's view of the tracks.
struct TrackTables {
  int32_t track_count = 0;
  uint8_t master = 0;
  uint8_t track_volume[kTrackSlots] = {};
  int8_t track_pan[kTrackSlots] = {};
  uint8_t solo[kTrackSlots] = {};
  uint8_t live[kTrackSlots] = {};
  double track_end[kTrackSlots] = {};
  // Of a track worked in parts this tick (parted[k]), the frames the mixer
  // leaves out: those of a part after the end frame of the pattern that part
  // played, bit i for frame i. The last part is cut by track_end alone.
  uint8_t parted[kTrackSlots] = {};
  uint64_t part_cut[kTrackSlots][kPartCutWords] = {};
};

// The mixer's peaks and the level meters.
struct Meters {
  float peak_left[kTrackSlots] = {};
  float peak_right[kTrackSlots] = {};
  MeterBlock meter = {};
};

// The random generator shared by noise and jitter (rand/srand).
struct GeneratorState {
  uint32_t rng_state = 1;
};

struct PlayState : WalkPosition, SongClock, TransportState, TrackHandover, TrackTables, Meters,
                   GeneratorState {};
static_assert(std::is_trivially_copyable_v<PlayState>,
              "the playback state is copied as plain bytes by snapshots and threads");

struct Engine : PlayState {
  // ---- Project stream and dispatch ----
  // kStreamSize addressable bytes, padded by the largest record so that no
  // record starting inside the buffer can reach past the allocation.
  ZeroBuffer<uint8_t> stream;
  size_t stream_length = 0;   // bytes loaded from the song
  RegistryEntry registry[256];
  Isa isa = Isa::baseline;  // the variant whose handlers the registry holds

  // ---- Tracks ----
  int16_t* tick_buffers[kTrackSlots] = {};
  // Tracks the player silences on top of the song's own mute and solo (bit
  // k for track k): their volume is 0 from the next walk on. The song is
  // untouched; every track still synthesises, as a muted one does.
  uint32_t silenced = 0;

  // ---- Modulation slots ----
  // Zero pages from calloc: a song uses few of the 65 slots (3.9 MB), and
  // the pages of the others are then never made resident in any of the
  // engines a player runs on its walks' threads.
  std::unique_ptr<Slot[], FreeBlock> slots;

  // ---- Per-device sample tables of the stateless shaping devices ----
  SampleMemoPool sample_memo;
  FloatMemoPool float_memo;
  EnvelopeJobs envelope_jobs;

  // ---- Threads the walk renders tracks on (not owned; null: one) ----
  TrackWalk* track_threads = nullptr;

  // ---- Audio memory ----
  ZeroBuffer<int16_t> tick_storage;  // 31 tick buffers, back to back
  ZeroBuffer<int16_t> song;          // the song buffer

  // ---- Backends (not owned) ----
  AudioBackend* audio = nullptr;
  DisplayBackend* display = nullptr;
  Clock* clock = nullptr;
};

// A fresh engine: registry built, slots allocated, null backends attached.
// The stream buffer is not loaded and audio memory is not allocated yet.
std::unique_ptr<Engine> make_engine();

// The record under the cursor.
inline uint8_t* rec(Engine& e) { return e.stream.data + e.cursor; }
inline const uint8_t* rec(const Engine& e) { return e.stream.data + e.cursor; }

// The opcode at a stream position; positions at or past the end of the
// stream buffer read as the terminator.
inline uint8_t opcode_at(const Engine& e, size_t pos) {
  return pos < kStreamSize ? e.stream.data[pos] : uint8_t(kTerminator);
}

// Position of the record that follows the one at pos.
inline size_t next_record(const Engine& e, size_t pos) {
  return pos + e.registry[opcode_at(e, pos)].length;
}

// ---- Registry and dispatch ----
// Fills the registry with the handlers of e.isa's variant (kinds/registry.cpp).
void build_registry(Engine& e);
FX_ISA_BEGIN
void run_children(Engine& e);   // the child dispatcher
void skip_children(Engine& e);  // the child skip
FX_ISA_END

// ---- Loading ----
// Copies a song into a fresh zero-filled stream buffer. Refuses (returns
// false and fills *error) a stream of kStreamSize bytes or more.
bool load_stream(Engine& e, std::span<const uint8_t> bytes, std::string* error);

// ---- Walk ----
// Synthesises one tick. Returns false when it stopped at a kind without a
// handler (e.error says where); the display targets are bound either way.
// With track threads attached (playback/track_threads.h) the tracks render side
// by side, to the same bits.
bool frame_walk(Engine& e);
// The walk's song position and tick from the frame time, and the slices the
// walk may write; what frame_walk does once the clock is rebased.
void place_walk(SongClock& c, TransportState& t);
// The clock step of frame_walk: the rebase, then place_walk.
void start_walk_clock(Engine& e);
// The records from the cursor up to `end` (or the terminator), one by one as
// the walk runs them; a track's records in as many parts as patterns take
// the track over inside the tick. False at a kind without a handler (e.error
// set).
bool walk_records(Engine& e, size_t end);
// The first frame of the tick after `after` at which one of the patterns
// that open a track starts to play, or kFrames. They are the patterns (with
// their rows, envelopes and points) from `first`, the record after the track
// record, up to its first record that does something other than set the
// tempo; `tempo` is the tempo at `first`, and tempo records among them set it
// for the patterns after them, as the walk does. (A pattern after one of
// the track's devices takes it over at a tick's first frame only: the
// devices before it have worked the tick when it is met.)
int32_t track_takeover(const Engine& e, size_t first, int16_t tempo, int32_t tick, int32_t after);
// Whether the mixer takes frame i of the tick from track k: up to its track
// end frame, and in a tick worked in parts not after the end of the pattern
// of the frame's part.
inline bool mixes_frame(const Engine& e, int k, int i) {
  if (double(wrap_mul(e.tick, kFrames)) + double(i) > e.track_end[k]) return false;
  return !(e.parted[k] && (e.part_cut[k][i >> 6] >> (i & 63) & 1u));
}

// ---- Audio memory and transport ----
void audio_startup(Engine& e);
void transport_start(Engine& e, int32_t start_tick);

// ---- Live test and current frames ----
FX_ISA_BEGIN
bool live_test(const Engine& e);
int16_t* current_frames(Engine& e);
FX_ISA_END

// ---- Random generator (the C library's rand and srand, made portable) ----
inline void fx_srand(Engine& e, uint32_t seed) { e.rng_state = seed; }
inline int32_t fx_rand(Engine& e) {
  uint32_t& s = e.rng_state;
  s = s * 214013u + 2531011u;
  return int32_t((s >> 16) & 0x7fff);
}
// The part of the tick the records work on.
inline TickPart current_part(const Engine& e) { return {e.part_begin, e.part_end}; }

// A tick's worth of draws of the generator at once: n steps of x*A + C make
// x*a + c.
struct GeneratorSteps {
  uint32_t a, c;
};
constexpr GeneratorSteps generator_steps(int n) {
  GeneratorSteps s{1, 0};
  for (int i = 0; i < n; ++i) s = {s.a * 214013u, s.c * 214013u + 2531011u};
  return s;
}
constexpr GeneratorSteps kTickDraws = generator_steps(kFrames);
// The generator as srand(seed) and then `draws` draws leave it.
inline void fx_srand_after(Engine& e, uint32_t seed, int draws) {
  const GeneratorSteps s = generator_steps(draws);
  fx_srand(e, seed * s.a + s.c);
}

// ---- The engine's own handlers: the stream's markers, the tempo, the tracks ----
// (the record kinds' handlers are in kinds/table.h)
void handle_empty(Engine& e);
void handle_start_marker(Engine& e);
FX_ISA_BEGIN
void handle_tempo(Engine& e);
void handle_track(Engine& e);
FX_ISA_END

}  // namespace fx
