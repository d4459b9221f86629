#include "poly/sum.h"

#include <cstdint>

#include "poly/result_tail.h"

namespace poly {

namespace {

// The work of a term, walked and appended, by measurement.
constexpr std::uint64_t kTermCost = 6;

}  // namespace

void SumPoly(TPoly P, TPoly Q, TPoly R, Progress* progress) {
  ResultTail out(R);
  ProgressMeter meter(progress);
  if (progress != nullptr)
    meter.Stage(1.0, static_cast<std::uint64_t>(TermCount(P)) + TermCount(Q), kTermCost);
  const TTermNode* p = P->Next;
  const TTermNode* q = Q->Next;
  // The order of the inputs is not checked: unordered lists run through the same rules, so like
  // terms that do not meet head to head stay apart.
  while (p != nullptr && q != nullptr) {
    meter.Advance();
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
  for (; p != nullptr; p = p->Next) {
    out.Append(static_cast<std::uint32_t>(p->Coef), p->Exp);
    meter.Advance();
  }
  for (; q != nullptr; q = q->Next) {
    out.Append(static_cast<std::uint32_t>(q->Coef), q->Exp);
    meter.Advance();
  }
  meter.Finish();
  out.Commit();
}

}  // namespace poly
