// The engine's instruction-set variants. The arithmetic code (devices,
// sequencing steps, the child dispatcher) is compiled once per variant into
// its own namespace: plain x86-64, and AVX2 with FMA. Every variant gives the
// same bits; an engine runs the one chosen at start-up from the processor's
// features, or the one FX_ISA (or a tool's option) asks for.
//
// A translation unit of a variant sees FX_ISA_BEGIN as that variant's inline
// namespace, so that names used inside it bind to its own copies (inline
// helpers included: copies built for another unit of instructions must never
// be merged with the plain ones by the linker). Everything else sees the
// plain variant's names.
#pragma once

#include <optional>
#include <string_view>

#if defined(FX_ISA_AVX2)
#define FX_ISA_NS isa_avx2
#else
#define FX_ISA_NS isa_base
#endif
#define FX_ISA_BEGIN inline namespace FX_ISA_NS {
#define FX_ISA_END }

namespace fx {

enum class Isa : unsigned char { baseline, avx2 };

struct Engine;
using Handler = void (*)(Engine&);

// Whether this binary holds the variant and this processor runs it.
bool isa_supported(Isa isa);
// The variant engines use from now on: FX_ISA's if set (a variant this
// processor cannot run is refused at the first call with a message on
// stderr, and the best one is used), else the best one this processor runs.
Isa active_isa();
// Forces a variant for engines made from now on. False (and nothing changes)
// when the processor cannot run it.
bool force_isa(Isa isa);
const char* isa_name(Isa isa);
// "baseline" or "avx2".
std::optional<Isa> parse_isa(std::string_view name);

}  // namespace fx
