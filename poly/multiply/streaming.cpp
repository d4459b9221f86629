// The streaming square: every product of a pair of terms merged as it is made, on one thread, or
// handed to the sharded square (sharded.cpp) where the threads pay.
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "poly/multiply/paths.h"
#include "poly/multiply/streaming_shared.h"
#include "poly/term_merger.h"

namespace poly::square_detail {

namespace {

void SquareOnOneThread(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  TermMerger merger;
  const std::size_t n = terms.size();
  std::vector<std::uint32_t> coefs(std::min(n, kRowRun));
  std::vector<std::int32_t> exps(std::min(n, kRowRun));
  const std::size_t pairs = PairsOf(n);
  std::size_t done = 0;
  bool foreseen = false;
  ProgressMeter meter(progress);
  merger.HeedWhileGrowing([&meter](std::uint64_t work) { meter.Heed(work); });
  // The products' share of the time is known once the result's size is foreseen, below; until
  // then, half.
  meter.Stage(0.5, pairs, kProductCost);
  for (std::size_t i = 0; i < n; ++i) {
    const auto ci = static_cast<std::uint32_t>(terms[i].Coef);
    const auto ei = static_cast<std::uint32_t>(terms[i].Exp);
    const std::uint32_t twice = 2u * ci;
    // Made and merged in runs of columns, in order: the same sums and order of first occurrence
    // as the whole row at once.
    for (std::size_t first = i; first < n; first += kRowRun) {
      const std::size_t last = std::min(n, first + kRowRun);
      std::size_t k = 0;
      std::size_t j = first;
      if (j == i) {
        coefs[0] = ci * ci;
        exps[0] = static_cast<std::int32_t>(ei + ei);
        k = 1;
        ++j;
      }
      for (; j < last; ++j, ++k) {
        coefs[k] = twice * static_cast<std::uint32_t>(terms[j].Coef);
        exps[k] = static_cast<std::int32_t>(ei + static_cast<std::uint32_t>(terms[j].Exp));
      }
      merger.AddMany(coefs.data(), exps.data(), k);
      meter.Advance(last - first);
    }
    done += n - i;
    if (!foreseen && TimeToForesee(done, pairs)) {
      foreseen = true;
      const double expected = Foreseen(merger.Count(), done, pairs);
      ReserveForeseen(merger, expected);
      meter.Retarget(ProductsShare(static_cast<double>(pairs), expected));
    }
  }
  // The move tells the last share, 1, itself: nothing may stop the square once R holds it.
  ProgressPart listing = meter.Part(1.0);
  merger.MoveTo(R, listing.Get());
}

}  // namespace

void SquareStreaming(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  const int threads = tbb::this_task_arena::max_concurrency();
  if (threads > 1 && PairsOf(terms.size()) >= ParallelStreamingPairs(threads))
    SquareStreamingSharded(terms, R, progress);
  else
    SquareOnOneThread(terms, R, progress);
}

}  // namespace poly::square_detail
