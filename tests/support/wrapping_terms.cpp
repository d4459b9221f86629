#include "support/wrapping_terms.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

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

Terms MappedSquare(const Terms& p) {
  std::unordered_map<std::int32_t, std::size_t> position;
  Terms merged;
  for (const poly::TTerm& a : p) {
    for (const poly::TTerm& b : p) {
      const auto coef = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.Coef) *
                                                  static_cast<std::uint32_t>(b.Coef));
      const auto exp = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.Exp) +
                                                 static_cast<std::uint32_t>(b.Exp));
      const auto [at, fresh] = position.try_emplace(exp, merged.size());
      if (fresh) {
        merged.push_back({coef, exp});
      } else {
        std::int32_t& sum = merged[at->second].Coef;
        sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                        static_cast<std::uint32_t>(coef));
      }
    }
  }
  return merged;
}

}  // namespace testing_support
