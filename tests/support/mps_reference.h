// The roots of a polynomial with integer coefficients as MPSolve finds them at a chosen precision:
// a library of its own with its own proof, the reference the project's roots are checked against.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

struct ReferenceRoot {
  long double re;
  long double im;
  long double rad;  // MPSolve's bound on the distance to the root
};

// Every root of the sum of coefficients[k]·x^k (degree at least 1, nonzero constant term), at
// bits bits of working precision, rounded to long double.
std::vector<ReferenceRoot> MpsRoots(const std::vector<std::int64_t>& coefficients, long bits);

}  // namespace testing_support
