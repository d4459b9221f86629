// The ways SquarePoly computes P*P, open to tests so that each can be checked against the others.
// Every path gives the same terms in the same order: one per distinct exponent of the row-major
// products a*b over P's terms, in order of first occurrence, sums modulo 2^32, zero sums kept.
#pragma once

#include <vector>

#include "poly/term_list.h"

namespace poly::square_detail {

// Streams the products of every pair of terms into a merge of like terms. O(n^2) time, memory
// proportional to the result. Appends to R, a fresh list; throws TooManyTermsError.
void SquareStreaming(const std::vector<TTerm>& terms, TPoly R);

}  // namespace poly::square_detail
