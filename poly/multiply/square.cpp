// The square's dispatcher: P's list is scanned once where it lies and the path chosen by what
// the scan finds: the transforms (dense.cpp) where the exponents fill their span, else the
// streaming merge (streaming.cpp, sharded.cpp) over the upper triangle of the products.
#include "poly/multiply/square.h"

#include "poly/multiply/dense.h"
#include "poly/multiply/list_scan.h"
#include "poly/multiply/paths.h"

namespace poly {
namespace multiply_detail {

Path ChoosePath(const std::vector<TTerm>& terms) {
  const PolyGuard list = ListOf(terms);
  return PathFor(ScanOf(PiecesOf(list.Get())));
}

}  // namespace multiply_detail

void SquarePoly(TPoly P, TPoly& R, Progress* progress) {
  // P's list is read where it lies, in pieces shared out between threads; the streaming square
  // alone takes a copy of its terms.
  const std::vector<multiply_detail::NodePiece> pieces = multiply_detail::PiecesOf(P);
  const multiply_detail::Scan scan = multiply_detail::ScanOf(pieces);
  // The scan and the copy of P's terms the streaming square takes are each a pass over P: a
  // report between them, so that a stop is heard before the copy of a long list.
  if (progress != nullptr && !progress->Continue(0)) throw Cancelled();
  PolyGuard fresh;
  using multiply_detail::Path;
  // A dense attempt that gives up has told some of the shares; the streaming square goes on from
  // there, so the shares told never fall.
  ProgressPart dense(progress, 0, 1);
  if (scan.terms == 0 || multiply_detail::PathFor(scan) != Path::kDense ||
      !multiply_detail::SquareDenseOver({pieces, scan}, fresh.Get(), dense.Get())) {
    ProgressPart rest(progress, dense.Reached(), 1);
    // The copy tells the first share of the rest, 0, as it goes.
    multiply_detail::SquareStreaming(multiply_detail::TermsOf(pieces, rest.Get()), fresh.Get(),
                                     rest.Get());
  }
  ReplacePoly(R, fresh);
}

}  // namespace poly
