#include "poly/sum.h"

#include <cstdint>

#include "poly/result_tail.h"

namespace poly {

void SumPoly(TPoly P, TPoly Q, TPoly R) {
  ResultTail out(R);
  const TTermNode* p = P->Next;
  const TTermNode* q = Q->Next;
  // The order of the inputs is not checked: unordered lists run through the same rules, so like
  // terms that do not meet head to head stay apart.
  while (p != nullptr && q != nullptr) {
    if (q->Exp < p->Exp) {
      out.Append(static_cast<std::uint32_t>(p->Coef), p->Exp);
      p = p->Next;
    } else if (q->Exp > p->Exp) {
      out.Append(static_cast<std::uint32_t>(q->Coef), q->Exp);
      q = q->Next;
    } else {
      out.Append(static_cast<std::uint32_t>(p->Coef) + static_cast<std::uint32_t>(q->Coef), p->Exp);
      p = p->Next;
      q = q->Next;
    }
  }
  for (; p != nullptr; p = p->Next) out.Append(static_cast<std::uint32_t>(p->Coef), p->Exp);
  for (; q != nullptr; q = q->Next) out.Append(static_cast<std::uint32_t>(q->Coef), q->Exp);
  out.Commit();
}

}  // namespace poly
