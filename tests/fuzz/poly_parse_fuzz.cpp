// libFuzzer target: poly::ParsePoly on arbitrary text under one of a few letters, its refusals
// checked to be the line's first mistake and its readings to survive being written again.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_checks::AbortOnProblem(fuzz_checks::CheckPolyParse, data, size);
}
