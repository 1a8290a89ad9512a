// Arbitrary bytes as a project stream: through the validator and, when it
// accepts them, through the renderer's walks.
#include "fuzz_play.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fx::fuzz::check({data, size});
  return 0;
}
