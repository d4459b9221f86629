#include "poly/value.h"

#include <cmath>

#include "rt/errors.h"
#include "rt/float_text.h"
#include "rt/power.h"

namespace poly {

double PolyValue(TPoly L, std::int32_t X) {
  // One table for the whole list: every term's power multiplies the same squares of X.
  rt::PowerTable powers(X);
  double S = +0.0;
  for (const TTermNode* node = L->Next; node != nullptr; node = node->Next) {
    const rt::Extended term = static_cast<rt::Extended>(node->Coef) * powers.Power(node->Exp);
    S = static_cast<double>(static_cast<rt::Extended>(S) + term);
    // The power is finite here, so an infinite S comes from a product past the extended range or
    // a sum past the double range; both are overflows, and S was finite before this term. With
    // every operand finite and 0 never a divisor, no operation here can be invalid.
    if (!std::isfinite(S)) throw rt::OverflowError();
  }
  return S;
}

std::string ValueText(double V) { return rt::FloatText(V, rt::DecimalSeparator()); }

}  // namespace poly
