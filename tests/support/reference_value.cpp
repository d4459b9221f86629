#include "support/reference_value.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <typeinfo>

#include "rt/errors.h"

namespace testing_support {

namespace {

using rt::Extended;

// Each helper performs one operation and raises what a trapping unit would raise for it: an
// infinite result from finite operands is an overflow, a NaN from numbers is an invalid
// operation, a finite non-zero number divided by zero is a division by zero.
void CheckResult(Extended r, Extended a, Extended b) {
  if (std::isnan(r) && !std::isnan(a) && !std::isnan(b)) throw rt::InvalidOpError();
  if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) throw rt::OverflowError();
}

Extended Mul(Extended a, Extended b) {
  const Extended r = a * b;
  CheckResult(r, a, b);
  return r;
}

Extended Add(Extended a, Extended b) {
  const Extended r = a + b;
  CheckResult(r, a, b);
  return r;
}

Extended Div(Extended a, Extended b) {
  if (b == 0 && a != 0 && std::isfinite(a)) throw rt::ZeroDivideError();
  const Extended r = a / b;
  CheckResult(r, a, b);
  return r;
}

double Narrow(Extended a) {
  const double r = static_cast<double>(a);
  if (std::isnan(r) && !std::isnan(a)) throw rt::InvalidOpError();
  if (std::isinf(r) && std::isfinite(a)) throw rt::OverflowError();
  return r;
}

}  // namespace

Extended ReferencePower(std::int32_t X, std::int32_t e) {
  if (e == 0) return 1;
  if (X == 0 && e > 0) return 0;
  const std::uint32_t magnitude = rt::ExponentMagnitude(e);
  Extended A = 1;
  Extended B = X;
  for (int bit = 0; bit < 32; ++bit) {
    if ((magnitude >> bit) & 1u) A = Mul(A, B);
    const bool higherBitSet = bit < 31 && (magnitude >> (bit + 1)) != 0;
    if (higherBitSet) B = Mul(B, B);
  }
  return e < 0 ? Div(1, A) : A;
}

double ReferencePolyValue(poly::TPoly L, std::int32_t X) {
  double S = +0.0;
  for (const poly::TTermNode* node = L->Next; node != nullptr; node = node->Next) {
    const Extended power = ReferencePower(X, node->Exp);
    const Extended term = Mul(node->Coef, power);
    S = Narrow(Add(S, term));
  }
  return S;
}

bool operator==(const ValueOutcome& a, const ValueOutcome& b) {
  // Values compare by their bits, so +0 and -0 differ and so would two NaNs.
  return a.failure == b.failure &&
         std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
}

ValueOutcome OutcomeOf(const std::function<double()>& evaluate) {
  ValueOutcome outcome;
  try {
    outcome.value = evaluate();
  } catch (const rt::ZeroDivideError& e) {
    outcome.failure = std::string("ZeroDivide: ") + e.what();
  } catch (const rt::OverflowError& e) {
    outcome.failure = std::string("Overflow: ") + e.what();
  } catch (const rt::InvalidOpError& e) {
    outcome.failure = std::string("InvalidOp: ") + e.what();
  }
  return outcome;
}

std::string Describe(const ValueOutcome& outcome) {
  if (!outcome.failure.empty()) return outcome.failure;
  char text[64];
  std::snprintf(text, sizeof text, "value %a (%.17g)", outcome.value, outcome.value);
  return text;
}

}  // namespace testing_support
