// The real roots of a graph's curve, for the marks on its x axis: the curve's exact sums per
// exponent handed to RealRoots as a list of their own. A curve whose roots lie beyond the roots'
// limits gets none, and one with more distinct exponents than that limit allows is turned away at
// once, without copying it, so a long list costs nothing here.
#pragma once

#include <optional>
#include <vector>

#include "analysis/graph_curve.h"
#include "poly/progress.h"

namespace analysis {

// The real roots of curve, ascending, each once; nullopt where RealRoots refuses the curve (its
// span too wide, or roots it cannot tell apart). Throws poly::Cancelled when progress asks to stop
// and rt::OutOfMemoryError.
std::optional<std::vector<double>> CurveRealRoots(const GraphCurve& curve,
                                                  poly::Progress* progress = nullptr);

// The terms of a list whose sums per exponent are curve's: one term an exponent where the sum
// fits 32 bits, else as many as it takes, highest exponent first. Throws rt::OutOfMemoryError.
std::vector<poly::TTerm> CurveTerms(const GraphCurve& curve);

}  // namespace analysis
