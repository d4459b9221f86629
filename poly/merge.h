// Merging like terms: one term per distinct exponent, in the order of each exponent's first
// occurrence, coefficients summed with 32-bit wrap-around, zero sums kept.
#pragma once

#include "poly/term_list.h"

namespace poly {

// Appends the merge of the raw terms of T to R (a fresh list). T is only read.
void MergeLikeTerms(TPoly T, TPoly R);

}  // namespace poly
