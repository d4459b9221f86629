// The checks behind the fuzz targets, shared with the ordinary tests that replay every input the
// fuzzer ever found wrong (tests/data/fuzz/<target>/) and that run the transcript on lists longer
// than any input decodes to. Each returns an empty text when the code under test agrees with its
// slow reference, or else what differed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "poly/term_list.h"

namespace fuzz_checks {

// rt::StrToInt and rt::TryStrToInt on the input as text, and rt::IntScanner on it in pieces.
std::string CheckIntText(std::string_view input);

// polyfile::ReadPoly on a file holding exactly the input's bytes.
std::string CheckReader(std::string_view input);

// Two polynomials decoded from the input, every operation on them checked against the reference
// algebra and value. The input decodes to lists short enough for the reference to check in
// milliseconds, or to long ones of at most a few hundred terms at the lengths where the paths
// change.
std::string CheckTranscript(std::string_view input);

// What the transcript runs on, for lists of any length.
struct TranscriptCase {
  std::vector<poly::TTerm> p;
  std::vector<poly::TTerm> q;
  std::int32_t x = 0;       // the point of the values
  std::uint8_t stopAt = 0;  // the report at which one piece of long work is asked to stop
  // Which, by stopWhich % 3: the square (from 0x80 on its shards, for short lists), the
  // difference or the derivative.
  std::uint8_t stopWhich = 0;
  int threads = 0;             // the arena of the paths checked one by one; 0 for the process's
  std::size_t shiftBase = 64;  // the blocks of the shift's divide and conquer, a power of two
};
std::string CheckTranscript(const TranscriptCase& c);

// A long list from a seed: n terms of exponents on a grid of step 2^(window / 7 % 32) over a
// window (window % 7 picks 1, n/4 + 1, n, 4n, 5n or 64n points, or all 2^32) above base, wrapping;
// like terms and zero coefficients as the window and the rate make them.
struct LongShape {
  std::int32_t base = 0;
  std::uint8_t window = 0;
  int zeroPercent = 0;
  bool smallCoefficients = false;  // from -8 to 8, else any
  std::uint32_t seed = 0;
};
std::vector<poly::TTerm> LongTerms(std::size_t n, const LongShape& shape);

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
