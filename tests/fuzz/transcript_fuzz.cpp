// libFuzzer target: two polynomials decoded from arbitrary bytes and every operation on
// them, checked against the reference algebra and value.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_checks::AbortOnProblem(fuzz_checks::CheckTranscript, data, size);
}
