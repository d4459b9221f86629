// The square by transforms, for exponents that fill most of their span: the coefficients as one
// product over Z/2^32, the order of first occurrence from a pass over the uncovered exponents of
// the result, and the folding of exponents that meet after the wrap.
#include "poly/multiply/dense.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "poly/parallel_tasks.h"
#include "poly/term_merger.h"
#include "poly/zmod32/zmod32.h"

namespace poly::square_detail {
namespace {

// Offsets of the result that name the same exponent: the sums run over 2 * (highest - lowest),
// which may reach 2^32, and then offsets x and x + period wrap to one exponent. That takes a step
// dividing 2^32: step * d = 2^32 for some d <= 2 * (width - 1) leaves no other choice, as
// 2 * (highest - lowest) < 2^33. Returns 0 when no two offsets coincide.
std::uint64_t WrapPeriod(const Span& span) {
  constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
  const auto result_span = 2 * static_cast<std::uint64_t>(span.width - 1) * span.step;
  if (result_span < kWrap || kWrap % span.step != 0) return 0;
  return kWrap / span.step;
}

// Offsets x and x + period name one exponent: each lies below twice the period, so an exponent
// has at most two. The order keeps the first of them; the coefficients sum into the lower one.
void FoldOrder(std::uint64_t period, std::vector<std::uint32_t>& order) {
  std::vector<bool> seen(static_cast<std::size_t>(period), false);
  std::size_t kept = 0;
  for (const std::uint32_t x : order) {
    const auto folded = static_cast<std::uint32_t>(x >= period ? x - period : x);
    if (seen[folded]) continue;
    seen[folded] = true;
    order[kept++] = folded;
  }
  order.resize(kept);
}
void FoldCoefs(std::uint64_t period, std::span<std::uint32_t> coefs) {
  const auto d = static_cast<std::size_t>(period);
  for (std::size_t x = d; x < coefs.size(); ++x) coefs[x - d] += coefs[x];
}

// An offset no exponent of P has.
constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();

bool NarrowEnough(const Span& span, std::size_t terms) {
  return span.width <= kDenseSpanFactor * static_cast<std::int64_t>(terms) &&
         2 * span.width - 1 <= static_cast<std::int64_t>(zmod32::kMaxProductSize);
}

// The order of first occurrence, as offsets into the result's span. Row p of the products (the
// p-th distinct exponent s[p] in order of first occurrence) brings in, in the order of the second
// factor's first occurrence, each sum s[p] + s[q] not brought in by an earlier row. A structure
// of "next uncovered offset" (union-find with path halving) makes each row visit only offsets
// still uncovered; a visit covers its offset unless the second factor is missing there. Fails
// (returns false) when those missed visits pass a budget proportional to the span.
bool OrderOfFirstOccurrence(const std::vector<std::uint32_t>& distinct,
                            std::span<const std::uint32_t> rank, std::vector<std::uint32_t>& order,
                            ProgressMeter& meter) {
  const auto width = static_cast<std::uint32_t>(rank.size());
  const std::uint32_t result_width = 2 * width - 1;
  std::vector<std::uint32_t> next(result_width + 1);
  std::iota(next.begin(), next.end(), 0u);
  auto find = [&next](std::uint32_t x) {
    while (next[x] != x) {
      next[x] = next[next[x]];
      x = next[x];
    }
    return x;
  };
  std::size_t missed = 0;
  const std::size_t budget = 8 * std::size_t{result_width} + 1024;
  // The first rows visit most of the span, long enough on one thread that a stop must be heard
  // within a row: the visits are counted beside the rows.
  // An offset visited costs about 6 ns, by measurement.
  constexpr std::size_t kHeedVisits = std::size_t{1} << 16;
  constexpr std::uint64_t kVisitCost = 6;
  std::size_t visits = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> row;  // (rank of the second factor, offset)
  for (const std::uint32_t a : distinct) {
    row.clear();
    const std::uint32_t last = a + width - 1;
    for (std::uint32_t x = find(a); x <= last; x = find(x + 1)) {
      if (++visits == kHeedVisits) {
        meter.Heed(kHeedVisits * kVisitCost);
        visits = 0;
      }
      const std::uint32_t q = rank[x - a];
      if (q != kNoRank) {
        row.emplace_back(q, x);
        next[x] = x + 1;
      } else if (++missed > budget) {
        return false;
      }
    }
    // Lists are most often ordered by exponent, either way; the row then needs no sorting.
    auto by_rank = [](const auto& l, const auto& r) { return l.first < r.first; };
    if (!std::is_sorted(row.begin(), row.end(), by_rank)) {
      std::reverse(row.begin(), row.end());
      if (!std::is_sorted(row.begin(), row.end(), by_rank))
        std::sort(row.begin(), row.end(), by_rank);
    }
    for (const auto& [q, x] : row) order.push_back(x);
    meter.Advance();
  }
  return true;
}

// Every offset present, in falling (or rising) order, as in a dense list written from the
// highest exponent down (or up): row p brings in only s[p] + s[last] beyond the first row, so the
// order is every offset of the result falling (or rising). Fills order and returns true then.
bool MonotoneOrder(const std::vector<std::uint32_t>& distinct, std::int64_t width,
                   std::vector<std::uint32_t>& order) {
  if (static_cast<std::int64_t>(distinct.size()) != width) return false;
  const auto last = static_cast<std::uint32_t>(width - 1);
  const bool falling = distinct.front() == last;
  for (std::size_t k = 0; k < distinct.size(); ++k)
    if (distinct[k] != (falling ? last - k : k)) return false;
  const auto result_width = static_cast<std::uint32_t>(2 * width - 1);
  order.resize(result_width);
  for (std::uint32_t i = 0; i < result_width; ++i) order[i] = falling ? result_width - 1 - i : i;
  return true;
}

// The offset of each exponent of P in its span, in steps.
struct Offsets {
  std::int64_t lowest;
  std::uint32_t step;
  std::uint32_t operator()(std::int32_t exp) const {
    const std::int64_t d = exp - lowest;
    return static_cast<std::uint32_t>(step == 1 ? d : d / step);
  }
};

using Buffer = std::vector<std::uint32_t, zmod32::UninitializedAllocator<std::uint32_t>>;

// Zeroes values, shared out when long, so that fresh pages are first touched by the threads that
// go on to use them.
void Zero(std::span<std::uint32_t> values, bool shared) {
  if (!shared) {
    std::fill(values.begin(), values.end(), 0u);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values.size(), kPieceNodes),
                    [&](const auto& range) {
                      std::fill(values.begin() + static_cast<std::ptrdiff_t>(range.begin()),
                                values.begin() + static_cast<std::ptrdiff_t>(range.end()), 0u);
                    });
}

// Fills coefs[x] with the sum of P's coefficients at offset x (coefs zero), rank[x] with the rank
// of offset x among the distinct offsets in order of first occurrence (kNoRank where none), and
// distinct with those offsets, in that order. Shared out: the least index of each offset and the
// sums go in with atomic operations, whose results do not depend on their order; the firsts are
// then counted piece by piece and placed after the counts of the pieces before.
void DistinctOffsets(const std::vector<NodePiece>& pieces, const Offsets& offset,
                     std::span<std::uint32_t> coefs, std::span<std::uint32_t> rank,
                     std::vector<std::uint32_t>& distinct, ParallelMeter& meter) {
  if (!Shared(pieces)) {
    for (const NodePiece& piece : pieces) {
      for (std::size_t i = 0; i < piece.count; ++i) {
        const std::uint32_t x = offset(piece.nodes[i].Exp);
        coefs[x] += static_cast<std::uint32_t>(piece.nodes[i].Coef);
        if (rank[x] == kNoRank) {
          rank[x] = static_cast<std::uint32_t>(distinct.size());
          distinct.push_back(x);
        }
      }
      meter.Advance(piece.count);
    }
    return;
  }
  // rank[x] holds the least index of offset x first.
  RunTasks(pieces.size(), meter, [&](std::size_t k) {
    const NodePiece& piece = pieces[k];
    for (std::size_t i = 0; i < piece.count; ++i) {
      const std::uint32_t x = offset(piece.nodes[i].Exp);
      std::atomic_ref<std::uint32_t>(coefs[x]).fetch_add(
          static_cast<std::uint32_t>(piece.nodes[i].Coef), std::memory_order_relaxed);
      const auto index = static_cast<std::uint32_t>(piece.first + i);
      std::atomic_ref<std::uint32_t> least(rank[x]);
      std::uint32_t seen = least.load(std::memory_order_relaxed);
      while (index < seen && !least.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
      }
    }
    meter.Advance(piece.count);
  });
  auto is_first = [&](const NodePiece& piece, std::size_t i) {
    return rank[offset(piece.nodes[i].Exp)] == piece.first + i;
  };
  std::vector<std::size_t> firsts(pieces.size() + 1, 0);
  ForEachPiece(pieces, true, [&](std::size_t k) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < pieces[k].count; ++i) count += is_first(pieces[k], i) ? 1 : 0;
    firsts[k + 1] = count;
  });
  std::partial_sum(firsts.begin(), firsts.end(), firsts.begin());
  distinct.resize(firsts.back());
  ForEachPiece(pieces, true, [&](std::size_t k) {
    std::size_t at = firsts[k];
    for (std::size_t i = 0; i < pieces[k].count; ++i)
      if (is_first(pieces[k], i)) distinct[at++] = offset(pieces[k].nodes[i].Exp);
  });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, distinct.size(), kPieceNodes),
                    [&](const auto& range) {
                      for (std::size_t p = range.begin(); p != range.end(); ++p)
                        rank[distinct[p]] = static_cast<std::uint32_t>(p);
                    });
}

// R's terms handed to the list in runs of this many: few enough for a handful of large blocks,
// short enough that each run stays within a report's work.
constexpr std::size_t kListRun = std::size_t{1} << 19;

// The work of the dense square's steps, by measurement on one thread: a term of P placed, or
// summed and ranked; a row of the order of first occurrence; a term of R's list.
constexpr std::uint64_t kPlaceCost = 4;
constexpr std::uint64_t kDistinctCost = 8;
constexpr std::uint64_t kOrderRowCost = 40;
constexpr std::uint64_t kListTermCost = 6;

}  // namespace

Path PathFor(const Scan& scan) {
  if (scan.terms < kDenseMinTerms || !NarrowEnough(scan.span, scan.terms)) return Path::kStreaming;
  return Path::kDense;
}

bool SquareDenseOver(const std::vector<NodePiece>& pieces, const Scan& scan, TPoly R,
                     Progress* progress) {
  if (scan.terms == 0) return true;
  const Span& span = scan.span;
  if (!NarrowEnough(span, scan.terms)) return false;
  const auto width = static_cast<std::size_t>(span.width);
  const std::size_t result_width = 2 * width - 1;
  const std::uint64_t period = WrapPeriod(span);
  // Every exponent once, in falling or rising order: the sums of row p beyond the first row
  // bring in only s[p] + s[last], so the order is every offset of the result falling (rising).
  const bool complete = scan.progression;
  // Shares by measurement on a million dense terms: P's coefficients into place a fifth, the
  // order pass a sixth, the product a third, R's list the rest. The start is told first, so that
  // a refusal comes within the first share.
  ProgressMeter meter(progress);
  meter.Stage(0, 0, 0);
  // A set A of d integers has at least 2d - 1 sums a + b: without a wrap, that many terms at
  // least, known before any product.
  if (complete && period == 0) CheckTermCount(static_cast<std::int64_t>(result_width));
  const Offsets offset{span.lowest, span.step};
  const bool shared = Shared(pieces);

  // P's coefficients summed by offset, in the buffer the product then takes over (the product
  // clears the rest itself, counting it into its progress). The order of first occurrence: none
  // where the list is complete, as it follows from the index.
  Buffer coefs(zmod32::SquareBufferSize(width));
  std::vector<std::uint32_t> order;
  if (complete) {
    ProgressPart part = meter.Part(0.2);
    ParallelMeter placing(part.Get(), scan.terms, kPlaceCost);
    auto place = [&](std::size_t k) {
      const NodePiece& piece = pieces[k];
      for (std::size_t i = 0; i < piece.count; ++i) {
        const std::size_t index = piece.first + i;
        coefs[scan.falling ? width - 1 - index : index] =
            static_cast<std::uint32_t>(piece.nodes[i].Coef);
      }
      placing.Advance(piece.count);
    };
    if (shared) {
      RunTasks(pieces.size(), placing, place);
    } else {
      for (std::size_t k = 0; k < pieces.size(); ++k) place(k);
    }
    if (period != 0) {
      std::vector<std::uint32_t> distinct(width);
      for (std::size_t k = 0; k < width; ++k)
        distinct[k] = static_cast<std::uint32_t>(scan.falling ? width - 1 - k : k);
      MonotoneOrder(distinct, span.width, order);
    }
  } else {
    Zero(std::span(coefs).first(width), shared);
    std::vector<std::uint32_t> rank(width, kNoRank);
    std::vector<std::uint32_t> distinct;
    {
      ProgressPart part = meter.Part(0.2);
      ParallelMeter placing(part.Get(), scan.terms, kDistinctCost);
      DistinctOffsets(pieces, offset, coefs, rank, distinct, placing);
    }
    if (period == 0) CheckTermCount(2 * static_cast<std::int64_t>(distinct.size()) - 1);
    order.reserve(result_width);
    meter.Stage(0.35, distinct.size(), kOrderRowCost);
    if (!MonotoneOrder(distinct, span.width, order) &&
        !OrderOfFirstOccurrence(distinct, rank, order, meter))
      return false;
  }
  if (period != 0) FoldOrder(period, order);
  const std::size_t terms = order.empty() ? result_width : order.size();
  CheckTermCount(static_cast<std::int64_t>(terms));

  // Summing like terms first leaves the product unchanged: it is bilinear.
  {
    ProgressPart product = meter.Part(0.7);
    zmod32::SquareInPlace(coefs, width, product.Get());
  }
  const std::span<std::uint32_t> square(coefs.data(), result_width);
  if (period != 0) FoldCoefs(period, square);

  // R's terms straight into its nodes: coefficient square[x], exponent base + step * x for the
  // offsets x in order.
  const auto base = static_cast<std::uint32_t>(2 * span.lowest);
  const std::uint32_t step = span.step;
  const bool falling = scan.falling;
  auto offset_at = [&](std::size_t i) -> std::uint32_t {
    if (!order.empty()) return order[i];
    return static_cast<std::uint32_t>(falling ? result_width - 1 - i : i);
  };
  meter.Stage(1.0, terms, kListTermCost);
  TermAppender tail(R);
  // All or nothing, as the streaming square: the terms appended go again on a stop or a failure.
  struct CutBack {
    TPoly list;
    std::int64_t before;
    bool kept = false;
    ~CutBack() {
      if (!kept) CutPoly(list, before);
    }
  } cut{R, tail.Count()};
  for (std::size_t start = 0; start < terms; start += kListRun) {
    const std::size_t count = std::min(kListRun, terms - start);
    tail.AppendFilled(count, [&](std::size_t begin, std::size_t end, TTerm* out) {
      for (std::size_t i = begin; i < end; ++i) {
        const std::uint32_t x = offset_at(start + i);
        out[i - begin] =
            TTerm{static_cast<std::int32_t>(square[x]), static_cast<std::int32_t>(base + step * x)};
      }
    });
    meter.Advance(count);
  }
  meter.Finish();
  cut.kept = true;
  return true;
}

bool SquareDense(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  const PolyGuard list = ListOf(terms);
  const std::vector<NodePiece> pieces = PiecesOf(list.Get());
  return SquareDenseOver(pieces, ScanOf(pieces), R, progress);
}

}  // namespace poly::square_detail
