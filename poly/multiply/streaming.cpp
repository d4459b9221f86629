// The streaming merge: every product of a pair of terms merged as it is made, on one thread, or
// handed to the sharded merge (sharded.cpp) where the threads pay. The square and the product
// P*Q differ only in the products their factors name (streaming_shared.h).
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "poly/multiply/paths.h"
#include "poly/multiply/streaming_shared.h"
#include "poly/term_merger.h"

namespace poly::multiply_detail {

namespace {

void MergeOnOneThread(const Factors& f, TPoly R, Progress* progress) {
  TermMerger merger;
  const std::size_t n = f.rows.size();
  const std::size_t m = f.columns.size();
  std::vector<std::uint32_t> coefs(std::min(m, kRowRun));
  std::vector<std::int32_t> exps(std::min(m, kRowRun));
  const std::size_t pairs = f.Products();
  std::size_t done = 0;
  bool foreseen = false;
  ProgressMeter meter(progress);
  merger.HeedWhileGrowing([&meter](std::uint64_t work) { meter.Heed(work); });
  // The products' share of the time is known once the result's size is foreseen, below; until
  // then, half.
  meter.Stage(0.5, pairs, kProductCost);
  for (std::size_t i = 0; i < n; ++i) {
    const RowCoefs row(f, i);
    const auto ei = static_cast<std::uint32_t>(f.rows[i].Exp);
    const std::size_t from = f.FirstColumn(i);
    // Made and merged in runs of columns, in order: the same sums and order of first occurrence
    // as the whole row at once.
    for (std::size_t first = from; first < m; first += kRowRun) {
      const std::size_t last = std::min(m, first + kRowRun);
      std::size_t k = 0;
      for (std::size_t j = first; j < last; ++j, ++k) {
        coefs[k] = row.At(j, static_cast<std::uint32_t>(f.columns[j].Coef));
        exps[k] = static_cast<std::int32_t>(ei + static_cast<std::uint32_t>(f.columns[j].Exp));
      }
      merger.AddMany(coefs.data(), exps.data(), k);
      meter.Advance(last - first);
    }
    done += m - from;
    if (!foreseen && TimeToForesee(done, pairs)) {
      foreseen = true;
      const double expected = Foreseen(merger.Count(), done, pairs);
      ReserveForeseen(merger, expected);
      meter.Retarget(ProductsShare(static_cast<double>(pairs), expected));
    }
  }
  // The move tells the last share, 1, itself: nothing may stop the merge once R holds it.
  ProgressPart listing = meter.Part(1.0);
  merger.MoveTo(R, listing.Get());
}

}  // namespace

void MultiplyStreaming(const Factors& factors, TPoly R, Progress* progress) {
  const int threads = tbb::this_task_arena::max_concurrency();
  const bool sharded = threads > 1 && factors.Products() >= ParallelStreamingPairs(threads);
  // A direct-addressing attempt that gives up has told some of the shares; the hash goes on from
  // there, so the shares told never fall.
  ProgressPart addressed(progress, 0, 1);
  if ((!sharded || threads <= kAddressedMostThreads) &&
      MultiplyAddressed(factors, R, addressed.Get()))
    return;
  ProgressPart rest(progress, addressed.Reached(), 1);
  if (sharded)
    MultiplyStreamingSharded(factors, R, rest.Get());
  else
    MergeOnOneThread(factors, R, rest.Get());
}

void SquareStreaming(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  MultiplyStreaming(Factors::Square(terms), R, progress);
}
void ProductStreaming(const std::vector<TTerm>& p, const std::vector<TTerm>& q, TPoly R,
                      Progress* progress) {
  MultiplyStreaming(Factors::Product(p, q), R, progress);
}
void SquareStreamingHashed(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  MergeOnOneThread(Factors::Square(terms), R, progress);
}
void ProductStreamingHashed(const std::vector<TTerm>& p, const std::vector<TTerm>& q, TPoly R,
                            Progress* progress) {
  MergeOnOneThread(Factors::Product(p, q), R, progress);
}
void SquareStreamingSharded(const std::vector<TTerm>& terms, TPoly R, Progress* progress,
                            ShardSums sums) {
  MultiplyStreamingSharded(Factors::Square(terms), R, progress, sums);
}
void ProductStreamingSharded(const std::vector<TTerm>& p, const std::vector<TTerm>& q, TPoly R,
                             Progress* progress, ShardSums sums) {
  MultiplyStreamingSharded(Factors::Product(p, q), R, progress, sums);
}

}  // namespace poly::multiply_detail
