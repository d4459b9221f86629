// P' term by term: every term (c, e) of P gives (c*e, e-1) in R, with 32-bit wrap-around.
#pragma once

#include "poly/progress.h"
#include "poly/term_list.h"

namespace poly {

// Appends the derivative of P to R (both lists; R normally empty). All or nothing: a failure,
// or Cancelled when progress asks it to stop, leaves R as it was.
void Derivative(TPoly P, TPoly R, Progress* progress = nullptr);

}  // namespace poly
