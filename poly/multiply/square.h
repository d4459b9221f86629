// P squared, like terms merged in order of first occurrence in the row-major product.
#pragma once

#include "poly/progress.h"
#include "poly/term_list.h"

namespace poly {

// Replaces R (null or a list) with P*P. All or nothing: on failure R is left as it was.
// Throws TooManyTermsError when the result would pass MaxTerms, and Cancelled when progress asks
// it to stop.
void SquarePoly(TPoly P, TPoly& R, Progress* progress = nullptr);

}  // namespace poly
