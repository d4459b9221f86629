// P + Q as one merge pass over both lists, read as if ordered by decreasing exponent. Long lists
// share the pass between the threads of the current arena where its steps allow it; R's terms
// are the one-thread merge's on every input and every thread count.
#pragma once

#include "poly/progress.h"
#include "poly/term_list.h"

namespace poly {

// Appends the merge of P and Q to R (all lists; R normally empty). P and Q are only read. All or
// nothing: a failure, or Cancelled when progress asks it to stop, leaves R as it was.
void SumPoly(TPoly P, TPoly Q, TPoly R, Progress* progress = nullptr);

}  // namespace poly
