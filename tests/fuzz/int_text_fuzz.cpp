// libFuzzer target: rt::StrToInt on arbitrary text, checked against the literal reading of the
// integer rules.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_checks::AbortOnProblem(fuzz_checks::CheckIntText, data, size);
}
