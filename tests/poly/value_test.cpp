#include "poly/value.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iterator>
#include <random>
#include <string>

#include "support/environment_testing.h"
#include "support/poly_testing.h"
#include "support/reference_value.h"

namespace {

using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::OutcomeOf;
using testing_support::ReferencePolyValue;
using testing_support::Terms;
using testing_support::ValueOutcome;

const std::string kZeroDivide = "ZeroDivide: Floating point division by zero";
const std::string kOverflow = "Overflow: Floating point overflow";

ValueOutcome Value(double v) { return {"", v}; }
ValueOutcome Failure(const std::string& failure) { return {failure, 0}; }

struct ValueCase {
  Terms terms;
  std::int32_t x;
  ValueOutcome outcome;
  std::string text;  // for successes
};

class PolyValueTest : public ::testing::Test {
 protected:
  // The texts below use the point; the locale's own separator is tested on its own.
  void SetUp() override {
    testing_support::ClearNumericLocale(env_);
    env_.Set("LC_ALL", "C");
  }

  void Check(const ValueCase& c) {
    SCOPED_TRACE(Describe(c.terms) + " at " + std::to_string(c.x));
    const auto list = MakePoly(c.terms);
    const ValueOutcome got = OutcomeOf([&] { return poly::PolyValue(list.Get(), c.x); });
    EXPECT_EQ(got, c.outcome) << Describe(got) << " instead of " << Describe(c.outcome);
    const ValueOutcome reference = OutcomeOf([&] { return ReferencePolyValue(list.Get(), c.x); });
    EXPECT_EQ(reference, c.outcome) << "reference: " << Describe(reference);
    if (got.failure.empty() && !c.text.empty()) {
      EXPECT_EQ(poly::ValueText(got.value), c.text);
    }
  }

  testing_support::ScopedEnvironment env_;
};

TEST_F(PolyValueTest, WorkedCases) {
  const ValueCase cases[] = {
      {{{3, 2}, {-5, 1}, {7, 0}}, 2, Value(9), "9"},
      {{{1, -1}}, 4, Value(0.25), "0.25"},
      {{{1, -1}}, 3, Value(1.0 / 3), "0.333333333333333"},
      {{{2, -1}}, 3, Value(2.0 / 3), "0.666666666666667"},
      {{{5, 0}}, 0, Value(5), "5"},
      {{{2, 3}}, 0, Value(0), "0"},
      {{{1, -2}}, 0, Failure(kZeroDivide), ""},
      {{{0, -1}}, 0, Failure(kZeroDivide), ""},
      {{{1, 20}}, 10, Value(1e20), "1E20"},
      {{{0, 400}}, 10, Value(0), "0"},
      {{{1, 400}}, 10, Failure(kOverflow), ""},
      {{{1, 400}, {-1, 400}}, 10, Failure(kOverflow), ""},  // fails at the first term
      {{{1, -400}}, 10, Value(0), "0"},
      {{{1, 2}, {1, 2}}, 3, Value(18), "18"},
      {{}, 7, Value(0), "0"},
      {{}, 0, Value(0), "0"},
  };
  for (const auto& c : cases) Check(c);
}

TEST_F(PolyValueTest, FailuresAndTheirBoundaries) {
  const ValueCase cases[] = {
      // 2^1023 + (2^31 - 1) 2^992 + (2^21 - 1) 2^971 is DBL_MAX exactly. Half its last place more
      // overflows (the tie rounds to the even 2^1024); anything less rounds back to DBL_MAX.
      {{{1, 1023}, {INT_MAX, 992}, {2097151, 971}}, 2, Value(DBL_MAX), "1.79769313486232E308"},
      {{{1, 1023}, {INT_MAX, 992}, {2097151, 971}, {1, 969}}, 2, Value(DBL_MAX), ""},
      {{{1, 1023}, {INT_MAX, 992}, {2097151, 971}, {1, 970}}, 2, Failure(kOverflow), ""},
      {{{-1, 1023}, {-INT_MAX, 992}, {-2097151, 971}, {-1, 970}}, 2, Failure(kOverflow), ""},
      {{{1, 1024}}, 2, Failure(kOverflow), ""},
      {{{1, 1024}, {-1, 1024}}, 2, Failure(kOverflow), ""},
      {{{1, 1023}, {1, 1023}}, 2, Failure(kOverflow), ""},
      {{{1, 1023}, {-1, 1023}}, -2, Value(+0.0), "0"},
      // Powers past the double range are no failure by themselves.
      {{{0, 16383}, {0, -16383}, {7, 1}}, 2, Value(14), "14"},
      {{{1, -16383}}, 2, Value(0), "0"},
      {{{1, -1074}}, 2, Value(0x1p-1074), "4.94065645841247E-324"},
      {{{1, -1075}}, 2, Value(0), "0"},  // the tie goes to the even 0
      {{{3, -1076}}, 2, Value(0x1p-1074), ""},
      {{{1, -320}}, 10, Value(0x0.00000000007e8p-1022), "9.99988867182683E-321"},
      // The power inside the extended range, the sum past the double range; then the product
      // itself past the extended range.
      {{{1, 16383}}, 2, Failure(kOverflow), ""},
      {{{2, 16383}}, 2, Failure(kOverflow), ""},
      // The power itself past the extended range, whatever the coefficient or the sign of e.
      {{{0, 5000}}, 10, Failure(kOverflow), ""},
      {{{0, -5000}}, 10, Failure(kOverflow), ""},
      {{{0, 16384}}, 2, Failure(kOverflow), ""},
      {{{0, -16384}}, -2, Failure(kOverflow), ""},
      // The exponent -2147483648 has |e| = 2^31.
      {{{5, INT_MIN}}, 1, Value(5), "5"},
      {{{5, INT_MIN}}, -1, Value(5), "5"},
      {{{5, INT_MIN}}, 0, Failure(kZeroDivide), ""},
      {{{0, INT_MIN}}, 0, Failure(kZeroDivide), ""},
      {{{1, INT_MIN}}, 2, Failure(kOverflow), ""},
      {{{1, INT_MIN}}, -3, Failure(kOverflow), ""},
      {{{1, INT_MAX}}, -1, Value(-1), "-1"},
      // The first failing term decides, and nothing before it matters.
      {{{1, 2}, {1, -1}, {1, 5000}}, 0, Failure(kZeroDivide), ""},
      {{{1, 2}, {1, 5000}, {1, -1}}, 10, Failure(kOverflow), ""},
      {{{1, 2}, {1, 5000}}, 0, Value(0), "0"},
  };
  for (const auto& c : cases) Check(c);
}

TEST_F(PolyValueTest, RoundsInExtendedPrecisionThenToDouble) {
  const ValueCase cases[] = {
      // 10^126 by the binary method rounds up where the exact power rounds down.
      {{{1, 126}}, 10, Value(0x1.7a2ecc414a040p+418), ""},
      // 1 + 2^-53 + 2^-65 rounds to 1 + 2^-53 in extended, then to the even 1: twice rounded.
      {{{1, 0}, {4097, -65}}, 2, Value(1), "1"},
      // S is narrowed after every term: 2^-60 is lost at once and not found again.
      {{{1, 0}, {1, -60}, {-1, 0}}, 2, Value(0), "0"},
      {{{1, -60}, {1, 0}, {-1, 0}}, 2, Value(0), "0"},
      {{{1, 0}, {-1, 0}, {1, -60}}, 2, Value(0x1p-60), "8.67361737988404E-19"},
  };
  for (const auto& c : cases) Check(c);
}

TEST_F(PolyValueTest, TextUsesTheLocalesSeparator) {
  const auto list = MakePoly({{1, -1}});
  const double quarter = poly::PolyValue(list.Get(), 4);
  EXPECT_EQ(poly::ValueText(quarter), "0.25");
  env_.Set("LC_ALL", "ru_RU.UTF-8");
  EXPECT_EQ(poly::ValueText(quarter), "0,25");
  EXPECT_EQ(poly::ValueText(-1.5e16), "-1,5E16");
  env_.Set("LC_ALL", std::nullopt);
  env_.Set("LANG", "ru_RU.UTF-8");
  EXPECT_EQ(poly::ValueText(quarter), "0,25");
  env_.Set("LC_NUMERIC", "C");
  EXPECT_EQ(poly::ValueText(quarter), "0.25");
}

std::int32_t EdgeOrRandom(std::mt19937& random, std::initializer_list<std::int32_t> edges) {
  if (random() % 2 == 0) return edges.begin()[random() % edges.size()];
  return static_cast<std::int32_t>(random());
}

std::int32_t RandomExponent(std::mt19937& random) {
  switch (random() % 6) {
    case 0:
    case 1:
      return static_cast<std::int32_t>(random() % 44) - 3;
    case 2:
      return static_cast<std::int32_t>(random() % 2401) - 1200;
    case 3:
      return static_cast<std::int32_t>(random() % 40001) - 20000;
    case 4:
      return static_cast<std::int32_t>(random() % 64) - 32 + (random() % 2 ? 16384 : -16384);
    default:
      return EdgeOrRandom(random, {INT_MIN, INT_MIN + 1, INT_MAX, 0});
  }
}

// A short list in which faults are common: any base, exponents of every size.
std::int32_t RandomShortList(std::mt19937& random, Terms& terms) {
  terms.resize(random() % 12);
  for (auto& t : terms) {
    t.Coef = EdgeOrRandom(random, {0, 1, -1, 2, INT_MAX, INT_MIN, INT_MIN + 1});
    t.Exp = RandomExponent(random);
  }
  return EdgeOrRandom(random, {0, 1, -1, 2, -2, 3, -3, 10, -10, 1000, INT_MAX, INT_MIN});
}

// A long list at a small base with exponents that mostly stay in range, so that evaluations run
// on past the point where the low-bit products of the powers are formed; now and then one term
// far out of range, or a zero base, makes a late failure.
std::int32_t RandomLongList(std::mt19937& random, Terms& terms) {
  terms.resize(17 + random() % 64);
  for (auto& t : terms) {
    t.Coef = EdgeOrRandom(random, {0, 1, -1, INT_MAX, INT_MIN});
    t.Exp = static_cast<std::int32_t>(random() % 1400) - 1100;
  }
  if (random() % 3 == 0) terms[random() % terms.size()].Exp = RandomExponent(random);
  const std::int32_t bases[] = {1, -1, 2, -2, 3, -3, 7, 10, -10, 0};
  return bases[random() % std::size(bases)];
}

// The evaluation shares the squares of X between terms; the reference squares afresh for every
// term and checks every operation. Both must give the same bits or the same failure. A finished
// evaluation must also have raised no fault flag that the check of its results could have missed.
TEST_F(PolyValueTest, MatchesTheReferenceOnRandomLists) {
  const std::uint32_t seed = 1522;
  std::mt19937 random(seed);
  for (int round = 0; round < 4000; ++round) {
    Terms terms;
    const std::int32_t x =
        round % 2 == 0 ? RandomShortList(random, terms) : RandomLongList(random, terms);
    const auto list = MakePoly(terms);

    std::feclearexcept(FE_ALL_EXCEPT);
    const ValueOutcome got = OutcomeOf([&] { return poly::PolyValue(list.Get(), x); });
    const int flags = std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    const ValueOutcome expected = OutcomeOf([&] { return ReferencePolyValue(list.Get(), x); });
    ASSERT_EQ(got, expected) << "seed " << seed << ", round " << round << ": " << Describe(terms)
                             << " at " << x << "\n  got " << Describe(got) << "\n  reference "
                             << Describe(expected);
    if (got.failure.empty()) {
      ASSERT_EQ(flags, 0) << "seed " << seed << ", round " << round << ": " << Describe(terms)
                          << " at " << x << " raised a fault flag";
    }
  }
}

}  // namespace
