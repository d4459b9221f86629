#include "poly/square.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "poly/square_paths.h"
#include "poly/term_merger.h"
#include "poly/zmod32/zmod32.h"

namespace poly {
namespace square_detail {

namespace {

// Chosen by measurement (bench/algebra_bench.cpp): below this many terms the streaming merge is
// as fast; a span of exponents wider than this many times the terms leaves too many holes.
constexpr std::size_t kDenseMinTerms = 96;
constexpr std::int64_t kDenseSpanFactor = 4;

// The exponents' range, counted in steps of their greatest common difference: exponents that
// are all multiples of a step apart square to sums that are too, so the span stays narrow.
struct Span {
  std::int64_t lowest = 0;
  std::uint32_t step = 1;
  std::int64_t width = 0;  // (highest - lowest) / step + 1
};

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
void FoldCoefs(std::uint64_t period, std::vector<std::uint32_t>& coefs) {
  const auto d = static_cast<std::size_t>(period);
  for (std::size_t x = d; x < coefs.size(); ++x) coefs[x - d] += coefs[x];
}

Span SpanOf(const std::vector<TTerm>& terms) {
  std::int32_t lo = terms.front().Exp;
  std::int32_t hi = lo;
  for (const TTerm& t : terms) {
    lo = std::min(lo, t.Exp);
    hi = std::max(hi, t.Exp);
  }
  std::uint32_t step = 0;
  for (const TTerm& t : terms)
    step = std::gcd(step, static_cast<std::uint32_t>(std::int64_t{t.Exp} - lo));
  if (step == 0) step = 1;
  return Span{lo, step, (std::int64_t{hi} - lo) / step + 1};
}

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
                            const std::vector<std::int32_t>& rank,
                            std::vector<std::uint32_t>& order, ProgressMeter& meter) {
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
  std::vector<std::pair<std::int32_t, std::uint32_t>> row;  // (rank of the second factor, offset)
  for (const std::uint32_t a : distinct) {
    row.clear();
    const std::uint32_t last = a + width - 1;
    for (std::uint32_t x = find(a); x <= last; x = find(x + 1)) {
      const std::int32_t q = rank[x - a];
      if (q >= 0) {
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

}  // namespace

Path ChoosePath(const std::vector<TTerm>& terms) {
  if (terms.size() < kDenseMinTerms || !NarrowEnough(SpanOf(terms), terms.size()))
    return Path::kStreaming;
  return Path::kDense;
}

bool SquareDense(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  if (terms.empty()) return true;
  const Span span = SpanOf(terms);
  if (!NarrowEnough(span, terms.size())) return false;
  const std::int64_t width = span.width;
  const std::uint32_t step = span.step;
  // Shares by measurement on a million dense terms: the copy of P and the exponents' offsets and
  // ranks a fifth, the order pass a sixth, the product a third, R's list the rest.
  ProgressMeter meter(progress);
  meter.Stage(0.2, terms.size());

  // Offsets of the distinct exponents in order of first occurrence, and each offset's rank.
  std::vector<std::uint32_t> coefs(static_cast<std::size_t>(width), 0);
  std::vector<std::uint32_t> order;
  order.reserve(static_cast<std::size_t>(2 * width - 1));
  {
    std::vector<std::int32_t> rank(static_cast<std::size_t>(width), -1);
    std::vector<std::uint32_t> distinct;
    for (const TTerm& t : terms) {
      const auto x = static_cast<std::uint32_t>((std::int64_t{t.Exp} - span.lowest) / step);
      coefs[x] += static_cast<std::uint32_t>(t.Coef);
      if (rank[x] < 0) {
        rank[x] = static_cast<std::int32_t>(distinct.size());
        distinct.push_back(x);
      }
      meter.Advance();
    }
    meter.Stage(0.35, distinct.size());
    if (!OrderOfFirstOccurrence(distinct, rank, order, meter)) return false;
  }
  const std::uint64_t period = WrapPeriod(span);
  if (period != 0) FoldOrder(period, order);
  CheckTermCount(static_cast<std::int64_t>(order.size()));

  // Summing like terms first leaves the product unchanged: it is bilinear.
  zmod32::Coefs square;
  {
    ProgressPart product = meter.Part(0.7);
    square = zmod32::Square(coefs, product.Get());
  }
  std::vector<std::uint32_t>().swap(coefs);
  if (period != 0) FoldCoefs(period, square);
  meter.Stage(1.0, order.size());
  TermAppender tail(R);
  const auto base = static_cast<std::uint32_t>(2 * span.lowest);
  for (const std::uint32_t x : order) {
    tail.Append(static_cast<std::int32_t>(square[x]), static_cast<std::int32_t>(base + step * x));
    meter.Advance();
  }
  meter.Finish();
  return true;
}

}  // namespace square_detail

namespace {

std::vector<TTerm> TermsOf(TPoly P) {
  std::vector<TTerm> terms;
  for (const TTermNode* node = P->Next; node != nullptr; node = node->Next)
    terms.push_back(TTerm{node->Coef, node->Exp});
  return terms;
}

}  // namespace

void SquarePoly(TPoly P, TPoly& R, Progress* progress) {
  const std::vector<TTerm> terms = TermsOf(P);
  PolyGuard fresh;
  using square_detail::Path;
  // A dense attempt that gives up has told some of the shares; the streaming square goes on from
  // there, so the shares told never fall.
  ProgressPart dense(progress, 0, 1);
  if (square_detail::ChoosePath(terms) != Path::kDense ||
      !square_detail::SquareDense(terms, fresh.Get(), dense.Get())) {
    ProgressPart rest(progress, dense.Reached(), 1);
    square_detail::SquareStreaming(terms, fresh.Get(), rest.Get());
  }
  ReplacePoly(R, fresh);
}

}  // namespace poly
