#include "engine/engine.h"
#include "kinds/pattern/opening.h"

namespace fx {


void handle_empty(Engine&) {}

void handle_start_marker(Engine& e) { e.resume_point = e.cursor; }

void build_registry(Engine& e) {
#if defined(FX_HAVE_AVX2_VARIANT)
  Handler (*handler)(unsigned char) =
      e.isa == Isa::avx2 ? isa_avx2::isa_handler : isa_base::isa_handler;
#else
  Handler (*handler)(unsigned char) = isa_base::isa_handler;
#endif
  for (RegistryEntry& r : e.registry) r = RegistryEntry{};
  for (const KindInfo& k : kKinds) {
    RegistryEntry& r = e.registry[k.opcode];
    r.handler = handler(k.opcode);
    r.level = k.level;
    r.length = k.field_length;
    r.defers = k.opcode == kEnvelope;
  }
  for (int op = 1; op <= 53; ++op) e.registry[op].length += kRecordTail;
  // Whole-number arithmetic and doubles without contraction: every variant
  // decides alike.
  e.registry[kPattern].takeover = pattern_takeover;
}

std::unique_ptr<Engine> make_engine() {
  auto e = std::make_unique<Engine>();
  e->isa = active_isa();
  build_registry(*e);
  e->slots = std::make_unique<Slot[]>(kSlotCount);
  e->sample_memo.allocate(kSampleMemoTables);
  e->float_memo.allocate(kFloatMemoTables);
  return e;
}

}  // namespace fx
