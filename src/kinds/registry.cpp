#include "kinds/table.h"

namespace fx {

void build_registry(Engine& e) {
#if defined(FX_HAVE_AVX2_VARIANT)
  const std::span<const KindCode> code =
      e.isa == Isa::avx2 ? isa_avx2::isa_kind_code() : isa_base::isa_kind_code();
#else
  const std::span<const KindCode> code = isa_base::isa_kind_code();
#endif
  for (RegistryEntry& r : e.registry) r = RegistryEntry{};
  for (const KindInfo& k : kKinds) {
    RegistryEntry& r = e.registry[k.opcode];
    r.handler = handle_empty;
    r.level = k.level;
    r.length = k.field_length;
  }
  for (const KindCode& c : code) {
    e.registry[c.opcode].handler = c.fast;
    e.registry[c.opcode].defers = c.defers;
    e.registry[c.opcode].takeover = c.takeover;
  }
  for (int op = 1; op <= 53; ++op) e.registry[op].length += kRecordTail;
}

std::unique_ptr<Engine> make_engine() {
  auto e = std::make_unique<Engine>();
  e->isa = active_isa();
  build_registry(*e);
  static_assert(std::is_trivial_v<Slot>, "slots start as calloc's zero bytes");
  e->slots.reset(static_cast<Slot*>(std::calloc(kSlotCount, sizeof(Slot))));
  if (!e->slots) throw std::bad_alloc();
  e->sample_memo.allocate(kSampleMemoTables);
  e->float_memo.allocate(kFloatMemoTables);
  return e;
}

}  // namespace fx
