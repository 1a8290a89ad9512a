#include "stream/isa.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace fx {

namespace {

std::atomic<int> g_forced{-1};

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
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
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
