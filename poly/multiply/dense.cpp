// The square and the product P*Q by transforms, for exponents that fill most of their spans: the
// coefficients as one product over Z/2^32, the order of first occurrence from a pass over the
// uncovered exponents of the result, and the folding of exponents that meet after the wrap.
#include "poly/multiply/dense.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "poly/parallel_tasks.h"
#include "poly/term_merger.h"
#include "poly/zmod32/zmod32.h"

namespace poly::multiply_detail {
namespace {

// Offsets of the result that name the same exponent: the sums run over the two factors' spans
// added, which may reach 2^32, and then offsets x and x + period wrap to one exponent. That takes
// a step dividing 2^32: step * d = 2^32 for some d <= result_width - 1 leaves no other choice, as
// each factor spans less than 2^32 and their sum less than 2^33. Returns 0 when no two offsets
// coincide.
std::uint64_t WrapPeriod(std::uint64_t result_width, std::uint32_t step) {
  constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
  const std::uint64_t result_span = (result_width - 1) * step;
  if (result_span < kWrap || kWrap % step != 0) return 0;
  return kWrap / step;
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

bool FillsItsSpan(std::int64_t width, std::size_t terms) {
  return width <= kDenseSpanFactor * static_cast<std::int64_t>(terms);
}

// The order of first occurrence, as offsets into the result's span. Row p of the products (the
// p-th distinct exponent s[p] of the first factor in order of first occurrence) brings in, in the
// order of the second factor's first occurrence, each sum s[p] + t[q] not brought in by an
// earlier row. A structure of "next uncovered offset" (union-find with path halving) makes each
// row visit only offsets still uncovered; a visit covers its offset unless the second factor is
// missing there. Fails (returns false) when those missed visits pass a budget proportional to the
// span. rank: the second factor's rank of each of its offsets.
bool OrderOfFirstOccurrence(const std::vector<std::uint32_t>& distinct, std::uint32_t first_width,
                            std::span<const std::uint32_t> rank, std::vector<std::uint32_t>& order,
                            ProgressMeter& meter) {
  const auto width = static_cast<std::uint32_t>(rank.size());
  const std::uint32_t result_width = first_width + width - 1;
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

// The order of first occurrence pair by pair of distinct offsets: each row (the first factor's
// distinct offsets in order of first occurrence) brings in, in the second factor's order, each
// sum not seen before, one bit a result offset telling which. Time proportional to the distinct
// pairs, a few nanoseconds each, whatever holes the factors have.
void OrderByPairs(const std::vector<std::uint32_t>& rows, const std::vector<std::uint32_t>& columns,
                  std::uint32_t result_width, std::vector<std::uint32_t>& order,
                  ProgressMeter& meter) {
  std::vector<std::uint64_t> seen((std::size_t{result_width} + 63) / 64, 0);
  // A pair looked at costs about 2 ns, by measurement; long rows are counted within.
  constexpr std::size_t kHeedPairs = std::size_t{1} << 16;
  constexpr std::uint64_t kPairCost = 2;
  std::size_t pairs = 0;
  for (const std::uint32_t a : rows) {
    for (const std::uint32_t y : columns) {
      const std::uint32_t x = a + y;
      std::uint64_t& word = seen[x >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (x & 63);
      if ((word & bit) == 0) {
        word |= bit;
        order.push_back(x);
      }
      if (++pairs == kHeedPairs) {
        meter.Heed(kHeedPairs * kPairCost);
        pairs = 0;
      }
    }
    meter.Advance();
  }
}

// Factors with every offset of their spans once, each falling or rising, as in a dense list
// written from the highest exponent down (or up): the first row brings in the second factor's
// span from the first factor's first offset in the second factor's order, and every later row
// only the one offset beyond all before it, its lowest (the first factor falling) or its highest
// (rising). For the square, both alike, that is every offset of the result falling (rising).
struct CompleteOrder {
  std::uint32_t first_width;
  bool first_falling;
  std::uint32_t second_width;
  bool second_falling;
  std::uint32_t operator()(std::size_t i) const {
    const std::uint32_t start = first_falling ? first_width - 1 : 0;
    if (i < second_width) {
      const auto y = static_cast<std::uint32_t>(i);
      return start + (second_falling ? second_width - 1 - y : y);
    }
    const auto k = static_cast<std::uint32_t>(i - second_width + 1);
    return first_falling ? first_width - 1 - k : k + second_width - 1;
  }
};

// Whether the distinct offsets are every offset of the span once, falling or rising; which way.
std::optional<bool> FallingIfComplete(const std::vector<std::uint32_t>& distinct,
                                      std::int64_t width) {
  if (static_cast<std::int64_t>(distinct.size()) != width) return std::nullopt;
  const auto last = static_cast<std::uint32_t>(width - 1);
  const bool falling = distinct.front() == last;
  for (std::size_t k = 0; k < distinct.size(); ++k)
    if (distinct[k] != (falling ? last - k : k)) return std::nullopt;
  return falling;
}

void FillOrder(const CompleteOrder& complete, std::vector<std::uint32_t>& order) {
  order.resize(std::size_t{complete.first_width} + complete.second_width - 1);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = complete(i);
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

// Both factors' offsets in steps of one common step, the greatest that divides every difference
// of exponents within either factor; a factor of one exponent leaves it to the other.
struct Layout {
  std::uint32_t step = 1;
  std::int64_t first_width = 0;
  std::int64_t second_width = 0;
};

Layout LayoutOf(const Scan& p, const Scan& q) {
  auto own_step = [](const Span& span) { return span.width > 1 ? span.step : 0u; };
  std::uint32_t step = std::gcd(own_step(p.span), own_step(q.span));
  if (step == 0) step = 1;
  auto width = [step](const Span& span) { return (span.width - 1) * span.step / step + 1; };
  return Layout{step, width(p.span), width(q.span)};
}

// The transforms pay where both factors fill their spans; for a product also where the products
// crowd into a result span narrow against their number (a long dense factor times a short one
// with holes), as the merge takes each product and the transforms take the span.
bool NarrowEnough(const Layout& layout, std::size_t first_terms, std::size_t second_terms,
                  bool square) {
  const std::int64_t result_width = layout.first_width + layout.second_width - 1;
  if (result_width > static_cast<std::int64_t>(zmod32::kMaxProductSize)) return false;
  if (FillsItsSpan(layout.first_width, first_terms) &&
      FillsItsSpan(layout.second_width, second_terms))
    return true;
  const auto products = static_cast<double>(first_terms) * static_cast<double>(second_terms);
  return !square && products >= kDenseCrowding * static_cast<double>(result_width);
}

// A factor's coefficients placed where every offset of its span comes once, in list order
// falling or rising: index i of the list at offset i (or width - 1 - i).
void PlaceComplete(const DenseFactor& factor, std::size_t width, std::span<std::uint32_t> coefs,
                   ParallelMeter& placing) {
  const bool falling = factor.scan.falling;
  auto place = [&](std::size_t k) {
    const NodePiece& piece = factor.pieces[k];
    for (std::size_t i = 0; i < piece.count; ++i) {
      const std::size_t index = piece.first + i;
      coefs[falling ? width - 1 - index : index] = static_cast<std::uint32_t>(piece.nodes[i].Coef);
    }
    placing.Advance(piece.count);
  };
  if (Shared(factor.pieces)) {
    RunTasks(factor.pieces.size(), placing, place);
  } else {
    for (std::size_t k = 0; k < factor.pieces.size(); ++k) place(k);
  }
}

// What a factor of any shape leaves for the order pass: its coefficients summed by offset, the
// rank of each offset among its distinct ones and those offsets in order of first occurrence.
struct Distinct {
  std::vector<std::uint32_t> rank;
  std::vector<std::uint32_t> offsets;
};

Distinct PlaceDistinct(const DenseFactor& factor, std::int64_t lowest, std::uint32_t step,
                       std::size_t width, std::span<std::uint32_t> coefs, ParallelMeter& placing) {
  Zero(coefs.first(width), Shared(factor.pieces));
  Distinct d;
  d.rank.assign(width, kNoRank);
  DistinctOffsets(factor.pieces, Offsets{lowest, step}, coefs, d.rank, d.offsets, placing);
  return d;
}

// The square (second null) or the product of the factors by transforms.
bool MultiplyDense(const DenseFactor& first, const DenseFactor* second, TPoly R,
                   Progress* progress) {
  const bool square = second == nullptr;
  const DenseFactor& other = square ? first : *second;
  const Scan& p = first.scan;
  const Scan& q = other.scan;
  if (p.terms == 0 || q.terms == 0) return true;
  const Layout layout = LayoutOf(p, q);
  if (!NarrowEnough(layout, p.terms, q.terms, square)) return false;
  const auto p_width = static_cast<std::size_t>(layout.first_width);
  const auto q_width = static_cast<std::size_t>(layout.second_width);
  const std::size_t result_width = p_width + q_width - 1;
  const std::uint64_t period = WrapPeriod(result_width, layout.step);
  // Every exponent of each span once, in falling or rising order: the order of first occurrence
  // follows from the widths and directions alone.
  auto is_complete = [&](const Scan& scan) {
    return scan.progression && scan.span.step == layout.step;
  };
  const bool complete = is_complete(p) && is_complete(q);
  // Shares by measurement on a million dense terms: the coefficients into place a fifth, the
  // order pass a sixth, the product a third, R's list the rest. The start is told first, so that
  // a refusal comes within the first share.
  ProgressMeter meter(progress);
  meter.Stage(0, 0, 0);
  // Sets A and B of a and b integers have at least a + b - 1 sums: without a wrap, that many
  // terms at least, known before any product.
  if (complete && period == 0) CheckTermCount(static_cast<std::int64_t>(result_width));

  // The first factor's coefficients summed by offset, in the buffer the product then takes over
  // (the product clears the rest itself, counting it into its progress); the second's beside it.
  Buffer coefs(square ? zmod32::SquareBufferSize(p_width)
                      : zmod32::ProductBufferSize(p_width, q_width));
  Buffer second_coefs(square ? 0 : q_width);
  std::vector<std::uint32_t> order;
  std::optional<CompleteOrder> closed;
  if (complete) {
    {
      ProgressPart part = meter.Part(0.2);
      ParallelMeter placing(part.Get(), p.terms + (square ? 0 : q.terms), kPlaceCost);
      PlaceComplete(first, p_width, coefs, placing);
      if (!square) PlaceComplete(other, q_width, second_coefs, placing);
    }
    closed = CompleteOrder{static_cast<std::uint32_t>(p_width), p.falling,
                           static_cast<std::uint32_t>(q_width), q.falling};
    if (period != 0) FillOrder(*closed, order);
  } else {
    Distinct p_distinct;
    Distinct q_distinct;
    {
      ProgressPart part = meter.Part(0.2);
      ParallelMeter placing(part.Get(), p.terms + (square ? 0 : q.terms), kDistinctCost);
      p_distinct = PlaceDistinct(first, p.span.lowest, layout.step, p_width, coefs, placing);
      if (!square)
        q_distinct =
            PlaceDistinct(other, q.span.lowest, layout.step, q_width, second_coefs, placing);
    }
    const Distinct& columns = square ? p_distinct : q_distinct;
    if (period == 0)
      CheckTermCount(static_cast<std::int64_t>(p_distinct.offsets.size() + columns.offsets.size()) -
                     1);
    order.reserve(result_width);
    meter.Stage(0.35, p_distinct.offsets.size(), kOrderRowCost);
    const std::optional<bool> p_falling = FallingIfComplete(p_distinct.offsets, layout.first_width);
    const std::optional<bool> q_falling =
        square ? p_falling : FallingIfComplete(columns.offsets, layout.second_width);
    // A second factor with holes would have the union-find revisit them row after row: its
    // products go pair by pair instead, as they do where the union-find gives up.
    const bool with_holes = !FillsItsSpan(layout.second_width, q.terms);
    if (p_falling && q_falling) {
      FillOrder(CompleteOrder{static_cast<std::uint32_t>(p_width), *p_falling,
                              static_cast<std::uint32_t>(q_width), *q_falling},
                order);
    } else if ((square || !with_holes) &&
               OrderOfFirstOccurrence(p_distinct.offsets, static_cast<std::uint32_t>(p_width),
                                      columns.rank, order, meter)) {
    } else if (square) {
      return false;
    } else {
      order.clear();
      OrderByPairs(p_distinct.offsets, columns.offsets, static_cast<std::uint32_t>(result_width),
                   order, meter);
    }
  }
  if (period != 0) FoldOrder(period, order);
  const std::size_t terms = order.empty() ? result_width : order.size();
  CheckTermCount(static_cast<std::int64_t>(terms));

  // Summing like terms first leaves the product unchanged: it is bilinear.
  {
    ProgressPart product = meter.Part(0.7);
    if (square)
      zmod32::SquareInPlace(coefs, p_width, product.Get());
    else
      zmod32::MultiplyInPlace(coefs, p_width, second_coefs, product.Get());
  }
  Buffer().swap(second_coefs);
  const std::span<std::uint32_t> result(coefs.data(), result_width);
  if (period != 0) FoldCoefs(period, result);

  // R's terms straight into its nodes: coefficient result[x], exponent base + step * x for the
  // offsets x in order.
  const auto base = static_cast<std::uint32_t>(p.span.lowest + q.span.lowest);
  const std::uint32_t step = layout.step;
  auto offset_at = [&](std::size_t i) -> std::uint32_t {
    return order.empty() ? (*closed)(i) : order[i];
  };
  meter.Stage(1.0, terms, kListTermCost);
  TermAppender tail(R);
  // All or nothing, as the streaming paths: the terms appended go again on a stop or a failure.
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
            TTerm{static_cast<std::int32_t>(result[x]), static_cast<std::int32_t>(base + step * x)};
      }
    });
    meter.Advance(count);
  }
  meter.Finish();
  cut.kept = true;
  return true;
}

}  // namespace

Path PathFor(const Scan& scan) {
  if (scan.terms < kDenseMinTerms ||
      !NarrowEnough(LayoutOf(scan, scan), scan.terms, scan.terms, true))
    return Path::kStreaming;
  return Path::kDense;
}

Path PathFor(const Scan& p, const Scan& q) {
  if (p.terms == 0 || q.terms == 0 || std::uint64_t{p.terms} * q.terms < kDenseMinProducts ||
      !NarrowEnough(LayoutOf(p, q), p.terms, q.terms, false))
    return Path::kStreaming;
  return Path::kDense;
}

bool SquareDenseOver(const DenseFactor& p, TPoly R, Progress* progress) {
  return MultiplyDense(p, nullptr, R, progress);
}

bool ProductDenseOver(const DenseFactor& p, const DenseFactor& q, TPoly R, Progress* progress) {
  return MultiplyDense(p, &q, R, progress);
}

bool SquareDense(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  const PolyGuard list = ListOf(terms);
  const std::vector<NodePiece> pieces = PiecesOf(list.Get());
  const Scan scan = ScanOf(pieces);
  return SquareDenseOver({pieces, scan}, R, progress);
}

bool ProductDense(const std::vector<TTerm>& p, const std::vector<TTerm>& q, TPoly R,
                  Progress* progress) {
  const PolyGuard p_list = ListOf(p);
  const PolyGuard q_list = ListOf(q);
  const std::vector<NodePiece> p_pieces = PiecesOf(p_list.Get());
  const std::vector<NodePiece> q_pieces = PiecesOf(q_list.Get());
  const Scan p_scan = ScanOf(p_pieces);
  const Scan q_scan = ScanOf(q_pieces);
  return ProductDenseOver({p_pieces, p_scan}, {q_pieces, q_scan}, R, progress);
}

}  // namespace poly::multiply_detail
