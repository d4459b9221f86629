#include "poly/square.h"

#include <cstdint>
#include <vector>

#include "poly/square_paths.h"
#include "poly/term_merger.h"

namespace poly {
namespace square_detail {

void SquareStreaming(const std::vector<TTerm>& terms, TPoly R) {
  // The product of terms i and j equals that of j and i, and an exponent first met at (i, j)
  // with j < i would have been met earlier at (j, i); so the row-major order of first
  // occurrence is that of the upper triangle alone, each pair off the diagonal counted twice.
  TermMerger merger;
  const std::size_t n = terms.size();
  std::vector<std::uint32_t> coefs(n);
  std::vector<std::int32_t> exps(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto ci = static_cast<std::uint32_t>(terms[i].Coef);
    const auto ei = static_cast<std::uint32_t>(terms[i].Exp);
    const std::uint32_t twice = 2u * ci;
    coefs[0] = ci * ci;
    exps[0] = static_cast<std::int32_t>(ei + ei);
    std::size_t k = 1;
    for (std::size_t j = i + 1; j < n; ++j, ++k) {
      coefs[k] = twice * static_cast<std::uint32_t>(terms[j].Coef);
      exps[k] = static_cast<std::int32_t>(ei + static_cast<std::uint32_t>(terms[j].Exp));
    }
    merger.AddMany(coefs.data(), exps.data(), k);
  }
  TermAppender tail(R);
  merger.MoveTo(tail);
}

}  // namespace square_detail

namespace {

std::vector<TTerm> TermsOf(TPoly P) {
  std::vector<TTerm> terms;
  for (const TTermNode* node = P->Next; node != nullptr; node = node->Next)
    terms.push_back(TTerm{node->Coef, node->Exp});
  return terms;
}

}  // namespace

void SquarePoly(TPoly P, TPoly& R) {
  const std::vector<TTerm> terms = TermsOf(P);
  PolyGuard fresh;
  square_detail::SquareStreaming(terms, fresh.Get());
  ReplacePoly(R, fresh);
}

}  // namespace poly
