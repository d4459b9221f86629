// The value of a polynomial at an integer point, in 80-bit extended arithmetic narrowed to a
// double after every term, and the 15-digit text it is shown in.
#pragma once

#include <cstdint>
#include <string>

#include "poly/term_list.h"

namespace poly {

// Sum of c * X^e over the terms of L, in list order. Throws rt::ZeroDivideError (X = 0 with a
// negative exponent) or rt::OverflowError (beyond the extended range, or a running sum beyond
// the double range).
double PolyValue(TPoly L, std::int32_t X);

// The general 15-significant-digit text of V with the user's decimal separator: "9", "0.25",
// "1E20".
std::string ValueText(double V);

}  // namespace poly
