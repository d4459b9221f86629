// P + Q as one merge pass over both lists, read as if ordered by decreasing exponent.
#pragma once

#include "poly/term_list.h"

namespace poly {

// Appends the merge of P and Q to R (all lists; R normally empty). P and Q are only read.
void SumPoly(TPoly P, TPoly Q, TPoly R);

}  // namespace poly
