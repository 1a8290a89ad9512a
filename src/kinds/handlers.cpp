// Each variant's table of the kinds' code.
#include "kinds/table.h"

namespace fx {
FX_ISA_BEGIN

std::span<const KindCode> isa_kind_code() { return kKindCode; }

FX_ISA_END
}  // namespace fx
