// A slow, literal model of the value at a point: the binary power walked bit by bit with a fresh
// square for every term, and every extended operation checked for the fault it would raise under
// trapping floating-point settings. The fast evaluation is checked against it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "poly/term_list.h"
#include "rt/power.h"

namespace testing_support {

// X^e: A := 1, B := X; per bit of |e| from the lowest, A := A*B when the bit is set and B := B*B
// when a higher bit is still set; 1/A for a negative e. Throws rt::ZeroDivideError,
// rt::OverflowError or rt::InvalidOpError at the first operation that would fault.
rt::Extended ReferencePower(std::int32_t X, std::int32_t e);

// S := +0; for each term S := double(S + c * X^e), all in extended precision.
double ReferencePolyValue(poly::TPoly L, std::int32_t X);

// How an evaluation ended: the value's bits, or the failure's class and text.
struct ValueOutcome {
  std::string failure;  // empty on success, else "ZeroDivide: <what()>" and the like
  double value = 0;
  friend bool operator==(const ValueOutcome& a, const ValueOutcome& b);
};
ValueOutcome OutcomeOf(const std::function<double()>& evaluate);
// "value 0x1.8p+1 (3)" or the failure, for messages.
std::string Describe(const ValueOutcome& outcome);

}  // namespace testing_support
