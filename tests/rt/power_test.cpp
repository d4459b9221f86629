#include "rt/power.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "rt/errors.h"
#include "support/reference_value.h"

namespace {

using rt::Extended;

std::string Expected(Extended value) {
  char text[64];
  std::snprintf(text, sizeof text, "value %La", value);
  return text;
}

// "value <hex>" or the failure's class and text, so that powers compare bit for bit.
std::string Outcome(const std::function<Extended()>& power) {
  try {
    return Expected(power());
  } catch (const rt::ZeroDivideError& error) {
    return std::string("ZeroDivide: ") + error.what();
  } catch (const rt::OverflowError& error) {
    return std::string("Overflow: ") + error.what();
  } catch (const rt::InvalidOpError& error) {
    return std::string("InvalidOp: ") + error.what();
  }
}

const std::string kZeroDivide = "ZeroDivide: Floating point division by zero";
const std::string kOverflow = "Overflow: Floating point overflow";

struct PowerCase {
  std::int32_t x;
  std::int32_t e;
  std::string outcome;
};

// Expected values are the binary method worked in exact rational arithmetic with a rounding to
// 64 significant bits after every product; where they differ from the correctly rounded power the
// order of the squarings shows.
const PowerCase kCases[] = {
    {2, 0, Expected(1)},
    {0, 0, Expected(1)},
    {0, 7, Expected(0)},
    {0, -1, kZeroDivide},
    {0, -2, kZeroDivide},
    {0, INT_MIN, kZeroDivide},
    {1, INT_MIN, Expected(1)},
    {-1, INT_MIN, Expected(1)},
    {-1, INT_MAX, Expected(-1)},
    {-1, -3, Expected(-1)},
    {2, INT_MIN, kOverflow},
    {-2, INT_MIN, kOverflow},
    {2, INT_MAX, kOverflow},
    {3, 41, Expected(0x7E8A873D9ED7EE19p2L)},
    {3, -41, Expected(0x40BCE3825E9E2BB5p-127L)},
    {-3, 40, Expected(0xA8B8B452291FE821p0L)},
    {10, 126, Expected(0x2F45D98829407Fp365L)},
    {10, 400, Expected(0xDA763FC8CB9FF9E3p1265L)},
    {10, -400, Expected(0x257F9F81F247BEBFp-1390L)},
    {10, 4932, Expected(0x6B965954AE3F7B5p16325L)},
    {10, 4933, kOverflow},
    {10, -4931, Expected(0xBE5B66ECBCE0B7D9p-16444L)},
    {10, -4950, kOverflow},  // the power of |e| is past the range before its reciprocal
    {10, 5000, kOverflow},
    {2, 16383, Expected(0x1p16383L)},
    {2, 16384, kOverflow},
    {2, -16383, Expected(0x1p-16383L)},  // below the normal range: no failure
    {2, -16384, kOverflow},
    {2147483647, 2, Expected(0x3FFFFFFF00000001p0L)},
    {INT_MIN, 3, Expected(-0x1p93L)},
    {INT_MIN, 528, Expected(0x1p16368L)},
    {INT_MIN, 529, kOverflow},
};

TEST(IntPower, WorkedCases) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.x) + "^" + std::to_string(c.e));
    EXPECT_EQ(Outcome([&] { return rt::IntPower(c.x, c.e); }), c.outcome);
    EXPECT_EQ(Outcome([&] { return testing_support::ReferencePower(c.x, c.e); }), c.outcome);
  }
}

// Exponents near where the squares leave the extended range, small ones, and any at all.
std::int32_t RandomExponent(std::mt19937& random) {
  switch (random() % 5) {
    case 0:
      return static_cast<std::int32_t>(random() % 81) - 40;
    case 1:
      return static_cast<std::int32_t>(random() % 40001) - 20000;
    case 2:
      return static_cast<std::int32_t>(random());
    case 3:
      return std::uniform_int_distribution<std::int32_t>(-100, 100)(random) + (1 << 14);
    default:
      return INT_MIN + static_cast<std::int32_t>(random() % 3);
  }
}

TEST(PowerTable, MatchesSquaringAfreshForEveryPower) {
  const std::uint32_t seed = 20261222;
  std::mt19937 random(seed);
  const std::int32_t edgeBases[] = {0, 1, -1, 2, -2, 3, -3, 10, -10, 65536, INT_MAX, INT_MIN};
  for (int round = 0; round < 400; ++round) {
    const std::int32_t x = round < 24 ? edgeBases[round % 12] : static_cast<std::int32_t>(random());
    // One table serves many powers in a random order, so squares formed for a large exponent
    // (past the range or not) are reused by smaller ones and extended by larger ones.
    rt::PowerTable table(x);
    for (int i = 0; i < 200; ++i) {
      const std::int32_t e = RandomExponent(random);
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(x) + "^" +
                   std::to_string(e));
      ASSERT_EQ(Outcome([&] { return table.Power(e); }),
                Outcome([&] { return testing_support::ReferencePower(x, e); }));
    }
  }
}

}  // namespace
