#include "analysis/curve_roots.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "analysis/roots.h"
#include "poly/term_list.h"
#include "rt/errors.h"

namespace analysis {

std::vector<poly::TTerm> CurveTerms(const GraphCurve& curve) {
  const std::span<const std::int32_t> exps = curve.Exponents();
  const std::span<const long double> coefs = curve.Coefficients();
  std::vector<poly::TTerm> terms;
  try {
    terms.reserve(exps.size());
    for (std::size_t i = 0; i < exps.size(); ++i) {
      // The curve's sums are exact integers of at most 63 bits (a list's 32-bit coefficients,
      // no more of them than a list holds), so the conversion is exact too.
      auto left = static_cast<std::int64_t>(coefs[i]);
      constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
      while (left != 0) {
        const std::int64_t part = std::clamp(left, -kMost, kMost);
        terms.push_back({static_cast<std::int32_t>(part), exps[i]});
        left -= part;
      }
    }
  } catch (const std::bad_alloc&) {
    throw rt::OutOfMemoryError();
  }
  return terms;
}

std::optional<std::vector<double>> CurveRealRoots(const GraphCurve& curve,
                                                  poly::Progress* progress) {
  // Distinct exponents span at least one less than their number, also after any reduction of the
  // polynomial the roots may make, so more of them than this can only be refused.
  if (curve.Size() > static_cast<std::uint64_t>(kRootsSpanLimit) + 1) return std::nullopt;
  poly::PolyGuard list;
  poly::TermAppender(list.Get()).AppendMany(CurveTerms(curve));
  try {
    return RealRoots(list.Get(), progress);
  } catch (const RootsSpanError&) {
    return std::nullopt;
  } catch (const RootsUnresolvedError&) {
    return std::nullopt;
  }
}

}  // namespace analysis
