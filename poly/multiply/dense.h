// The dense path as the dispatcher takes it, over P's list read in pieces: the path a scan
// chooses, and the square by transforms (SquareDense in paths.h says what it promises).
#pragma once

#include <vector>

#include "poly/multiply/list_scan.h"
#include "poly/multiply/paths.h"

namespace poly::square_detail {

// kDense where the exponents are many and narrow enough for the transforms to pay.
Path PathFor(const Scan& scan);
bool SquareDenseOver(const std::vector<NodePiece>& pieces, const Scan& scan, TPoly R,
                     Progress* progress);

}  // namespace poly::square_detail
