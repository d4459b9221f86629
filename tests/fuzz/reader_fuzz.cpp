// libFuzzer target: polyfile::ReadPoly on arbitrary file bytes, checked against the literal
// reading of the file format.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_checks::AbortOnProblem(fuzz_checks::CheckReader, data, size);
}
