#include "support/wrapping_terms.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>
#include <vector>

namespace testing_support {

WrapShape RandomWrapShape(std::mt19937& rng) {
  // The sizes where the paths change: the dense square from 96 terms, the schoolbook product
  // below 48 coefficients, the dense path's span up to four times the terms.
  static constexpr std::size_t kSizes[] = {1, 2, 3, 47, 48, 49, 95, 96, 97, 100, 191, 192, 193};
  WrapShape shape;
  shape.terms = kSizes[rng() % std::size(kSizes)];
  shape.step_log2 = 24 + static_cast<int>(rng() % 8);
  // A span of 2^31 or more takes at least 2^(31 - k) + 1 points; up to four times the terms keeps
  // the dense path open where the terms allow.
  const std::int64_t least = (std::int64_t{1} << (31 - shape.step_log2)) + 1;
  const std::int64_t most =
      std::max<std::int64_t>(least, 4 * static_cast<std::int64_t>(shape.terms));
  shape.grid =
      least + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(most - least + 1));
  static constexpr std::int32_t kLowest[] = {INT32_MIN, INT32_MIN + 1, -1073741824, -5, 0, 7};
  shape.lowest = kLowest[rng() % std::size(kLowest)];
  shape.zero_percent = static_cast<int>(rng() % 60);
  return shape;
}

Terms WrapTerms(std::mt19937& rng, const WrapShape& shape) {
  const std::uint32_t step = std::uint32_t{1} << shape.step_log2;
  Terms terms;
  terms.reserve(shape.terms);
  for (std::size_t i = 0; i < shape.terms; ++i) {
    // The grid's two ends come first, so every list spans the whole grid.
    const std::uint64_t point = i == 0   ? 0
                                : i == 1 ? static_cast<std::uint64_t>(shape.grid - 1)
                                         : rng() % static_cast<std::uint64_t>(shape.grid);
    const std::int32_t coef =
        static_cast<int>(rng() % 100) < shape.zero_percent ? 0 : RandomCoef(rng);
    terms.push_back({coef, static_cast<std::int32_t>(static_cast<std::uint32_t>(shape.lowest) +
                                                     step * static_cast<std::uint32_t>(point))});
  }
  return terms;
}

namespace {

// Open addressing over a power-of-two table at most half full, so that a probe ends soon: one
// allocation for any number of terms, where a node-based map takes one a term (and the sanitizers
// make each of those dear).
class ExponentTable {
 public:
  explicit ExponentTable(std::size_t most) {
    std::size_t size = 16;
    while (size < 2 * most) size *= 2;
    slots_.assign(size, kEmpty);
    mask_ = size - 1;
  }
  // The slot of exp: the position stored for it, or kEmpty where it is new.
  std::uint32_t& SlotOf(std::int32_t exp, const Terms& merged) {
    std::size_t at = Hash(exp) & mask_;
    while (slots_[at] != kEmpty && merged[slots_[at]].Exp != exp) at = (at + 1) & mask_;
    return slots_[at];
  }
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

 private:
  static std::size_t Hash(std::int32_t exp) {
    // Fibonacci hashing: exponents a power-of-two step apart still spread over the table.
    return static_cast<std::size_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(exp)) * 0x9E3779B97F4A7C15ull) >>
        32);
  }
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

std::int32_t WrappingSum(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Terms added one at a time, each merged into the term of its exponent met first.
class OrderedMerge {
 public:
  explicit OrderedMerge(std::size_t most) : table_(most) {
    merged_.reserve(std::min(most, kReserved));
  }
  void Add(poly::TTerm t) {
    std::uint32_t& slot = table_.SlotOf(t.Exp, merged_);
    if (slot == ExponentTable::kEmpty) {
      slot = static_cast<std::uint32_t>(merged_.size());
      merged_.push_back(t);
    } else {
      merged_[slot].Coef = WrappingSum(merged_[slot].Coef, t.Coef);
    }
  }
  Terms Take() { return std::move(merged_); }

 private:
  // Squares merge most of their products; their results seldom come near the products' count.
  static constexpr std::size_t kReserved = std::size_t{1} << 16;
  ExponentTable table_;
  Terms merged_;
};

}  // namespace

Terms MappedMerge(const Terms& raw) {
  OrderedMerge merge(raw.size());
  for (const poly::TTerm& t : raw) merge.Add(t);
  return merge.Take();
}

Terms MappedSquare(const Terms& p) { return MappedProduct(p, p); }

Terms MappedProduct(const Terms& p, const Terms& q) {
  OrderedMerge merge(p.size() * q.size());
  for (const poly::TTerm& a : p) {
    for (const poly::TTerm& b : q) {
      merge.Add({static_cast<std::int32_t>(static_cast<std::uint32_t>(a.Coef) *
                                           static_cast<std::uint32_t>(b.Coef)),
                 WrappingSum(a.Exp, b.Exp)});
    }
  }
  return merge.Take();
}

}  // namespace testing_support
