// Tests of the transforms run once per kernel set: the widest the processor has, the AVX2 set and
// the portable one, each skipped where the build or the processor lacks it, so that every set is
// checked on a machine that has it even where a wider one would be chosen.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "poly/zmod32/zmod32.h"

namespace testing_support {

class KernelSetTest : public testing::TestWithParam<poly::zmod32::KernelSet> {
 protected:
  void SetUp() override {
    if (!poly::zmod32::KernelSetAvailable(GetParam())) GTEST_SKIP() << "kernel set missing";
    poly::zmod32::UseKernels(GetParam());
  }
  void TearDown() override { poly::zmod32::UseKernels(poly::zmod32::KernelSet::kWidest); }
};

inline auto EveryKernelSet() {
  using poly::zmod32::KernelSet;
  return testing::Values(KernelSet::kWidest, KernelSet::kAvx2, KernelSet::kPortable);
}

inline std::string KernelSetName(const testing::TestParamInfo<poly::zmod32::KernelSet>& info) {
  switch (info.param) {
    case poly::zmod32::KernelSet::kWidest:
      return "Vector";
    case poly::zmod32::KernelSet::kAvx2:
      return "Avx2";
    case poly::zmod32::KernelSet::kPortable:
      break;
  }
  return "Portable";
}

}  // namespace testing_support
