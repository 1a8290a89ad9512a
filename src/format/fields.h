// The shape of a record kind's description: its fields (offset, type, name,
// unit, allowed range) and the parameters that modulation slots drive (slot
// and scale). Each kind writes its description once; the engine's offsets,
// the registry's lengths, the validator's ranges and the song tools' names
// all come from it.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace fx {

// The opcode of every kind with a handler.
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

// The operator bytes index the five combine operators; the target bytes
// name a parameter slot 0..31.
constexpr int32_t kLastOperator = 4;
constexpr int32_t kLastParamSlot = 31;

enum class FieldType : uint8_t { u8, s8, u16, s16, s32, f32, f64, text, bytes };

struct FieldInfo {
  const char* name;
  uint32_t offset;
  FieldType type;
  uint32_t size;   // bytes
  bool state;      // run-time state written by the engine
  bool spare;      // not read by the player
  const char* unit = "";
  // The values a song may store, when the player relies on a bound
  // (lo <= hi); the validator refuses others.
  int32_t lo = 0;
  int32_t hi = -1;

  constexpr bool ranged() const { return lo <= hi; }
  constexpr uint32_t end() const { return offset + size; }
};

// A parameter read through the modulated parameter read: the slot that
// drives it and the scale that divides both the record's base and the slot's
// value. `offset` names the field that gives the base (its type converted to
// float); a parameter whose base the device computes has none.
struct ParamInfo {
  const char* name;
  int8_t slot;
  float scale;
  float negative_scale;  // the scale for a negative stored base, if it differs
  uint32_t offset;       // 0: the base is computed
  FieldType type;
};



// What a kind is and does, for everything that treats the kinds alike.
enum KindFlag : uint16_t {
  kDevice = 1 << 0,       // a device of a track's chain (or the master's)
  kDeviceChild = 1 << 1,  // a device's child: an envelope, its points, a modulation record
  kEveryTick = 1 << 2,    // its handler works on the tick's frames in every walk
  kDraws = 1 << 3,        // draws from (or reseeds) the shared random generator
  kDefinition = 1 << 4,   // a plain definition beside the fast path
};

// A kind's identity in the registry and its entry in the table of kinds.
struct KindInfo {
  uint8_t opcode;
  const char* name;      // short name used by the tools ("track", "delay")
  int8_t level;          // nesting depth, compared by the child dispatcher
  uint32_t field_length; // opcode byte included, tail excluded
  uint16_t flags = 0;    // KindFlag bits
  std::span<const FieldInfo> fields = {};  // in offset order
  std::span<const ParamInfo> params = {};  // the parameters that slots drive

  constexpr bool has(uint16_t flag) const { return (flags & flag) == flag; }
};

// The value of an integer field at p (0 for the other types).
inline int64_t load_integer(FieldType t, const uint8_t* p) {
  auto get = [p](auto v) {
    std::memcpy(&v, p, sizeof v);
    return int64_t(v);
  };
  switch (t) {
    case FieldType::u8: return get(uint8_t{});
    case FieldType::s8: return get(int8_t{});
    case FieldType::u16: return get(uint16_t{});
    case FieldType::s16: return get(int16_t{});
    case FieldType::s32: return get(int32_t{});
    default: return 0;
  }
}

namespace fields_detail {
// Reached only when a description names a field it does not have: in a
// constant expression that is a compile error.
inline uint32_t no_such_field() { return 0; }
}  // namespace fields_detail

template <size_t N>
constexpr const FieldInfo& field_named(const FieldInfo (&fields)[N], std::string_view name) {
  for (const FieldInfo& f : fields)
    if (name == f.name) return f;
  fields_detail::no_such_field();
  return fields[0];
}

template <size_t N>
constexpr uint32_t offset_of(const FieldInfo (&fields)[N], std::string_view name) {
  return field_named(fields, name).offset;
}

// The record length up to the tail: the end of the last field.
template <size_t N>
constexpr uint32_t fields_end(const FieldInfo (&fields)[N]) {
  return fields[N - 1].end();
}

// The parameter whose base is the field of the same name.
template <size_t N>
constexpr ParamInfo param_of(const FieldInfo (&fields)[N], std::string_view name, int slot,
                             float scale, float negative_scale = 0.0f) {
  const FieldInfo& f = field_named(fields, name);
  return {f.name, int8_t(slot), scale, negative_scale, f.offset, f.type};
}

// A parameter whose base the device computes.
constexpr ParamInfo computed_param(const char* name, int slot, float scale) {
  return {name, int8_t(slot), scale, 0.0f, 0, FieldType::bytes};
}

}  // namespace fx
