// The dense path as the dispatchers take it, over lists read in pieces: the path the scans
// choose, and the square or the product by transforms (SquareDense in paths.h says what they
// promise).
#pragma once

#include <vector>

#include "poly/multiply/list_scan.h"
#include "poly/multiply/paths.h"

namespace poly::multiply_detail {

// One factor read where it lies: its pieces and what the scan of them learned.
struct DenseFactor {
  const std::vector<NodePiece>& pieces;
  const Scan& scan;
};

// kDense where the exponents are many and narrow enough for the transforms to pay: of P for its
// square, of both factors for their product.
Path PathFor(const Scan& scan);
Path PathFor(const Scan& p, const Scan& q);
bool SquareDenseOver(const DenseFactor& p, TPoly R, Progress* progress);
bool ProductDenseOver(const DenseFactor& p, const DenseFactor& q, TPoly R, Progress* progress);

}  // namespace poly::multiply_detail
