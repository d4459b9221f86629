// Slow, literal models behind the graph's checks: the value of a term list summed term by term
// with the library's power, and the real roots and turning points of a dense polynomial found by
// bisection between the roots of its derivative, each level on its own.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "poly/term_list.h"

namespace testing_support {

// The sum of c * x^e over the terms, like terms first summed in a map, with x^e = powl(x, e);
// the second member is the sum of |c * x^e|, the size any order of summation is measured against.
struct ReferenceSum {
  long double value;
  long double size;
};
ReferenceSum ReferenceCurveValue(const std::vector<poly::TTerm>& terms, long double x);

// The real roots of the sum of dense[k] * x^k (dense.back() nonzero), each once, rising. Found by
// bisection on each interval where the polynomial is monotonic (between the real roots of its
// derivative, found the same way, and a bound of Lagrange's beyond them).
std::vector<long double> ReferenceRealRoots(const std::vector<long double>& dense);

// The real roots of the derivative of dense: its turning points.
std::vector<long double> ReferenceTurningPoints(const std::vector<long double>& dense);

// A random dense polynomial of degree 1..maxDegree: most coefficients small, some of any 32-bit
// size, some zero, the leading one nonzero.
std::vector<std::int32_t> RandomDensePoly(std::mt19937_64& generator, int maxDegree);

}  // namespace testing_support
