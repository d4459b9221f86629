// The checks behind the fuzz targets, shared with the ordinary tests that replay every input the
// fuzzer ever found wrong (tests/data/fuzz/<target>/). Each takes the raw input and returns an
// empty text when the code under test agrees with its slow reference, or else what differed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_checks {

// rt::StrToInt and rt::TryStrToInt on the input as text, and rt::IntScanner on it in pieces.
std::string CheckIntText(std::string_view input);

// polyfile::ReadPoly on a file holding exactly the input's bytes.
std::string CheckReader(std::string_view input);

// Two small polynomials decoded from the input, every operation on them checked against the
// reference algebra and value.
std::string CheckTranscript(std::string_view input);

// poly::ParsePoly on the input after its first byte, which picks the letter: a refusal is the
// line's first mistake and leaves the list alone, a reading survives PolyText and reading again.
std::string CheckPolyParse(std::string_view input);

// The check a replayed input goes to, by the name of the fuzz target that found it; nullptr for
// an unknown name.
using Check = std::string (*)(std::string_view);
Check CheckFor(std::string_view target);

// Runs check on a fuzzer's input; a problem is printed and aborts, so that libFuzzer keeps the
// input. Returns 0, as libFuzzer expects.
int AbortOnProblem(Check check, const std::uint8_t* data, std::size_t size);

}  // namespace fuzz_checks
