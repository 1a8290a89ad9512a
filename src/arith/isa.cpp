#include "arith/isa.h"

#include <atomic>
#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <cstdio>
#include <cstdlib>

namespace fx {

namespace {

std::atomic<int> g_forced{-1};

#if defined(FX_HAVE_AVX2_VARIANT)
// What the AVX2 variant is built for (x86-64-v3): AVX2, FMA, BMI1/2, F16C,
// LZCNT, MOVBE, the v2 set below them, and an OS that saves the vector
// registers.
bool runs_x86_64_v3() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const unsigned leaf1_c = (1u << 0) | (1u << 9) | (1u << 12) | (1u << 13) | (1u << 19) |
                           (1u << 20) | (1u << 22) | (1u << 23) | (1u << 27) | (1u << 28) |
                           (1u << 29);  // SSE3 SSSE3 FMA CX16 SSE4.1 SSE4.2 MOVBE POPCNT
                                        // OSXSAVE AVX F16C
  if ((c & leaf1_c) != leaf1_c) return false;
  unsigned xcr0_lo, xcr0_hi;
  asm volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  if ((xcr0_lo & 6u) != 6u) return false;  // SSE and AVX state saved
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const unsigned leaf7_b = (1u << 3) | (1u << 5) | (1u << 8);  // BMI1 AVX2 BMI2
  if ((b & leaf7_b) != leaf7_b) return false;
  if (!__get_cpuid(0x80000001u, &a, &b, &c, &d)) return false;
  return (c & (1u << 0)) && (c & (1u << 5));  // LAHF-SAHF, LZCNT
}
#endif

Isa best_isa() { return isa_supported(Isa::avx2) ? Isa::avx2 : Isa::baseline; }

// FX_ISA's choice, read once.
Isa chosen_at_start() {
  const char* env = std::getenv("FX_ISA");
  if (!env || !*env) return best_isa();
  const std::optional<Isa> asked = parse_isa(env);
  if (!asked) {
    std::fprintf(stderr, "fx: FX_ISA='%s' is not baseline or avx2; using %s\n", env,
                 isa_name(best_isa()));
    return best_isa();
  }
  if (!isa_supported(*asked)) {
    std::fprintf(stderr, "fx: FX_ISA=%s: this processor or build cannot run it; using %s\n", env,
                 isa_name(best_isa()));
    return best_isa();
  }
  return *asked;
}

}  // namespace

bool isa_supported(Isa isa) {
  switch (isa) {
    case Isa::baseline: return true;
    case Isa::avx2:
#if defined(FX_HAVE_AVX2_VARIANT)
    {
      static const bool runs = runs_x86_64_v3();
      return runs;
    }
#else
      return false;
#endif
  }
  return false;
}

Isa active_isa() {
  const int forced = g_forced.load(std::memory_order_relaxed);
  if (forced >= 0) return Isa(forced);
  static const Isa chosen = chosen_at_start();
  return chosen;
}

bool force_isa(Isa isa) {
  if (!isa_supported(isa)) return false;
  g_forced.store(int(isa), std::memory_order_relaxed);
  return true;
}

const char* isa_name(Isa isa) { return isa == Isa::avx2 ? "avx2" : "baseline"; }

std::optional<Isa> parse_isa(std::string_view name) {
  if (name == "baseline") return Isa::baseline;
  if (name == "avx2") return Isa::avx2;
  return std::nullopt;
}

}  // namespace fx
