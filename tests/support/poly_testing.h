// Small helpers for tests: lists from and to vectors of terms, printed readably on a mismatch.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "poly/term_list.h"

namespace poly {
// GoogleTest prints terms as (coefficient, exponent).
void PrintTo(const TTerm& term, std::ostream* os);
}  // namespace poly

namespace testing_support {

using Terms = std::vector<poly::TTerm>;

// A fresh list holding terms, owned by the guard.
poly::PolyGuard MakePoly(const Terms& terms);
// The terms of L (a list), in list order.
Terms TermsOf(poly::TPoly L);
// "(3, 2), (-5, 1)" for messages.
std::string Describe(const Terms& terms);

}  // namespace testing_support
