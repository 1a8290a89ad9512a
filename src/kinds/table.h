// The code of every kind with work to do: the handler the player runs (built
// once per instruction-set variant) and, for a kind with one, its definition.
// Which kinds have code and which have a definition is the table of kinds'
// to say (format/records.h); the checks below hold this table to it, so that
// a kind cannot be added to one and left out of the other.
#pragma once

#include <span>

#include "engine/engine.h"
#include "kinds/definitions.h"

namespace fx {

struct KindCode {
  uint8_t opcode;
  Handler fast;
  Handler definition = nullptr;
  // The fast path may leave its work queued for its siblings to finish
  // together; the child dispatcher flushes the queue before any other kind
  // runs.
  bool defers = false;
  // A pattern's: the first frame of the tick after `after` at which it
  // starts to play (RegistryEntry::takeover).
  int32_t (*takeover)(const Engine& e, size_t record, int16_t tempo, int32_t tick,
                      int32_t after) = nullptr;
};

FX_ISA_BEGIN
void handle_pattern(Engine& e);
void handle_envelope(Engine& e);
void handle_oscillator(Engine& e);
void handle_mixer(Engine& e);
void handle_distortion(Engine& e);
void handle_chorus(Engine& e);
void handle_waveshaper(Engine& e);
void handle_filter(Engine& e);
void handle_delay(Engine& e);
void handle_modulation(Engine& e);
int32_t pattern_takeover(const Engine& e, size_t self, int16_t tempo, int32_t tick, int32_t after);

inline constexpr KindCode kKindCode[] = {
    {kStartMarker, handle_start_marker},
    {kTempo, handle_tempo},
    {kTrack, handle_track},
    // Patterns take their tracks over inside ticks.
    {kPattern, handle_pattern, define_pattern, false, pattern_takeover},
    // Envelopes queue their smoothing.
    {kEnvelope, handle_envelope, define_envelope, true},
    {kOscillator, handle_oscillator, define_oscillator},
    {kMixer, handle_mixer, define_mixer},
    {kDistortion, handle_distortion, define_distortion},
    {kChorus, handle_chorus, define_chorus},
    {kWaveshaper, handle_waveshaper, define_waveshaper},
    {kFilter, handle_filter, define_filter},
    {kDelay, handle_delay, define_delay},
    {kModulation, handle_modulation, define_modulation},
};

namespace table_detail {
constexpr const KindCode* code_of(uint8_t opcode) {
  for (const KindCode& c : kKindCode)
    if (c.opcode == opcode) return &c;
  return nullptr;
}
// Every entry names a kind of the table, once, with a definition exactly
// when the table says the kind has one.
constexpr bool entries_match_kinds() {
  for (const KindCode& c : kKindCode) {
    if (!find_kind(c.opcode) || code_of(c.opcode) != &c || !c.fast) return false;
    if ((c.definition != nullptr) != kind_has(c.opcode, kDefinition)) return false;
  }
  return true;
}
// Every kind that works in every walk, or has a definition, has code.
constexpr bool kinds_have_code() {
  for (const KindInfo& k : kKinds)
    if ((k.has(kEveryTick) || k.has(kDefinition)) && !code_of(k.opcode)) return false;
  return true;
}
}  // namespace table_detail
// GCC's null-pointer sanitizer (in the sanitized build) takes no address for
// non-null in a constant expression; every other build checks the same tables.
#if !defined(__SANITIZE_ADDRESS__)
static_assert(table_detail::entries_match_kinds(),
              "each entry of kKindCode names a kind of kKinds once, with a definition "
              "exactly when its flags say kDefinition");
static_assert(table_detail::kinds_have_code(),
              "every kind flagged kEveryTick or kDefinition has an entry in kKindCode");
#endif

// This variant's table, for the registry.
std::span<const KindCode> isa_kind_code();
FX_ISA_END

// Each variant's table (the registry picks the engine's).
namespace isa_base { std::span<const KindCode> isa_kind_code(); }
namespace isa_avx2 { std::span<const KindCode> isa_kind_code(); }

}  // namespace fx
