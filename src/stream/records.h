// Record kinds of the project stream. Each kind's layout is written once, in
// its description: in the kind's folder for the devices and the sequencing
// steps with a fast path (devices/KIND/, sequencer/KIND/), in
// stream/kinds.h for the others. The engine's handlers and the song tools
// read fields through its names.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "devices/chorus/description.h"
#include "devices/delay/description.h"
#include "devices/distortion/description.h"
#include "devices/filter/description.h"
#include "devices/oscillator/description.h"
#include "devices/waveshaper/description.h"
#include "sequencer/envelope/description.h"
#include "sequencer/mixer/description.h"
#include "sequencer/modulation/description.h"
#include "sequencer/pattern/description.h"
#include "stream/fields.h"
#include "stream/kinds.h"

namespace fx {

static_assert(std::endian::native == std::endian::little,
              "record fields are little-endian and read in place");

// Every record ends with 8 bytes the player never reads.
constexpr uint32_t kRecordTail = 8;


// The 20 kinds with a handler, each from its description. Opcodes 1..53 not
// listed here are unassigned: level 0, record length 8, no handler. Opcodes
// 54..255 have length 0.
inline constexpr KindInfo kKinds[] = {
    {kTerminator, "terminator", 0, 0},
    header_rec::kKind,
    {kEndMarker, "end", 0, 1},
    {kStartMarker, "start", 0, 1},
    tempo_rec::kKind,
    track_rec::kKind,
    pattern_rec::kKind,
    row_rec::kKind,
    envelope_rec::kKind,
    point_rec::kKind,
    oscillator_rec::kKind,
    {kKind14, "kind14", 1, 1},
    mixer_rec::kKind,
    kind19_rec::kKind,
    distortion_rec::kKind,
    chorus_rec::kKind,
    waveshaper_rec::kKind,
    filter_rec::kKind,
    delay_rec::kKind,
    modulation_rec::kKind,
};

// The kind entry for an opcode with a handler, or nullptr.
const KindInfo* find_kind(uint8_t opcode);
// Record length as the registry has it (field length + tail, or the rules
// for unassigned and unregistered opcodes).
uint32_t kind_record_length(uint8_t opcode);

constexpr uint32_t largest_field_length() {
  uint32_t m = 0;
  for (const KindInfo& k : kKinds) m = k.field_length > m ? k.field_length : m;
  return m;
}
// The largest record of any kind; the stream buffer is padded by this much so
// that a record starting anywhere inside it never reaches past the allocation.
constexpr uint32_t kLargestRecord = largest_field_length() + kRecordTail;

// Where every walk after the first begins: the last start marker on the
// chain of records from the first byte to the end marker (0 without one).
// Only the first walk runs the records before it; the tracks the mixer mixes
// are the ones after it, numbered from there.
size_t steady_resume_point(std::span<const uint8_t> stream);

// Fields of a kind in offset order, covering bytes 1 .. field_length - 1
// with no gap. Empty for kinds without fields.
std::span<const FieldInfo> fields_of(uint8_t opcode);
// The parameters that slots drive, for the device kinds.
std::span<const ParamInfo> params_of(uint8_t opcode);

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
