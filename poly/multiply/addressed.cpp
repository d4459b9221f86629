// The merge by direct addressing: where the result's offsets on the factors' common step are few
// against the products, a running sum for every offset and one bit telling its first visit take
// the place of the hash, one line of memory a product instead of a probe and an entry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <numeric>
#include <span>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "poly/huge_pages.h"
#include "poly/multiply/paths.h"
#include "poly/multiply/streaming_shared.h"
#include "poly/result_tail.h"
#include "poly/zmod32/zmod32.h"

namespace poly::multiply_detail {

namespace {

// A factor's exponents: their lowest, their highest and their greatest common difference.
struct FactorSpan {
  std::int64_t lowest = 0;
  std::int64_t highest = 0;
  std::uint64_t step = 0;  // the greatest common difference; 0 for one exponent alone
};

FactorSpan SpanOf(std::span<const TTerm> terms, ProgressMeter& meter) {
  FactorSpan span{terms.front().Exp, terms.front().Exp, 0};
  const std::int64_t first = terms.front().Exp;
  constexpr std::size_t kRun = std::size_t{1} << 16;
  for (std::size_t from = 0; from < terms.size(); from += kRun) {
    const std::size_t to = std::min(terms.size(), from + kRun);
    for (std::size_t i = from; i < to; ++i) {
      const std::int64_t e = terms[i].Exp;
      span.lowest = std::min(span.lowest, e);
      span.highest = std::max(span.highest, e);
      span.step =
          std::gcd(span.step, static_cast<std::uint64_t>(e > first ? e - first : first - e));
    }
    meter.Advance(to - from);
  }
  return span;
}

// Offsets x and x + period of the result name the same exponent, base + step * x modulo 2^32,
// where the sums run past 2^32 on a step dividing it; 0 where no two offsets meet (as for the
// transforms, where the reason is set out).
std::uint64_t WrapPeriodOf(std::uint64_t result_width, std::uint64_t step) {
  constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
  if ((result_width - 1) * step < kWrap || kWrap % step != 0) return 0;
  return kWrap / step;
}

// The work of the steps, by measurement on one thread: an exponent scanned or placed; a product
// summed into its offset (6 to 9 ns where the sums pass the caches, taken at the most a report
// could wait on); a term of R's list, its node's fresh page among it.
constexpr std::uint64_t kScanCost = 2;
constexpr std::uint64_t kAddressedProductCost = 12;
constexpr std::uint64_t kAddressedTermCost = 8;

// A large array of sums lives on huge pages where the system offers them: its lines are touched
// at random, and page-table walks would cost as much as the misses.
struct HugeFree {
  std::size_t align;
  void operator()(std::uint32_t* p) const noexcept {
    ::operator delete (p, std::align_val_t{align});
  }
};
using Sums = std::unique_ptr<std::uint32_t[], HugeFree>;
// Written in full before it is read: no pass to clear it.
using OrderList = std::vector<std::uint32_t, zmod32::UninitializedAllocator<std::uint32_t>>;

Sums AllocateSums(std::size_t count) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t bytes = count * sizeof(std::uint32_t);
  const std::size_t align = bytes >= kHuge ? kHuge : alignof(std::max_align_t);
  const std::size_t rounded = (bytes + align - 1) / align * align;
  auto* p = static_cast<std::uint32_t*>(::operator new (rounded, std::align_val_t{align}));
#ifdef MADV_HUGEPAGE
  if (bytes >= kHuge) madvise(p, rounded, PageSizeAdvice());  // a hint; failure costs speed only
#endif
  return Sums(p, HugeFree{align});
}

}  // namespace

bool MultiplyAddressed(const Factors& f, TPoly R, Progress* progress) {
  const std::size_t n = f.rows.size();
  const std::size_t m = f.columns.size();
  if (n == 0 || m == 0) return true;
  const std::uint64_t pairs = f.Products();
  const std::size_t factor_terms = n + (f.triangle ? 0 : m);
  ProgressMeter meter(progress);
  // Shares by measurement on 5000 x 5000 sparse terms: the spans and offsets a hundredth, the
  // products two thirds, R's list (its nodes' fresh pages among it) the rest. The spans are told
  // first, so that a refusal comes within the first share.
  meter.Stage(0.005, factor_terms, kScanCost);
  const FactorSpan rows = SpanOf(f.rows, meter);
  const FactorSpan columns = f.triangle ? rows : SpanOf(f.columns, meter);
  std::uint64_t common_step = std::gcd(rows.step, columns.step);
  if (common_step == 0) common_step = 1;
  const auto width = [common_step](const FactorSpan& s) {
    return static_cast<std::uint64_t>(s.highest - s.lowest) / common_step + 1;
  };
  const std::uint64_t result_width = width(rows) + width(columns) - 1;
  // Each factor spans less than 2^32, so each offset lies below the period and their sum below
  // twice it: one subtraction folds it.
  const std::uint64_t wrap_period = WrapPeriodOf(result_width, common_step);
  const std::uint64_t kept = wrap_period != 0 ? wrap_period : result_width;
  const double per_product =
      kept <= kAddressedCachedOffsets ? kAddressedCachedSpanPerProduct : kAddressedSpanPerProduct;
  if (kept > kAddressedMaxOffsets ||
      static_cast<double>(kept) > per_product * static_cast<double>(pairs))
    return false;

  meter.Stage(0.01, factor_terms, kScanCost);
  const auto step = static_cast<std::uint32_t>(common_step);
  // The columns' coefficients are taken in the same pass as their offsets.
  std::vector<std::uint32_t> column_coefs(m);
  auto offsets_of = [&](std::span<const TTerm> terms, std::int64_t lowest, bool columns_pass) {
    std::vector<std::uint32_t> out(terms.size());
    constexpr std::size_t kRun = std::size_t{1} << 16;
    for (std::size_t from = 0; from < terms.size(); from += kRun) {
      const std::size_t to = std::min(terms.size(), from + kRun);
      for (std::size_t i = from; i < to; ++i) {
        out[i] =
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(terms[i].Exp - lowest) / step);
        if (columns_pass) column_coefs[i] = static_cast<std::uint32_t>(terms[i].Coef);
      }
      meter.Advance(to - from);
    }
    return out;
  };
  const std::vector<std::uint32_t> row_offsets = offsets_of(f.rows, rows.lowest, f.triangle);
  const std::vector<std::uint32_t> column_offsets =
      f.triangle ? row_offsets : offsets_of(f.columns, columns.lowest, true);

  const auto size = static_cast<std::size_t>(kept);
  // The first visit of an offset writes its sum, so the sums need no clearing; the bits do.
  const Sums sums = AllocateSums(size);
  std::vector<std::uint64_t> seen((size + 63) / 64, 0);
  // Offsets in order of first visit: the order of first occurrence. Every product writes its
  // offset at the end and counts it only where it is new, so no branch waits on the bit; the
  // list has room for a run beyond MaxTerms, which is checked run by run.
  const std::size_t order_room = static_cast<std::size_t>(
      std::min<std::uint64_t>({size, pairs, std::uint64_t{MaxTerms} + kRowRun}) + 1);
  OrderList order(order_room);
  std::size_t terms = 0;
  const auto period = static_cast<std::uint32_t>(wrap_period);
  const bool wraps = wrap_period != 0;

  meter.Stage(0.67, pairs, kAddressedProductCost);
  // A run's offsets and coefficients are made first, a pass the compiler vectorises, so that the
  // pass that sums them does the scattered work alone and fetches its lines well ahead, so that
  // misses overlap instead of queueing.
  constexpr std::size_t kAhead = 32;
  std::vector<std::uint32_t> xs(std::min(m, kRowRun) + kAhead);
  std::vector<std::uint32_t> cs(std::min(m, kRowRun));
  for (std::size_t i = 0; i < n; ++i) {
    const RowCoefs row(f, i);
    const std::uint32_t a = row_offsets[i];
    const std::size_t from = f.FirstColumn(i);
    for (std::size_t first = from; first < m; first += kRowRun) {
      const std::size_t last = std::min(m, first + kRowRun);
      const std::size_t count = last - first;
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t x = a + column_offsets[first + k];
        xs[k] = wraps && x >= period ? x - period : x;
        cs[k] = row.times * column_coefs[first + k];
      }
      if (row.diagonal >= first && row.diagonal < last)
        cs[row.diagonal - first] = row.diagonal_coef;
      // The fetches ahead of the run's end go to offset 0, harmlessly.
      std::fill_n(xs.begin() + static_cast<std::ptrdiff_t>(count), kAhead, 0u);
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t ahead = xs[k + kAhead];
        __builtin_prefetch(&sums[ahead], 1);
        __builtin_prefetch(&seen[ahead >> 6], 1);
        const std::uint32_t x = xs[k];
        std::uint64_t& word = seen[x >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (x & 63);
        const bool fresh = (word & bit) == 0;
        word |= bit;
        sums[x] = (fresh ? 0u : sums[x]) + cs[k];
        order[terms] = x;
        terms += fresh ? 1 : 0;
      }
      // The result would pass MaxTerms: R is not touched yet.
      if (terms > static_cast<std::size_t>(MaxTerms)) throw TooManyTermsError();
      meter.Advance(count);
    }
  }
  std::vector<std::uint64_t>().swap(seen);

  // R's terms straight into its nodes, the sums gathered in the order of first occurrence.
  const auto base = static_cast<std::uint32_t>(rows.lowest + columns.lowest);
  meter.Stage(1.0, terms, kAddressedTermCost);
  ResultTail tail(R);
  constexpr std::size_t kListRun = std::size_t{1} << 16;
  for (std::size_t start = 0; start < terms; start += kListRun) {
    const std::size_t count = std::min(kListRun, terms - start);
    tail.AppendFilled(count, [&](std::size_t begin, std::size_t end, TTerm* out) {
      for (std::size_t k = begin; k < end; ++k) {
        if (k + kAhead < end) __builtin_prefetch(&sums[order[start + k + kAhead]]);
        const std::uint32_t x = order[start + k];
        out[k - begin] =
            TTerm{static_cast<std::int32_t>(sums[x]), static_cast<std::int32_t>(base + step * x)};
      }
    });
    meter.Advance(count);
  }
  meter.Finish();
  tail.Commit();
  return true;
}

bool SquareAddressed(const std::vector<TTerm>& terms, TPoly R, Progress* progress) {
  return MultiplyAddressed(Factors::Square(terms), R, progress);
}
bool ProductAddressed(const std::vector<TTerm>& p, const std::vector<TTerm>& q, TPoly R,
                      Progress* progress) {
  return MultiplyAddressed(Factors::Product(p, q), R, progress);
}

}  // namespace poly::multiply_detail
