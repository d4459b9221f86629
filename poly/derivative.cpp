#include "poly/derivative.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "poly/result_tail.h"

namespace poly {

namespace {

// The work of a term, read and written into its node, by measurement.
constexpr std::uint64_t kTermCost = 6;
// R is made in stretches, so that progress is told and a stop heard between them, each within a
// report's work; each long enough that its block takes huge pages.
constexpr std::size_t kStretch = std::size_t{1} << 19;

}  // namespace

void Derivative(TPoly P, TPoly R, Progress* progress) {
  // P's terms by their place in the list: any stretch of R finds the run of nodes it comes from
  // at once, so that R's nodes are filled by several threads straight from P's.
  const std::vector<std::span<const TTermNode>> runs = NodeRuns(P);
  std::vector<std::size_t> firsts;
  firsts.reserve(runs.size());
  std::size_t terms = 0;
  for (const auto run : runs) {
    firsts.push_back(terms);
    terms += run.size();
  }
  // Unsigned arithmetic, so that c*e and e-1 wrap around modulo 2^32 as the terms require.
  auto fill = [&](std::size_t begin, std::size_t end, TTerm* out) {
    auto r = static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), begin) -
                                      firsts.begin() - 1);
    const TTermNode* node = runs[r].data() + (begin - firsts[r]);
    const TTermNode* runEnd = runs[r].data() + runs[r].size();
    for (std::size_t i = begin; i < end; ++i, ++node) {
      if (node == runEnd) {
        ++r;
        node = runs[r].data();
        runEnd = node + runs[r].size();
      }
      const auto coef = static_cast<std::uint32_t>(node->Coef);
      const auto exp = static_cast<std::uint32_t>(node->Exp);
      *out++ = TTerm{static_cast<std::int32_t>(coef * exp), static_cast<std::int32_t>(exp - 1u)};
    }
  };

  ResultTail out(R);
  ProgressMeter meter(progress);
  if (progress != nullptr) meter.Stage(1.0, terms, kTermCost);
  for (std::size_t from = 0; from < terms; from += kStretch) {
    const std::size_t to = std::min(terms, from + kStretch);
    out.AppendFilled(to - from, [&](std::size_t begin, std::size_t end, TTerm* into) {
      fill(from + begin, from + end, into);
    });
    meter.Advance(to - from);
  }
  meter.Finish();
  out.Commit();
}

}  // namespace poly
