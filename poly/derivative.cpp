#include "poly/derivative.h"

#include <cstdint>

#include "poly/result_tail.h"

namespace poly {

namespace {

// The work of a term, walked and appended, by measurement.
constexpr std::uint64_t kTermCost = 6;

}  // namespace

void Derivative(TPoly P, TPoly R, Progress* progress) {
  ResultTail out(R);
  ProgressMeter meter(progress);
  if (progress != nullptr) meter.Stage(1.0, static_cast<std::uint64_t>(TermCount(P)), kTermCost);
  // Unsigned arithmetic, so that c*e and e-1 wrap around modulo 2^32 as the terms require.
  for (const TTermNode* node = P->Next; node != nullptr; node = node->Next) {
    const auto coef = static_cast<std::uint32_t>(node->Coef);
    const auto exp = static_cast<std::uint32_t>(node->Exp);
    out.Append(coef * exp, static_cast<std::int32_t>(exp - 1u));
    meter.Advance();
  }
  meter.Finish();
  out.Commit();
}

}  // namespace poly
