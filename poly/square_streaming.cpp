// The streaming square: every product of a pair of terms merged as it is made.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "poly/square_paths.h"
#include "poly/term_merger.h"

namespace poly::square_detail {

namespace {

// The share of the streaming square's time spent on the products rather than on R's list. By
// measurement on sparse and on narrow exponents: per product about 18 ns, and 30 ns more where it
// brings in a new exponent; per term of R's list about 63 ns.
double ProductsShare(double pairs, double terms) {
  const double products = 18 * pairs + 30 * terms;
  return products / (products + 63 * terms);
}

}  // namespace

void SquareStreaming(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  // The product of terms i and j equals that of j and i, and an exponent first met at (i, j)
  // with j < i would have been met earlier at (j, i); so the row-major order of first
  // occurrence is that of the upper triangle alone, each pair off the diagonal counted twice.
  TermMerger merger;
  const std::size_t n = terms.size();
  std::vector<std::uint32_t> coefs(n);
  std::vector<std::int32_t> exps(n);
  // Once a sixteenth of the products is in, the share of new exponents among them foretells the
  // result's size well enough to size the index once instead of doubling it again and again.
  const std::size_t pairs = n * (n + 1) / 2;
  std::size_t done = 0;
  bool foreseen = false;
  ProgressMeter meter(progress);
  // The products' share of the time is known once the result's size is foreseen, below; until
  // then, half.
  meter.Stage(0.5, pairs);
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
    meter.Advance(k);
    done += k;
    if (!foreseen && done >= pairs / 16 && done >= 4096) {
      foreseen = true;
      const double expected = static_cast<double>(merger.Count()) * static_cast<double>(pairs) /
                              static_cast<double>(done);
      const double extra =
          std::min(expected, double{MaxTerms}) - static_cast<double>(merger.Count());
      if (extra > 0) merger.Reserve(static_cast<std::size_t>(extra));
      meter.Retarget(
          ProductsShare(static_cast<double>(pairs), std::min(expected, double{MaxTerms})));
    }
  }
  // The move tells the last share, 1, itself: nothing may stop the square once R holds it.
  ProgressPart listing = meter.Part(1.0);
  merger.MoveTo(R, listing.Get());
}

}  // namespace poly::square_detail
