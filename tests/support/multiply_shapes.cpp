/*
 * Builds term lists from a caller's generator, so that the same seed gives the same list, apart
 * from TwoClusters, which is fixed. Exponents are drawn first and coefficients come from
 * RandomCoef, with 32-bit wraparound accepted where a shape reaches past the range.
 */
#include "support/multiply_shapes.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "support/reference_algebra.h"

namespace testing_support {

Terms DenseTerms(std::mt19937& rng, const DenseShape& shape) {
  // At least 1, since the span is a divisor below: n = 1 with a factor of 0.5 truncates to 0.
  const auto span =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(shape.span_factor * shape.n));
  std::vector<std::uint32_t> offsets;
  for (std::size_t i = 0; i < shape.n; ++i) {
    // Copies an offset drawn earlier, so one already repeated is more likely to be picked again.
    // The first offset has none to copy.
    if (!offsets.empty() && static_cast<int>(rng() % 100) < shape.like_percent)
      offsets.push_back(offsets[rng() % offsets.size()]);
    else
      offsets.push_back(static_cast<std::uint32_t>(rng() % span));
  }
  if (shape.order == 1) std::sort(offsets.rbegin(), offsets.rend());
  if (shape.order == 2) std::sort(offsets.begin(), offsets.end());
  Terms terms;
  // Unsigned arithmetic lets exponents wrap: lowest 2147483647 with step 1 and x = 1 gives
  // -2147483648. A negative step works too: lowest 0, step -2 and x = 3 gives -6.
  for (const std::uint32_t x : offsets)
    terms.push_back(
        {RandomCoef(rng), static_cast<std::int32_t>(static_cast<std::uint32_t>(shape.lowest) +
                                                    static_cast<std::uint32_t>(shape.step) * x)});
  return terms;
}

Terms MergeHeavyTerms(std::mt19937& rng, std::size_t n, int shape) {
  Terms terms;
  for (std::size_t i = 0; i < n; ++i) {
    std::int32_t exp = 0;
    switch (shape) {
      case 0:  // anywhere
        exp = static_cast<std::int32_t>(rng());
        break;
      case 1:  // near -2^31 and 2^31 - 1
        exp = static_cast<std::int32_t>(rng() % 2 ? INT_MAX - rng() % 64 : INT_MIN + rng() % 64);
        break;
      case 2:  // few values
        exp = static_cast<std::int32_t>(rng() % 50) - 25;
        break;
      case 3:  // multiples of 2^20, wrapping
        // 2048 << 20 is 2^31, which becomes INT_MIN.
        exp = static_cast<std::int32_t>((rng() % 4096) << 20);
        break;
      default:  // alike in their low bits but for the first: sums crowd into few classes
        exp = i == 0 ? 1 : static_cast<std::int32_t>((rng() % 100000) * 128);
        break;
    }
    std::int32_t coef = RandomCoef(rng);
    // About a quarter of the terms: two of them multiply to 2^32 or its negative, which is 0 in 32
    // bits.
    if (rng() % 4 == 0) coef = rng() % 2 ? 65536 : -65536;
    terms.push_back({coef, exp});
  }
  return terms;
}

Terms StreamingShape(std::mt19937& rng, std::size_t n) {
  Terms terms;
  // Integer division gives 0, 4, 9, 13, 18, so the gaps alternate between 4 and 5.
  for (std::size_t i = 0; i < n; ++i)
    terms.push_back({RandomCoef(rng), static_cast<std::int32_t>(i * 9 / 2)});
  return terms;
}

Terms TwoClusters() {
  Terms p;
  for (std::int32_t i = 0; i < 300; ++i) p.push_back({i + 1, i});
  // Starts at i = 0, so the vector includes a term with coefficient 0 at exponent 1000.
  for (std::int32_t i = 0; i < 300; ++i) p.push_back({-i, 1000 + i});
  return p;
}

}  // namespace testing_support
