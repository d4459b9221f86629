// The streaming square: every product of a pair of terms merged as it is made, on one thread or
// split by exponent over several.
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "poly/parallel_tasks.h"
#include "poly/result_tail.h"
#include "poly/square_paths.h"
#include "poly/term_merger.h"

namespace poly::square_detail {

namespace {

// The product of terms i and j equals that of j and i, and an exponent first met at (i, j) with
// j < i would have been met earlier at (j, i); so the row-major order of first occurrence is that
// of the upper triangle alone, each pair off the diagonal counted twice. Both ways below walk the
// upper triangle row by row.

// The share of the streaming square's time spent on the products rather than on R's list. By
// measurement on sparse and on narrow exponents: per product about 18 ns, and 30 ns more where it
// brings in a new exponent; per term of R's list about 63 ns.
double ProductsShare(double pairs, double terms) {
  const double products = 18 * pairs + 30 * terms;
  return products / (products + 63 * terms);
}

std::size_t PairsOf(std::size_t n) { return n * (n + 1) / 2; }

// Once a sixteenth of the products is in, the share of new exponents among them foretells the
// result's size well enough to size the index once instead of doubling it again and again.
bool TimeToForesee(std::size_t done, std::size_t pairs) {
  return done >= pairs / 16 && done >= 4096;
}
double Foreseen(std::size_t count, std::size_t done, std::size_t pairs) {
  return std::min(
      static_cast<double>(count) * static_cast<double>(pairs) / static_cast<double>(done),
      double{MaxTerms});
}
void ReserveForeseen(TermMerger& merger, double expected) {
  const double extra = expected - static_cast<double>(merger.Count());
  if (extra > 0) merger.Reserve(static_cast<std::size_t>(extra));
}

void SquareOnOneThread(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  TermMerger merger;
  const std::size_t n = terms.size();
  std::vector<std::uint32_t> coefs(n);
  std::vector<std::int32_t> exps(n);
  const std::size_t pairs = PairsOf(n);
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

// ---- Several threads ---------------------------------------------------------------------------
//
// Every exponent belongs to one shard, by a hash of its own. Each shard walks all the products
// in the sequential order and merges those of its exponents: within a shard the first-occurrence
// order and every sum are exactly those of the one-thread merge, and each merged term remembers
// the product that brought it in. Merging the shards by that position restores the one-thread
// order over all of them. Walking every product costs a shard an addition and a hash each; the
// merge, which misses the cache on sparse results, is what gets shared.

// A multiplier other than the merger's own, so that the exponents of one shard still spread over
// its merger's whole index.
std::uint32_t ShardOf(std::uint32_t exp, std::uint32_t shards) {
  std::uint32_t h = exp * 0x2C1B3C6Du;
  h ^= h >> 15;
  return static_cast<std::uint32_t>((std::uint64_t{h} * shards) >> 32);
}

// Where a product stands in the sequential walk: row i, column j.
std::uint64_t PositionOf(std::size_t i, std::size_t j) {
  return (static_cast<std::uint64_t>(i) << 32) | static_cast<std::uint64_t>(j);
}

struct Shard {
  TermMerger merger;
  std::vector<std::uint64_t> first;  // the position of each merged term's first product
};

struct Input {
  std::vector<std::uint32_t> coefs;
  std::vector<std::uint32_t> exps;
};

// Reports to the meter every so many products, so the shared count is touched rarely.
constexpr std::uint64_t kProductsPerCount = std::uint64_t{1} << 14;

void MergeShard(const Input& in, std::uint32_t index, std::uint32_t shards, Shard& shard,
                std::atomic<std::size_t>& distinct, ParallelMeter& meter) {
  const std::size_t n = in.coefs.size();
  const std::size_t pairs = PairsOf(n);
  std::vector<std::uint32_t> coefs(n), columns(n), fresh(n);
  std::vector<std::int32_t> exps(n);
  std::size_t done = 0;
  std::uint64_t uncounted = 0;
  bool foreseen = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t ci = in.coefs[i];
    const std::uint32_t ei = in.exps[i];
    // The row's products of this shard, without a branch per product.
    std::size_t k = 0;
    for (std::size_t j = i; j < n; ++j) {
      const std::uint32_t e = ei + in.exps[j];
      exps[k] = static_cast<std::int32_t>(e);
      columns[k] = static_cast<std::uint32_t>(j);
      k += ShardOf(e, shards) == index ? 1 : 0;
    }
    const std::uint32_t twice = 2u * ci;
    for (std::size_t m = 0; m < k; ++m) {
      const std::uint32_t j = columns[m];
      coefs[m] = j == i ? ci * ci : twice * in.coefs[j];
    }
    const std::size_t made = shard.merger.AddMany(coefs.data(), exps.data(), k, fresh.data());
    for (std::size_t m = 0; m < made; ++m) shard.first.push_back(PositionOf(i, columns[fresh[m]]));
    if (made != 0 && distinct.fetch_add(made, std::memory_order_relaxed) + made >
                         static_cast<std::size_t>(MaxTerms))
      throw TooManyTermsError();
    done += n - i;
    uncounted += n - i;
    if (uncounted >= kProductsPerCount || i + 1 == n) {
      meter.Advance(uncounted);
      uncounted = 0;
    }
    if (!foreseen && TimeToForesee(done, pairs)) {
      foreseen = true;
      const double expected = Foreseen(shard.merger.Count(), done, pairs);
      ReserveForeseen(shard.merger, expected);
      // A little over the estimate, so that the positions are rarely copied to grow.
      shard.first.reserve(static_cast<std::size_t>(expected * 1.05) + 1024);
    }
  }
  // Only the merged terms are read from now on.
  shard.merger.ReleaseIndex();
}

// A run of the result, in order, as handed to R's list.
struct Piece {
  std::unique_ptr<TTerm[]> terms;
  std::size_t size = 0;
};

// The shards' terms in order of their first products, cut into pieces of whole rows that are put
// in order on the threads: the cuts are the rows of evenly spaced terms of the largest shard, and
// the shards' terms are near evenly spread over the walk, the hash being blind to it. Within a
// row, each new term's column is marked with its shard, and a pass over the columns takes each
// shard's terms in turn: they are in column order within the shard already.
std::vector<Piece> InOrder(const std::vector<Shard>& shards, std::size_t n, std::size_t total,
                           std::size_t pieces_wanted, Progress* progress) {
  std::size_t largest = 0;
  for (std::size_t s = 1; s < shards.size(); ++s)
    if (shards[s].first.size() > shards[largest].first.size()) largest = s;
  const std::vector<std::uint64_t>& guide = shards[largest].first;
  const std::size_t pieces = std::max<std::size_t>(1, std::min(pieces_wanted, guide.size()));
  const std::size_t count = shards.size();
  // begins[p * count + s]: where piece p begins in shard s; rows[p]: its first row.
  std::vector<std::size_t> begins((pieces + 1) * count);
  std::vector<std::size_t> rows(pieces + 1);
  for (std::size_t p = 0; p <= pieces; ++p) {
    rows[p] = p == 0 ? 0 : p == pieces ? n : guide[p * guide.size() / pieces] >> 32;
    const std::uint64_t cut = PositionOf(rows[p], 0);
    for (std::size_t s = 0; s < count; ++s) {
      const std::vector<std::uint64_t>& first = shards[s].first;
      begins[p * count + s] = static_cast<std::size_t>(
          std::lower_bound(first.begin(), first.end(), cut) - first.begin());
    }
  }
  std::vector<Piece> out(pieces);
  ParallelMeter meter(progress, total);
  RunTasks(pieces, meter, [&](std::size_t p) {
    std::vector<std::size_t> mark(begins.begin() + p * count, begins.begin() + (p + 1) * count);
    std::vector<std::size_t> take = mark;
    const std::size_t* end = begins.data() + (p + 1) * count;
    Piece& piece = out[p];
    for (std::size_t s = 0; s < count; ++s) piece.size += end[s] - mark[s];
    piece.terms = std::make_unique_for_overwrite<TTerm[]>(piece.size);
    // owner[c]: 1 + the shard whose term first came at column c of the row, or 0.
    std::vector<std::uint8_t> owner(rows[p] < n ? n - rows[p] : 0, 0);
    std::size_t k = 0;
    std::uint64_t uncounted = 0;
    for (std::size_t i = rows[p]; i < rows[p + 1]; ++i) {
      std::size_t lowest = n;
      std::size_t highest = 0;
      for (std::size_t s = 0; s < count; ++s) {
        const std::vector<std::uint64_t>& first = shards[s].first;
        for (; mark[s] < end[s] && first[mark[s]] >> 32 == i; ++mark[s]) {
          const auto column = static_cast<std::size_t>(first[mark[s]] & 0xFFFFFFFFu) - i;
          owner[column] = static_cast<std::uint8_t>(s + 1);
          lowest = std::min(lowest, column);
          highest = std::max(highest, column);
        }
      }
      const std::size_t before = k;
      for (std::size_t c = lowest; c <= highest; ++c) {
        if (owner[c] == 0) continue;
        const std::size_t s = owner[c] - 1u;
        owner[c] = 0;
        piece.terms[k++] = shards[s].merger[take[s]++];
      }
      uncounted += k - before;
      if (uncounted >= kProductsPerCount) {
        meter.Advance(uncounted);
        uncounted = 0;
      }
    }
    meter.Advance(uncounted);
  });
  return out;
}

}  // namespace

void SquareStreamingSharded(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  const int threads = tbb::this_task_arena::max_concurrency();
  const std::size_t n = terms.size();
  Input in;
  in.coefs.reserve(n);
  in.exps.reserve(n);
  for (const TTerm& t : terms) {
    in.coefs.push_back(static_cast<std::uint32_t>(t.Coef));
    in.exps.push_back(static_cast<std::uint32_t>(t.Exp));
  }
  // A shard's mark in the ordering is a byte.
  const auto count = static_cast<std::uint32_t>(std::min(threads, 255));
  // Shares by measurement on sparse lists: the shards' merges half the time, their ordering a
  // tenth, R's list the rest.
  ProgressMeter meter(progress);
  std::vector<Shard> shards(count);
  std::atomic<std::size_t> distinct{0};
  {
    ProgressPart merging = meter.Part(0.5);
    ParallelMeter counting(merging.Get(), std::uint64_t{count} * PairsOf(n));
    RunTasks(count, counting, [&](std::size_t s) {
      MergeShard(in, static_cast<std::uint32_t>(s), count, shards[s], distinct, counting);
    });
  }
  const std::size_t total = distinct.load();
  std::vector<Piece> pieces;
  {
    ProgressPart ordering = meter.Part(0.6);
    pieces = InOrder(shards, n, total, std::size_t{8} * count, ordering.Get());
  }
  std::vector<Shard>().swap(shards);
  meter.Stage(1.0, total);
  ResultTail out(R);
  for (Piece& piece : pieces) {
    out.AppendMany(std::span<const TTerm>(piece.terms.get(), piece.size));
    meter.Advance(piece.size);
    piece.terms.reset();
  }
  // The last report may still stop the square: it comes before R is handed its terms.
  meter.Finish();
  out.Commit();
}

void SquareStreaming(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  const int threads = tbb::this_task_arena::max_concurrency();
  if (threads > 1 && PairsOf(terms.size()) >= kParallelStreamingPairs)
    SquareStreamingSharded(terms, R, progress);
  else
    SquareOnOneThread(terms, R, progress);
}

}  // namespace poly::square_detail
