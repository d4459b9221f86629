/*
 * Converts between term vectors and linked lists and prints terms for test messages.
 */
#include "support/poly_testing.h"

namespace poly {
// Lives in the namespace of TTerm because GoogleTest finds PrintTo by argument-dependent lookup.
void PrintTo(const TTerm& term, std::ostream* os) {
  *os << '(' << term.Coef << ", " << term.Exp << ')';
}
}  // namespace poly

namespace testing_support {

poly::PolyGuard MakePoly(const Terms& terms) {
  poly::PolyGuard list;
  poly::TermAppender tail(list.Get());
  for (const auto& t : terms) tail.Append(t);
  return list;
}

Terms TermsOf(poly::TPoly L) {
  Terms terms;
  // L itself is a header node without a term, so an empty list gives an empty vector.
  for (const poly::TTermNode* node = L->Next; node != nullptr; node = node->Next)
    terms.push_back({node->Coef, node->Exp});
  return terms;
}

std::string Describe(const Terms& terms) {
  std::string text;
  for (const auto& t : terms) {
    if (!text.empty()) text += ", ";
    text += '(' + std::to_string(t.Coef) + ", " + std::to_string(t.Exp) + ')';
  }
  return text.empty() ? "(none)" : text;
}

}  // namespace testing_support
