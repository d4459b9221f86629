/*
 * Gathers all of T's terms in a merger before R receives its first sum.
 */
#include "poly/merge.h"

#include "poly/result_tail.h"
#include "poly/term_merger.h"

namespace poly {

void MergeLikeTerms(TPoly T, TPoly R) {
  TermMerger merger;
  // Starts past T's head node, which is not read as a term.
  for (const TTermNode* node = T->Next; node != nullptr; node = node->Next)
    merger.Add(static_cast<std::uint32_t>(node->Coef), node->Exp);
  ResultTail out(R);
  merger.ForEach([&](std::uint32_t coef, std::int32_t exp) { out.Append(coef, exp); });
  out.Commit();
}

}  // namespace poly
