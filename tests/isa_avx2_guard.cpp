// Linked into the copies of the tests built against the AVX2 variant: they
// call that variant's functions directly, so they run only while engines use
// it too (on a processor that runs it, and without FX_ISA=baseline).
#include <gtest/gtest.h>

#include "arith/isa.h"

namespace {

class Avx2Only : public ::testing::Environment {
 public:
  void SetUp() override {
    if (fx::active_isa() != fx::Isa::avx2) GTEST_SKIP() << "engines run the plain variant";
  }
};

const auto* const kGuard = ::testing::AddGlobalTestEnvironment(new Avx2Only);

}  // namespace
