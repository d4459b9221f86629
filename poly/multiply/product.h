// The product P*Q, like terms merged in order of first occurrence in the row-major products (for
// each term of P in list order, each term of Q in list order).
#pragma once

#include "poly/progress.h"
#include "poly/term_list.h"

namespace poly {

// Replaces R (null or a list) with P*Q, so that ProductPoly(P, P) is SquarePoly(P) term for term.
// P and Q may be one list, and R may be the handle of either: both are read before R is replaced.
// All or nothing: on failure R is left as it was. Throws TooManyTermsError when the result would
// pass MaxTerms, and Cancelled when progress asks it to stop.
void ProductPoly(TPoly P, TPoly Q, TPoly& R, Progress* progress = nullptr);

}  // namespace poly
