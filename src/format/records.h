// Record kinds of the project stream. Each kind's layout is written once, in
// its description: in the kind's folder for the devices and the sequencing
// steps with a fast path (kinds/KIND/), in format/kinds.h for the others;
// the table below lists them all. The engine's handlers and the song tools
// read fields through its names.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "kinds/chorus/description.h"
#include "kinds/delay/description.h"
#include "kinds/distortion/description.h"
#include "kinds/filter/description.h"
#include "kinds/oscillator/description.h"
#include "kinds/waveshaper/description.h"
#include "kinds/envelope/description.h"
#include "kinds/mixer/description.h"
#include "kinds/modulation/description.h"
#include "kinds/pattern/description.h"
#include "format/fields.h"
#include "format/kinds.h"

namespace fx {

static_assert(std::endian::native == std::endian::little,
              "record fields are little-endian and read in place");

// Every record ends with 8 bytes the player never reads.
constexpr uint32_t kRecordTail = 8;


// A kind's entry in the table: its identity from its description, with its
// flags, fields and parameters.
constexpr KindInfo kind(KindInfo k, uint16_t flags, std::span<const FieldInfo> fields = {},
                        std::span<const ParamInfo> params = {}) {
  k.flags = flags;
  k.fields = fields;
  k.params = params;
  return k;
}

// The table of record kinds: the 20 kinds with a handler. Everything that
// lists kinds takes them from here: the registry, the handler and
// definition tables (kinds/table.h), the validator, the edit reach, the
// track threads and the song tools' names. Opcodes 1..53 not listed are
// unassigned: level 0, record length 8, no handler. Opcodes 54..255 have
// length 0.
inline constexpr KindInfo kKinds[] = {
    {kTerminator, "terminator", 0, 0},
    kind(header_rec::kKind, 0, header_rec::kFields),
    {kEndMarker, "end", 0, 1},
    {kStartMarker, "start", 0, 1},
    kind(tempo_rec::kKind, 0, tempo_rec::kFields),
    kind(track_rec::kKind, kEveryTick, track_rec::kFields),
    kind(pattern_rec::kKind, kEveryTick | kDefinition, pattern_rec::kFields),
    kind(row_rec::kKind, 0, row_rec::kFields),
    kind(envelope_rec::kKind, kDeviceChild | kEveryTick | kDefinition, envelope_rec::kFields),
    kind(point_rec::kKind, kDeviceChild, point_rec::kFields),
    kind(oscillator_rec::kKind, kDevice | kEveryTick | kDraws | kDefinition,
         oscillator_rec::kFields, oscillator_param::kAll),
    {kKind14, "kind14", 1, 1},
    kind(mixer_rec::kKind, kEveryTick | kDefinition, mixer_rec::kFields),
    kind(kind19_rec::kKind, 0, kind19_rec::kFields),
    kind(distortion_rec::kKind, kDevice | kEveryTick | kDefinition, distortion_rec::kFields,
         distortion_param::kAll),
    kind(chorus_rec::kKind, kDevice | kEveryTick | kDefinition, chorus_rec::kFields,
         chorus_param::kAll),
    kind(waveshaper_rec::kKind, kDevice | kEveryTick | kDefinition, waveshaper_rec::kFields,
         waveshaper_param::kAll),
    kind(filter_rec::kKind, kDevice | kEveryTick | kDefinition, filter_rec::kFields,
         filter_param::kAll),
    kind(delay_rec::kKind, kDevice | kEveryTick | kDraws | kDefinition, delay_rec::kFields,
         delay_param::kAll),
    kind(modulation_rec::kKind, kDeviceChild | kEveryTick | kDefinition,
         modulation_rec::kFields),
};

namespace kinds_detail {
constexpr std::array<int8_t, 256> index_by_opcode() {
  std::array<int8_t, 256> index{};
  index.fill(-1);
  for (size_t i = 0; i < std::size(kKinds); ++i) index[kKinds[i].opcode] = int8_t(i);
  return index;
}
inline constexpr std::array<int8_t, 256> kIndex = index_by_opcode();

constexpr size_t count_with(uint16_t flag) {
  size_t n = 0;
  for (const KindInfo& k : kKinds) n += k.has(flag) ? 1 : 0;
  return n;
}
template <uint16_t Flag>
constexpr std::array<uint8_t, count_with(Flag)> opcodes_with() {
  std::array<uint8_t, count_with(Flag)> out{};
  size_t n = 0;
  for (const KindInfo& k : kKinds)
    if (k.has(Flag)) out[n++] = k.opcode;
  return out;
}
}  // namespace kinds_detail

// The kind entry for an opcode with a handler, or nullptr.
constexpr const KindInfo* find_kind(uint8_t opcode) {
  const int8_t i = kinds_detail::kIndex[opcode];
  return i < 0 ? nullptr : &kKinds[size_t(i)];
}
// Whether the opcode's kind has every bit of `flag`; false for unknown opcodes.
constexpr bool kind_has(uint8_t opcode, uint16_t flag) {
  const KindInfo* k = find_kind(opcode);
  return k && k->has(flag);
}
constexpr bool is_device(uint8_t opcode) { return kind_has(opcode, kDevice); }

// The opcodes of the device kinds, in opcode order.
inline constexpr auto kDeviceKinds = kinds_detail::opcodes_with<kDevice>();

// Record length as the registry has it (field length + tail, or the rules
// for unassigned and unregistered opcodes).
uint32_t kind_record_length(uint8_t opcode);

// A record on the chain that walks can reach.
struct ChainRecord {
  size_t pos;
  uint8_t op;
};
// The records from the first byte up to the first end marker or terminator
// (neither included), stepped by the registry's record lengths.
std::vector<ChainRecord> record_chain(std::span<const uint8_t> stream);

// Where every walk after the first begins: the last start marker on the
// record chain (0 without one). Only the first walk runs the records before
// it; the tracks the mixer mixes are the ones after it, numbered from there.
size_t steady_resume_point(std::span<const uint8_t> stream);

constexpr uint32_t largest_field_length() {
  uint32_t m = 0;
  for (const KindInfo& k : kKinds) m = k.field_length > m ? k.field_length : m;
  return m;
}
// The largest record of any kind; the stream buffer is padded by this much so
// that a record starting anywhere inside it never reaches past the allocation.
constexpr uint32_t kLargestRecord = largest_field_length() + kRecordTail;

// Fields of a kind in offset order, covering bytes 1 .. field_length - 1
// with no gap. Empty for kinds without fields.
constexpr std::span<const FieldInfo> fields_of(uint8_t opcode) {
  const KindInfo* k = find_kind(opcode);
  return k ? k->fields : std::span<const FieldInfo>();
}
// The parameters that slots drive, for the device kinds.
constexpr std::span<const ParamInfo> params_of(uint8_t opcode) {
  const KindInfo* k = find_kind(opcode);
  return k ? k->params : std::span<const ParamInfo>();
}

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
