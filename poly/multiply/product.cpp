// The product's dispatcher: both lists are scanned once where they lie and the path chosen by
// what the scans find: the transforms (dense.cpp) where both factors' exponents fill their spans,
// else the streaming merge (streaming.cpp, sharded.cpp) over the whole rectangle of products.
// One list times itself is its square, whose triangle walks half the products.
#include "poly/multiply/product.h"

#include "poly/multiply/dense.h"
#include "poly/multiply/list_scan.h"
#include "poly/multiply/paths.h"
#include "poly/multiply/square.h"

namespace poly {
namespace multiply_detail {

Path ChoosePath(const std::vector<TTerm>& p, const std::vector<TTerm>& q) {
  const PolyGuard p_list = ListOf(p);
  const PolyGuard q_list = ListOf(q);
  return PathFor(ScanOf(PiecesOf(p_list.Get())), ScanOf(PiecesOf(q_list.Get())));
}

}  // namespace multiply_detail

void ProductPoly(TPoly P, TPoly Q, TPoly& R, Progress* progress) {
  if (P == Q) {
    SquarePoly(P, R, progress);
    return;
  }
  using multiply_detail::Path;
  const std::vector<multiply_detail::NodePiece> p_pieces = multiply_detail::PiecesOf(P);
  const std::vector<multiply_detail::NodePiece> q_pieces = multiply_detail::PiecesOf(Q);
  const multiply_detail::Scan p_scan = multiply_detail::ScanOf(p_pieces);
  const multiply_detail::Scan q_scan = multiply_detail::ScanOf(q_pieces);
  // The scans and the copies of the terms the streaming product takes are each a pass over the
  // lists: a report between them, so that a stop is heard before the copy of a long list.
  if (progress != nullptr && !progress->Continue(0)) throw Cancelled();
  PolyGuard fresh;
  // A dense attempt that gives up has told some of the shares; the streaming product goes on
  // from there, so the shares told never fall.
  ProgressPart dense(progress, 0, 1);
  if (multiply_detail::PathFor(p_scan, q_scan) != Path::kDense ||
      !multiply_detail::ProductDenseOver({p_pieces, p_scan}, {q_pieces, q_scan}, fresh.Get(),
                                         dense.Get())) {
    ProgressPart rest(progress, dense.Reached(), 1);
    // The copies tell the first share of the rest, 0, as they go.
    const std::vector<TTerm> p_terms = multiply_detail::TermsOf(p_pieces, rest.Get());
    const std::vector<TTerm> q_terms = multiply_detail::TermsOf(q_pieces, rest.Get());
    multiply_detail::ProductStreaming(p_terms, q_terms, fresh.Get(), rest.Get());
  }
  ReplacePoly(R, fresh);
}

}  // namespace poly
