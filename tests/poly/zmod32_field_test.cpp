#include "poly/zmod32/field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using poly::zmod32::kFields;

// Residues of the widest values taken, of those either side of multiples of p (where a quotient
// one short or one over shows), and of a seeded sample, against the remainder.
TEST(Zmod32Field, ResiduesOfValuesBelow2To53AreTheRemainders) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 53;
  std::mt19937_64 rng(20261226);
  for (const auto& f : kFields) {
    std::vector<std::uint64_t> values = {0, 1, f.p - 1, f.p, f.p + 1, kLimit - 1, kLimit - f.p};
    for (const std::uint64_t multiple :
         {std::uint64_t{2}, std::uint64_t{1} << 21, (kLimit - 1) / f.p, (kLimit - 1) / f.p - 1}) {
      for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1}})
        values.push_back(multiple * f.p - offset);
    }
    for (int i = 0; i < 100000; ++i) values.push_back(rng() % kLimit);
    for (const std::uint64_t t : values) ASSERT_EQ(f.Residue(t), t % f.p) << f.p << ' ' << t;
  }
}

}  // namespace
