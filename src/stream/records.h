// Record kinds of the project stream and the named offsets of every field.
// This is the one place where record layouts are written down; the engine's
// handlers and the song tools both read fields through these names.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace fx {

static_assert(std::endian::native == std::endian::little,
              "record fields are little-endian and read in place");

// Every record ends with 8 bytes the player never reads.
constexpr uint32_t kRecordTail = 8;

enum Opcode : uint8_t {
  kTerminator = 0,
  kHeader = 1,
  kEndMarker = 2,
  kStartMarker = 3,
  kTempo = 7,
  kTrack = 8,
  kPattern = 9,
  kRow = 10,
  kEnvelope = 11,
  kPoint = 12,
  kOscillator = 13,
  kKind14 = 14,
  kMixer = 15,
  kKind19 = 19,
  kDistortion = 20,
  kChorus = 21,
  kWaveshaper = 29,
  kFilter = 30,
  kDelay = 32,
  kModulation = 33,
};

struct KindInfo {
  uint8_t opcode;
  const char* name;      // short name used by the tools ("track", "delay")
  int8_t level;          // nesting depth, compared by the child dispatcher
  uint32_t field_length; // opcode byte included, tail excluded
};

// The 20 kinds with a handler. Opcodes 1..53 not listed here are unassigned:
// level 0, record length 8, no handler. Opcodes 54..255 have length 0.
inline constexpr KindInfo kKinds[] = {
    {kTerminator, "terminator", 0, 0},
    {kHeader, "header", 0, 32},
    {kEndMarker, "end", 0, 1},
    {kStartMarker, "start", 0, 1},
    {kTempo, "tempo", 1, 3},
    {kTrack, "track", 2, 40},
    {kPattern, "pattern", 3, 13},
    {kRow, "row", 4, 9},
    {kEnvelope, "envelope", 4, 23},
    {kPoint, "point", 5, 7},
    {kOscillator, "oscillator", 3, 30},
    {kKind14, "kind14", 1, 1},
    {kMixer, "mixer", 2, 2},
    {kKind19, "kind19", 1, 10},
    {kDistortion, "distortion", 3, 8},
    {kChorus, "chorus", 3, 2946},
    {kWaveshaper, "waveshaper", 3, 6},
    {kFilter, "filter", 3, 48},
    {kDelay, "delay", 3, 352827},
    {kModulation, "modulation", 4, 9},
};

// The kind entry for an opcode with a handler, or nullptr.
const KindInfo* find_kind(uint8_t opcode);
// Record length as the registry has it (field length + tail, or the rules
// for unassigned and unregistered opcodes).
uint32_t kind_record_length(uint8_t opcode);

// The largest record of any kind; the stream buffer is padded by this much so
// that a record starting anywhere inside it never reaches past the allocation.
constexpr uint32_t kLargestRecord = 352827 + kRecordTail;

// ---- Field offsets, from the opcode byte ---------------------------------

namespace header_rec {
// s32 frames: the length the song states for itself; 0 (as in every stream
// written before it existed) states none. The player's walk never reads it.
constexpr uint32_t length = 1;
constexpr uint32_t reserved = 5;  // 27 bytes, not read
}  // namespace header_rec

namespace tempo_rec {
constexpr uint32_t tempo = 1;  // s16 beats per minute
}

namespace track_rec {
constexpr uint32_t name = 1;       // char[32]
constexpr uint32_t name_size = 32;
constexpr uint32_t volume = 33;    // u8
constexpr uint32_t pan = 34;       // s8
constexpr uint32_t spare35 = 35;   // u8, not used in playback
constexpr uint32_t mute = 36;      // u8
constexpr uint32_t solo = 37;      // u8
constexpr uint32_t spare38 = 38;   // 2 bytes, not read
}  // namespace track_rec

namespace pattern_rec {
constexpr uint32_t start_frame = 1;    // s32
constexpr uint32_t rows = 5;           // s16
constexpr uint32_t repeats = 7;        // s16
constexpr uint32_t spare9 = 9;         // u8, not read
constexpr uint32_t rows_per_beat = 10; // s8
constexpr uint32_t swing = 11;         // s8
constexpr uint32_t spare12 = 12;       // u8, not read
}  // namespace pattern_rec

namespace row_rec {
constexpr uint32_t note = 1;      // u8: 0 empty, 1..254 note, 255 release
constexpr uint32_t legato = 2;    // u8
constexpr uint32_t gate_cut = 3;  // u8
constexpr uint32_t channel = 4;   // u8
constexpr uint32_t param1 = 5;    // u8 x4 (param1..param4 at 5..8)
}  // namespace row_rec

namespace envelope_rec {
constexpr uint32_t time = 1;           // s32, breakpoint 0
constexpr uint32_t value = 5;          // s16, breakpoint 0
constexpr uint32_t channel = 7;        // u8 channel filter
constexpr uint32_t merge_op = 8;       // u8
constexpr uint32_t target = 9;         // u8 slot
constexpr uint32_t read_op = 10;       // u8
constexpr uint32_t lower = 11;         // s16, not used in playback
constexpr uint32_t upper = 13;         // s16, not used in playback
constexpr uint32_t note_relative = 15; // u8
constexpr uint32_t loop = 16;          // u8
constexpr uint32_t loop_start = 17;    // u8
constexpr uint32_t loop_end = 18;      // u8
constexpr uint32_t smoothing = 19;     // f32 run-time state
}  // namespace envelope_rec

namespace point_rec {
constexpr uint32_t time = 1;   // s32
constexpr uint32_t value = 5;  // s16
}  // namespace point_rec

namespace oscillator_rec {
constexpr uint32_t amplitude = 1;      // u8
constexpr uint32_t waveform = 2;       // u8
constexpr uint32_t shape = 3;          // u8
constexpr uint32_t offset = 4;         // s8
constexpr uint32_t harmonic = 5;       // u8
constexpr uint32_t vibrato_depth = 6;  // u8
constexpr uint32_t vibrato_rate = 7;   // u8
constexpr uint32_t spare8 = 8;         // 2 bytes, not read
constexpr uint32_t damping_slope = 10; // u8
constexpr uint32_t damping_note = 11;  // u8
constexpr uint32_t mix_mode = 12;      // u8
constexpr uint32_t fine_tune = 13;     // s8
constexpr uint32_t main_phase = 14;    // f64 run-time state
constexpr uint32_t vibrato_phase = 22; // f64 run-time state
}  // namespace oscillator_rec

namespace mixer_rec {
constexpr uint32_t master_gain = 1;  // s8
}

namespace kind19_rec {
constexpr uint32_t flag = 1;  // u8
constexpr uint32_t a = 2;     // s32
constexpr uint32_t b = 6;     // s32
}  // namespace kind19_rec

namespace distortion_rec {
constexpr uint32_t drive = 1;     // u8
constexpr uint32_t bias = 2;      // u8
constexpr uint32_t exponent = 3;  // s16
constexpr uint32_t level = 5;     // u8
constexpr uint32_t blend = 6;     // u8
constexpr uint32_t bypass = 7;    // u8
}  // namespace distortion_rec

namespace chorus_rec {
constexpr uint32_t voices = 1;          // u8
constexpr uint32_t depth = 2;           // u16
constexpr uint32_t gain = 4;            // s8
constexpr uint32_t bypass = 5;          // u8
constexpr uint32_t history_left = 6;    // s16[735] run-time state
constexpr uint32_t history_right = 1476;// s16[735] run-time state
}  // namespace chorus_rec

namespace waveshaper_rec {
constexpr uint32_t mode = 1;     // u8
constexpr uint32_t pregain = 2;  // u16
constexpr uint32_t gain = 4;     // u8
constexpr uint32_t bypass = 5;   // u8
}  // namespace waveshaper_rec

namespace filter_rec {
constexpr uint32_t mode = 1;         // u8
constexpr uint32_t frequency = 2;    // s16
constexpr uint32_t gain = 4;         // s16
constexpr uint32_t bandwidth = 6;    // s16
constexpr uint32_t drive = 8;        // s8
constexpr uint32_t curve = 9;        // u8
constexpr uint32_t bypass = 10;      // u8
constexpr uint32_t dry = 11;         // u8
constexpr uint32_t left_y2 = 12;     // s16 run-time state
constexpr uint32_t left_y1 = 14;     // s16 run-time state
constexpr uint32_t spare16 = 16;     // 2 bytes, not used
constexpr uint32_t right_y2 = 18;    // s16 run-time state
constexpr uint32_t right_y1 = 20;    // s16 run-time state
constexpr uint32_t spare22 = 22;     // 2 bytes, not used
constexpr uint32_t left_x1 = 24;     // f32 run-time state
constexpr uint32_t left_x2 = 28;     // f32 run-time state
constexpr uint32_t spare32 = 32;     // 4 bytes, reserved
constexpr uint32_t right_x1 = 36;    // f32 run-time state
constexpr uint32_t right_x2 = 40;    // f32 run-time state
constexpr uint32_t spare44 = 44;     // 4 bytes, reserved
}  // namespace filter_rec

namespace delay_rec {
constexpr uint32_t time = 1;          // u16
constexpr uint32_t sync_rows = 3;     // u16
constexpr uint32_t feedback = 5;      // s8
constexpr uint32_t jitter = 6;        // u16
constexpr uint32_t mod_depth = 8;     // u16
constexpr uint32_t mod_rate = 10;     // u16
constexpr uint32_t stereo = 12;       // u16
constexpr uint32_t bypass = 14;       // u8
constexpr uint32_t line_frames = 44100;
constexpr uint32_t line_left = 15;       // f32[44100] run-time state
constexpr uint32_t line_right = 176415;  // f32[44100] run-time state
constexpr uint32_t write_pos = 352815;   // s32 run-time state
constexpr uint32_t mod_counter = 352819; // f64 run-time state
}  // namespace delay_rec

namespace modulation_rec {
constexpr uint32_t source_type = 1;   // u8
constexpr uint32_t source_index = 2;  // u8
constexpr uint32_t target = 3;        // u8
constexpr uint32_t read_op = 4;       // u8
constexpr uint32_t amount = 5;        // s16
constexpr uint32_t offset = 7;        // s16
}  // namespace modulation_rec

// ---- Field descriptors, for tools that name every byte of a record -------

enum class FieldType : uint8_t { u8, s8, u16, s16, s32, f32, f64, text, bytes };

struct FieldInfo {
  const char* name;
  uint32_t offset;
  FieldType type;
  uint32_t size;   // bytes
  bool state;      // run-time state written by the engine
  bool spare;      // not read by the player
};

// Fields of a kind in offset order, covering bytes 1 .. field_length - 1
// with no gap. Empty for kinds without fields.
std::span<const FieldInfo> fields_of(uint8_t opcode);

// ---- Unaligned little-endian access -------------------------------------

template <class T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
inline void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace fx
