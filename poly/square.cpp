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

// The span found on the way through the exponents, in the same pass that reads them: the
// greatest common difference of all exponents equals that of their differences from the first.
class SpanFinder {
 public:
  void Add(std::int32_t exp) {
    if (count_++ == 0) first_ = lo_ = hi_ = exp;
    lo_ = std::min(lo_, exp);
    hi_ = std::max(hi_, exp);
    // Once the step is 1 it stays 1; most lists get there within a few terms.
    if (step_ != 1) {
      const std::int64_t d = std::int64_t{exp} - first_;
      step_ = std::gcd(step_, static_cast<std::uint32_t>(d < 0 ? -d : d));
    }
  }
  Span Get() const {
    const std::uint32_t step = step_ == 0 ? 1 : step_;
    return Span{lo_, step, (std::int64_t{hi_} - lo_) / step + 1};
  }

 private:
  std::size_t count_ = 0;
  std::int32_t first_ = 0;
  std::int32_t lo_ = 0;
  std::int32_t hi_ = 0;
  std::uint32_t step_ = 0;
};

Span SpanOf(const std::vector<TTerm>& terms) {
  SpanFinder finder;
  for (const TTerm& t : terms) finder.Add(t.Exp);
  return finder.Get();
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

namespace {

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

Path PathFor(const std::vector<TTerm>& terms, const Span& span) {
  if (terms.size() < kDenseMinTerms || !NarrowEnough(span, terms.size())) return Path::kStreaming;
  return Path::kDense;
}

// R's terms handed to the list in batches of this many, each made in arrays first.
constexpr std::size_t kListBatch = std::size_t{1} << 16;

// Appends the terms at the offsets of order: coefficient square[x], exponent base + step * x.
void ListTerms(const std::vector<std::uint32_t>& order, const zmod32::Coefs& square,
               std::uint32_t base, std::uint32_t step, TPoly R, ProgressMeter& meter) {
  TermAppender tail(R);
  std::vector<std::int32_t> coefs(std::min(order.size(), kListBatch));
  std::vector<std::int32_t> exps(coefs.size());
  for (std::size_t start = 0; start < order.size(); start += kListBatch) {
    const std::size_t count = std::min(kListBatch, order.size() - start);
    const std::uint32_t* x = order.data() + start;
    for (std::size_t i = 0; i < count; ++i) {
      coefs[i] = static_cast<std::int32_t>(square[x[i]]);
      exps[i] = static_cast<std::int32_t>(base + step * x[i]);
    }
    tail.AppendMany(coefs.data(), exps.data(), count);
    meter.Advance(count);
  }
}

bool SquareDenseOver(const std::vector<TTerm>& terms, const Span& span, TPoly R,
                     Progress* progress) {
  if (terms.empty()) return true;
  if (!NarrowEnough(span, terms.size())) return false;
  const std::int64_t width = span.width;
  const std::uint32_t step = span.step;
  const std::uint64_t period = WrapPeriod(span);
  // Shares by measurement on a million dense terms: the copy of P and the exponents' offsets and
  // ranks a fifth, the order pass a sixth, the product a third, R's list the rest.
  ProgressMeter meter(progress);
  meter.Stage(0.2, terms.size());

  // Offsets of the distinct exponents in order of first occurrence, and each offset's rank.
  std::vector<std::uint32_t> coefs(static_cast<std::size_t>(width), 0);
  std::vector<std::uint32_t> order;
  {
    std::vector<std::int32_t> rank(static_cast<std::size_t>(width), -1);
    std::vector<std::uint32_t> distinct;
    distinct.reserve(std::min(terms.size(), static_cast<std::size_t>(width)));
    for (const TTerm& t : terms) {
      const auto x = static_cast<std::uint32_t>((std::int64_t{t.Exp} - span.lowest) / step);
      coefs[x] += static_cast<std::uint32_t>(t.Coef);
      if (rank[x] < 0) {
        rank[x] = static_cast<std::int32_t>(distinct.size());
        distinct.push_back(x);
      }
      meter.Advance();
    }
    // A set A of d integers has at least 2d - 1 sums a + b: without a wrap, that many terms
    // at least, known before any product.
    if (period == 0) CheckTermCount(2 * static_cast<std::int64_t>(distinct.size()) - 1);
    order.reserve(static_cast<std::size_t>(2 * width - 1));
    meter.Stage(0.35, distinct.size());
    if (!MonotoneOrder(distinct, width, order) &&
        !OrderOfFirstOccurrence(distinct, rank, order, meter))
      return false;
  }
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
  ListTerms(order, square, static_cast<std::uint32_t>(2 * span.lowest), step, R, meter);
  meter.Finish();
  return true;
}

}  // namespace

Path ChoosePath(const std::vector<TTerm>& terms) {
  return terms.empty() ? Path::kStreaming : PathFor(terms, SpanOf(terms));
}

bool SquareDense(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  return terms.empty() || SquareDenseOver(terms, SpanOf(terms), R, progress);
}

}  // namespace square_detail

void SquarePoly(TPoly P, TPoly& R, Progress* progress) {
  // One pass over P's terms copies them and finds the span of their exponents; counting the
  // nodes first costs a fraction of the copy and saves the copies of a growing vector.
  std::vector<TTerm> terms;
  terms.reserve(static_cast<std::size_t>(TermCount(P)));
  square_detail::SpanFinder span;
  for (const TTermNode* node = P->Next; node != nullptr; node = node->Next) {
    terms.push_back(TTerm{node->Coef, node->Exp});
    span.Add(node->Exp);
  }
  PolyGuard fresh;
  using square_detail::Path;
  // A dense attempt that gives up has told some of the shares; the streaming square goes on from
  // there, so the shares told never fall.
  ProgressPart dense(progress, 0, 1);
  if (terms.empty() || square_detail::PathFor(terms, span.Get()) != Path::kDense ||
      !square_detail::SquareDenseOver(terms, span.Get(), fresh.Get(), dense.Get())) {
    ProgressPart rest(progress, dense.Reached(), 1);
    square_detail::SquareStreaming(terms, fresh.Get(), rest.Get());
  }
  ReplacePoly(R, fresh);
}

}  // namespace poly
