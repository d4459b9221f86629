#include "analysis/roots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/poly_testing.h"
#include "support/progress_testing.h"

namespace {

using testing_support::Describe;
using testing_support::Terms;

using Complex = std::complex<long double>;

std::vector<std::string> Lines(const Terms& terms) {
  const poly::PolyGuard list = testing_support::MakePoly(terms);
  return analysis::RootLines(analysis::FindRoots(list.Get()), U'x', 'P', ",");
}

// The integer polynomial with the given roots (integers), highest power last.
std::vector<std::int64_t> FromIntegerRoots(const std::vector<std::int64_t>& roots) {
  std::vector<std::int64_t> c{1};
  for (const std::int64_t r : roots) {
    std::vector<std::int64_t> next(c.size() + 1, 0);
    for (std::size_t k = 0; k < c.size(); ++k) {
      next[k + 1] += c[k];
      next[k] -= r * c[k];
    }
    c = next;
  }
  return c;
}

Terms DenseTerms(const std::vector<std::int64_t>& c) {
  Terms terms;
  for (std::size_t k = 0; k < c.size(); ++k) {
    if (c[k] != 0) terms.push_back({static_cast<std::int32_t>(c[k]), static_cast<std::int32_t>(k)});
  }
  return terms;
}

// The value of a shown part, read back.
long double PartValue(const analysis::CertifiedDecimal& d) {
  if (d.digits.empty()) return 0;
  const long double mantissa = std::stold("0." + d.digits);
  const long double v = mantissa * std::pow(10.0L, d.point);
  return d.negative ? -v : v;
}

struct LinesCase {
  const char* name;
  Terms terms;
  std::vector<std::string> lines;
};

class RootLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(RootLinesTest, ShowsEveryRootOnceWithItsMultiplicity) {
  EXPECT_EQ(Lines(GetParam().terms), GetParam().lines) << Describe(GetParam().terms);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, RootLinesTest,
    ::testing::Values(
        LinesCase{"Cubic",
                  {{1, 3}, {-1, 1}, {-1, 0}},
                  {"x = 1,32471795724475", "x = -0,662358978622373 ± 0,562279512062301*i"}},
        LinesCase{"Linear", {{2, 1}, {-1, 0}}, {"x = 0,5"}},
        LinesCase{"ImaginaryAxis", {{1, 2}, {1, 0}}, {"x = 0 ± 1*i"}},
        LinesCase{"ImaginaryAndReal",
                  {{1, 3}, {-3, 2}, {4, 1}, {-12, 0}},  // (x^2+4)(x-3)
                  {"x = 3", "x = 0 ± 2*i"}},
        LinesCase{"DoubleAndSimple",
                  {{1, 3}, {-3, 1}, {2, 0}},  // (x-1)^2 (x+2)
                  {"x = -2", "x = 1 (кратность 2)"}},
        LinesCase{"ZeroRootsAndPole",
                  {{1, -2}, {-1, 0}},  // x^-2 - 1
                  {"x = -1", "x = 1", "x = 0 — полюс порядка 2"}},
        LinesCase{"SimplePoleNoRoots", {{3, -1}}, {"Корней нет", "x = 0 — полюс"}},
        LinesCase{"RootAtZero",
                  {{1, 4}, {-2, 3}},  // x^3 (x-2)
                  {"x = 0 (кратность 3)", "x = 2"}},
        LinesCase{
            "TermsCancelToZero", {{3, 5}, {-3, 5}}, {"Многочлен P равен нулю: корень — любое x"}},
        LinesCase{"Constant",
                  {{5, 0}, {2, 0}, {4, 7}, {-4, 7}},
                  {"Многочлен P — постоянная, не равная нулю: корней нет"}},
        // Sums are exact: wrapped to 32 bits the coefficient of x would be -2 and the root -0,5.
        LinesCase{"SumsWithoutWrapAround",
                  {{INT_MAX, 1}, {INT_MAX, 1}, {-1, 0}},
                  {"x = 2,3283064376229E-10"}},
        LinesCase{"ZeroAndImaginary", {{1, 1}, {-1, 0}, {1, 0}, {1, 3}}, {"x = 0", "x = 0 ± 1*i"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RootLines, NameTheLetterAndTheHeadingNamesThePolynomial) {
  const poly::PolyGuard list = testing_support::MakePoly({{1, 2}, {-4, 0}});
  EXPECT_EQ(analysis::RootLines(analysis::FindRoots(list.Get()), U'z', 'Q', "."),
            (std::vector<std::string>{"z = -2", "z = 2"}));
  EXPECT_EQ(analysis::RootsHeading('R'), "Корни R");
}

TEST(Roots, WilkinsonsProductGivesEachIntegerExactly) {
  std::vector<std::int64_t> roots;
  std::vector<std::string> expected;
  for (std::int64_t k = 1; k <= 12; ++k) {
    roots.push_back(k);
    expected.push_back("x = " + std::to_string(k));
  }
  const std::vector<std::int64_t> c = FromIntegerRoots(roots);
  for (const std::int64_t v : c) ASSERT_LE(std::llabs(v), INT_MAX);
  EXPECT_EQ(Lines(DenseTerms(c)), expected);
}

// x^n - 1: the n-th roots of unity, each shown to 15 digits (or fewer where they end in zeros).
TEST(Roots, RootsOfUnityAreTheCosinesAndSines) {
  for (const int n : {2, 3, 7, 12, 60, 301}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const poly::PolyGuard list = testing_support::MakePoly({{1, n}, {-1, 0}});
    const analysis::PolyRoots found = analysis::FindRoots(list.Get());
    std::size_t count = 0;
    for (const analysis::CertifiedRoot& root : found.roots) {
      EXPECT_EQ(root.multiplicity, 1);
      count += root.im.digits.empty() ? 1 : 2;
      const Complex z(PartValue(root.re), PartValue(root.im));
      const long double turn = std::arg(z) * n / (2 * std::numbers::pi_v<long double>);
      EXPECT_NEAR(turn, std::round(turn), 1e-10L);
      EXPECT_NEAR(std::abs(z), 1.0L, 1e-14L);
      EXPECT_LE(root.re.digits.size(), 15U);
    }
    EXPECT_EQ(count, static_cast<std::size_t>(n));
    EXPECT_EQ(found.roots.front().re.digits, "1");
    EXPECT_TRUE(found.roots.front().re.negative == (n % 2 == 0));
  }
}

// Polynomials in a power of x: each root of q(x^g) from a root of q, with its multiplicity, and
// the roots on either axis proven there by integers.
INSTANTIATE_TEST_SUITE_P(
    PowersOfX, RootLinesTest,
    ::testing::Values(
        LinesCase{"SquareRootsOfMinusOne", {{1, 2}, {1, 0}}, {"x = 0 ± 1*i"}},
        // (x^3 + 1)(x^6 + 1): y = x^3 runs over -1 and ±i.
        LinesCase{"CubeRootsOfMinusOneAndOfI",
                  {{1, 9}, {1, 6}, {1, 3}, {1, 0}},
                  {"x = -1", "x = -0,866025403784439 ± 0,5*i", "x = 0 ± 1*i",
                   "x = 0,5 ± 0,866025403784439*i", "x = 0,866025403784439 ± 0,5*i"}},
        // x^6 = -8: |x| = √2, one pair on the imaginary axis.
        LinesCase{"SixthRootsOfMinusEight",
                  {{1, 6}, {8, 0}},
                  {"x = -1,22474487139159 ± 0,707106781186548*i", "x = 0 ± 1,4142135623731*i",
                   "x = 1,22474487139159 ± 0,707106781186548*i"}},
        // (x^4 - 4)^2 = x^8 - 8x^4 + 16: ±√2 and ±√2·i, each double.
        LinesCase{"DoubleFourthRoots",
                  {{1, 8}, {-8, 4}, {16, 0}},
                  {"x = -1,4142135623731 (кратность 2)", "x = 1,4142135623731 (кратность 2)",
                   "x = 0 ± 1,4142135623731*i (кратность 2)"}},
        // x^-4 - x^4: the eighth roots of unity and a pole of order 4.
        LinesCase{"EighthRootsBesideAPole",
                  {{1, -4}, {-1, 4}},
                  {"x = -1", "x = 1", "x = -0,707106781186548 ± 0,707106781186548*i", "x = 0 ± 1*i",
                   "x = 0,707106781186548 ± 0,707106781186548*i", "x = 0 — полюс порядка 4"}},
        // x^2 (x^10 - 3x^5 + 2) = x^2 (x^5 - 1)(x^5 - 2): a root at 0 beside two circles.
        LinesCase{"FifthRootsOfOneAndTwoBesideZero",
                  {{1, 12}, {-3, 7}, {2, 2}},
                  {"x = 0 (кратность 2)", "x = 1", "x = 1,14869835499704",
                   "x = -0,929316490603148 ± 0,675187952399881*i",
                   "x = -0,809016994374947 ± 0,587785252292473*i",
                   "x = 0,309016994374947 ± 0,951056516295154*i",
                   "x = 0,35496731310463 ± 1,09247705577745*i"}}),
    [](const auto& info) { return std::string(info.param.name); });

// (x^3 - 2)^m in x^5 for m = 1, 2, 3: fifteen roots of 2^(1/15) on a circle, each of
// multiplicity m; the real one first.
TEST(Roots, PowersOfXCarryTheMultiplicitiesOfTheirRoots) {
  for (const int m : {1, 2, 3}) {
    SCOPED_TRACE("m = " + std::to_string(m));
    std::vector<std::int64_t> q{1};
    for (int k = 0; k < m; ++k) {
      std::vector<std::int64_t> next(q.size() + 3, 0);
      for (std::size_t j = 0; j < q.size(); ++j) {
        next[j + 3] += q[j];
        next[j] -= 2 * q[j];
      }
      q = next;
    }
    Terms terms;
    for (std::size_t k = 0; k < q.size(); ++k)
      if (q[k] != 0)
        terms.push_back({static_cast<std::int32_t>(q[k]), static_cast<std::int32_t>(5 * k)});
    const poly::PolyGuard list = testing_support::MakePoly(terms);
    const analysis::PolyRoots found = analysis::FindRoots(list.Get());
    ASSERT_EQ(found.roots.size(), 8U);  // one real root, seven pairs
    EXPECT_EQ(found.roots.front().re.digits, "104729412282063");
    EXPECT_TRUE(found.roots.front().im.digits.empty());
    for (const analysis::CertifiedRoot& root : found.roots) {
      EXPECT_EQ(root.multiplicity, m);
      const Complex z(PartValue(root.re), PartValue(root.im));
      EXPECT_NEAR(std::abs(std::pow(z, 15)), 2.0L, 1e-12L);
    }
  }
}

// x^n - 1 far past the limit of a general polynomial: n roots of unity, each to its digits.
TEST(Roots, TheHundredThousandthRootsOfUnityAreAllThere) {
  const int n = 100000;
  const poly::PolyGuard list = testing_support::MakePoly({{1, n}, {-1, 0}});
  const analysis::PolyRoots found = analysis::FindRoots(list.Get());
  ASSERT_EQ(found.roots.size(), static_cast<std::size_t>(n / 2 + 1));
  // Every k from 1 to n/2 - 1 once, as the pair of e^(±2πik/n), sorted by the real part.
  std::vector<bool> seen(n / 2, false);
  for (std::size_t k = 2; k < found.roots.size(); ++k) {
    const analysis::CertifiedRoot& root = found.roots[k];
    const long double turn = std::atan2(PartValue(root.im), PartValue(root.re)) * n /
                             (2 * std::numbers::pi_v<long double>);
    const long long index = std::llround(turn);
    ASSERT_NEAR(turn, static_cast<long double>(index), 1e-6L);
    ASSERT_GT(index, 0);
    ASSERT_LT(index, n / 2);
    EXPECT_FALSE(seen[static_cast<std::size_t>(index)]);
    seen[static_cast<std::size_t>(index)] = true;
    // The shown cosine is the true one rounded to its digits.
    const long double cosine = std::cos(2 * std::numbers::pi_v<long double> * index / n);
    const long double unit =
        std::pow(10.0L, root.re.point - static_cast<int>(root.re.digits.size()));
    EXPECT_LE(std::abs(PartValue(root.re) - cosine), 0.5L * unit + 1e-18L);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), n / 2 - 1);
}

// A cyclotomic polynomial far past the limit (Φ_p for a prime p, 1 + x + ... + x^(p-1)) has its
// p - 1 roots all the same; the same sum with one coefficient changed is refused.
TEST(Roots, ACyclotomicPolynomialOfAnyDegreeIsSolved) {
  const int p = 99991;
  Terms terms;
  for (int k = 0; k < p; ++k) terms.push_back({1, k});
  const poly::PolyGuard list = testing_support::MakePoly(terms);
  const analysis::PolyRoots found = analysis::FindRoots(list.Get());
  EXPECT_EQ(found.roots.size(), static_cast<std::size_t>((p - 1) / 2));
  for (const analysis::CertifiedRoot& root : found.roots) {
    const Complex z(PartValue(root.re), PartValue(root.im));
    ASSERT_NEAR(std::abs(z), 1.0L, 1e-14L);
  }
  terms.push_back({1, 3});
  const poly::PolyGuard changed = testing_support::MakePoly(terms);
  EXPECT_THROW(analysis::FindRoots(changed.Get()), analysis::RootsSpanError);
}

// The n-th cyclotomic polynomial, by exact division of x^n - 1 by every Φ_d, d | n, d < n.
std::vector<std::int64_t> Cyclotomic(int n) {
  std::vector<std::int64_t> c(static_cast<std::size_t>(n) + 1, 0);
  c.back() = 1;
  c[0] = -1;
  for (int d = 1; d < n; ++d) {
    if (n % d != 0) continue;
    const std::vector<std::int64_t> f = Cyclotomic(d);
    std::vector<std::int64_t> q(c.size() - f.size() + 1, 0);
    for (std::size_t k = q.size(); k-- > 0;) {
      q[k] = c[k + f.size() - 1];
      for (std::size_t j = 0; j < f.size(); ++j) c[k + j] -= q[k] * f[j];
    }
    c = q;
  }
  return c;
}

// Φ_n: exactly the primitive n-th roots of unity, each once.
TEST(Roots, CyclotomicRootsAreThePrimitiveRootsOfUnity) {
  for (const int n : {1, 2, 6, 15, 30, 105, 128, 210, 2310, 4096}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const std::vector<std::int64_t> c = Cyclotomic(n);
    const poly::PolyGuard list = testing_support::MakePoly(DenseTerms(c));
    const analysis::PolyRoots found = analysis::FindRoots(list.Get());
    std::vector<bool> seen(static_cast<std::size_t>(n), false);
    for (const analysis::CertifiedRoot& root : found.roots) {
      EXPECT_EQ(root.multiplicity, 1);
      for (const long double sign : {1.0L, -1.0L}) {
        if (sign < 0 && root.im.digits.empty()) continue;
        const Complex z(PartValue(root.re), sign * PartValue(root.im));
        const long double turn = std::arg(z) * n / (2 * std::numbers::pi_v<long double>);
        const long long k = ((std::llround(turn) % n) + n) % n;
        EXPECT_NEAR(turn, std::round(turn), 1e-10L);
        EXPECT_EQ(std::gcd(k, static_cast<long long>(n)), 1);
        EXPECT_FALSE(seen[static_cast<std::size_t>(k)]) << "twice: " << k;
        seen[static_cast<std::size_t>(k)] = true;
      }
    }
    int primitive = 0;
    for (int k = 0; k < n; ++k) primitive += std::gcd(k, n) == 1 ? 1 : 0;
    EXPECT_EQ(static_cast<int>(std::count(seen.begin(), seen.end(), true)), primitive);
  }
}

// The square, the cube and a product of a random P: every root of P, its multiplicity times the
// power; the shown digits equal P's own.
TEST(Roots, PowersOfARandomPolynomialMultiplyEveryMultiplicity) {
  const std::uint64_t seed = 20261225;
  std::mt19937_64 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int round = 0; round < 6; ++round) {
    std::uniform_int_distribution<int> coefficient(-9, 9);
    std::vector<std::int64_t> p(6);
    for (auto& c : p) c = coefficient(random);
    p.back() = 1 + std::abs(coefficient(random));
    p.front() = p.front() == 0 ? 1 : p.front();
    const poly::PolyGuard once = testing_support::MakePoly(DenseTerms(p));
    const analysis::PolyRoots single = analysis::FindRoots(once.Get());
    for (const int power : {2, 3}) {
      std::vector<std::int64_t> q{1};
      for (int k = 0; k < power; ++k) {
        std::vector<std::int64_t> next(q.size() + p.size() - 1, 0);
        for (std::size_t a = 0; a < q.size(); ++a)
          for (std::size_t b = 0; b < p.size(); ++b) next[a + b] += q[a] * p[b];
        q = next;
      }
      const poly::PolyGuard powered = testing_support::MakePoly(DenseTerms(q));
      const analysis::PolyRoots roots = analysis::FindRoots(powered.Get());
      ASSERT_EQ(roots.roots.size(), single.roots.size()) << Describe(DenseTerms(p));
      for (std::size_t k = 0; k < roots.roots.size(); ++k) {
        EXPECT_EQ(roots.roots[k].multiplicity, single.roots[k].multiplicity * power);
        EXPECT_EQ(roots.roots[k].re.digits, single.roots[k].re.digits);
        EXPECT_EQ(roots.roots[k].im.digits, single.roots[k].im.digits);
      }
    }
  }
}

// Random dense polynomials with full 32-bit coefficients: the shown roots, put back, make p
// nearly vanish (a Newton step from each is below its last shown digit), and they count the
// degree.
TEST(Roots, RandomDenseRootsAreWithinTheirLastDigit) {
  const std::uint64_t seed = 7177;
  std::mt19937_64 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (const int degree : {5, 20, 80}) {
    std::vector<std::int64_t> c(static_cast<std::size_t>(degree) + 1);
    for (auto& v : c) v = static_cast<std::int32_t>(random());
    if (c.back() == 0) c.back() = 1;
    if (c.front() == 0) c.front() = 1;
    const poly::PolyGuard list = testing_support::MakePoly(DenseTerms(c));
    const analysis::PolyRoots found = analysis::FindRoots(list.Get());
    std::size_t count = 0;
    bool realFirst = true;
    long double lastReal = -std::numeric_limits<long double>::infinity();
    for (const analysis::CertifiedRoot& root : found.roots) {
      const bool real = root.im.digits.empty();
      count += real ? 1 : 2;
      if (real) {
        EXPECT_TRUE(realFirst) << "real roots come first";
        EXPECT_GT(PartValue(root.re), lastReal);
        lastReal = PartValue(root.re);
      } else {
        realFirst = false;
      }
      const Complex z(PartValue(root.re), PartValue(root.im));
      Complex value = 0;
      Complex slope = 0;
      for (std::size_t k = c.size(); k-- > 0;) {
        slope = slope * z + value;
        value = value * z + static_cast<long double>(c[k]);
      }
      EXPECT_LE(std::abs(value / slope), 1e-13L * std::max(std::abs(z), 1e-300L))
          << "degree " << degree << " root " << root.re.digits << " " << root.im.digits;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(degree));
  }
}

// Mignotte's x^n - 2(ax - 1)^2 has two real roots closer together than any double can tell: both
// are found, each once.
TEST(Roots, MignottesCloseRootsAreTwo) {
  const int n = 21;
  const std::int32_t a = 20;
  const poly::PolyGuard list =
      testing_support::MakePoly({{1, n}, {-2 * a * a, 2}, {4 * a, 1}, {-2, 0}});
  const analysis::PolyRoots found = analysis::FindRoots(list.Get());
  int nearOneOverA = 0;
  for (const analysis::CertifiedRoot& root : found.roots) {
    if (root.im.digits.empty() && std::abs(PartValue(root.re) - 1.0L / a) < 1e-6L) ++nearOneOverA;
  }
  EXPECT_EQ(nearOneOverA, 2);
}

TEST(Roots, RealRootsForTheGraphAreAscendingDoubles) {
  const poly::PolyGuard list = testing_support::MakePoly({{1, 5}, {-5, 3}, {4, 1}, {1, 2}, {1, 0}});
  // x^5 - 5x^3 + 4x + ... is checked against its own lines.
  const std::vector<double> real = analysis::RealRoots(list.Get());
  const analysis::PolyRoots roots = analysis::FindRoots(list.Get());
  std::vector<double> expected;
  for (const auto& root : roots.roots)
    if (root.im.digits.empty()) expected.push_back(static_cast<double>(PartValue(root.re)));
  ASSERT_EQ(real.size(), expected.size());
  for (std::size_t k = 0; k < real.size(); ++k) EXPECT_NEAR(real[k], expected[k], 1e-14);
  EXPECT_TRUE(std::is_sorted(real.begin(), real.end()));
  const poly::PolyGuard squared = testing_support::MakePoly({{1, 2}, {-2, 1}, {1, 0}});
  EXPECT_EQ(analysis::RealRoots(squared.Get()), (std::vector<double>{1.0}));
}

TEST(Roots, ASpanAboveTheLimitIsRefusedByName) {
  const auto limit = static_cast<std::int32_t>(analysis::kRootsSpanLimit);
  // Exponents -1, 0 and the limit: a span one past it that no power of x shortens, and no
  // cyclotomic polynomial; the same as far out as exponents go; and x^n - 1 of more roots than
  // are ever listed.
  for (const Terms& terms :
       {Terms{{1, -1}, {1, 0}, {1, limit}}, Terms{{1, INT_MIN}, {1, 0}, {1, INT_MAX}},
        Terms{{1, INT_MAX}, {-1, 0}}, Terms{{1, 1 << 23}, {-1, 0}}}) {
    SCOPED_TRACE(Describe(terms));
    const poly::PolyGuard wide = testing_support::MakePoly(terms);
    try {
      analysis::FindRoots(wide.Get());
      FAIL() << "no refusal";
    } catch (const analysis::RootsSpanError& e) {
      EXPECT_STREQ(e.what(), ("Слишком высокая степень для поиска корней (больше " +
                              std::to_string(limit) + ")")
                                 .c_str());
    }
  }
  // The span counts only exponents with a nonzero sum; a root at 0 costs nothing.
  const poly::PolyGuard narrow =
      testing_support::MakePoly({{1, 1'000'000}, {-1, 1'000'001}, {5, 7}, {-5, 7}});
  EXPECT_EQ(analysis::RootLines(analysis::FindRoots(narrow.Get()), U'x', 'P', ","),
            (std::vector<std::string>{"x = 0 (кратность 1000000)", "x = 1"}));
}

// Asks to stop at the first share of at least `from`, once; no call may follow the refusal.
class StopFrom : public poly::Progress {
 public:
  explicit StopFrom(double from) : from_(from) {}
  bool Continue(double done) override {
    if (refusals > 0) ADD_FAILURE() << "told again after a refusal";
    if (done < from_) return true;
    ++refusals;
    return false;
  }
  int refusals = 0;

 private:
  double from_;
};

TEST(Roots, AStopIsHeardAndTheProgressRises) {
  const poly::PolyGuard list = testing_support::MakePoly({{3, 40}, {-7, 13}, {1, 2}, {5, 0}});
  testing_support::RecordingProgress going;
  const analysis::PolyRoots found = analysis::FindRoots(list.Get(), &going);
  EXPECT_FALSE(found.roots.empty());
  EXPECT_TRUE(testing_support::RiseWithinZeroToOne(going.told));
  ASSERT_FALSE(going.told.empty());
  EXPECT_EQ(going.told.back(), 1.0);
  // A stop at the first report, before any work, and at the first report from the isolation
  // onwards (while it runs or once it is done, however fast it is).
  testing_support::RecordingProgress first(0);
  EXPECT_THROW(analysis::FindRoots(list.Get(), &first), poly::Cancelled);
  EXPECT_EQ(first.told.size(), 1U);
  StopFrom late(0.1);
  EXPECT_THROW(analysis::FindRoots(list.Get(), &late), poly::Cancelled);
  EXPECT_EQ(late.refusals, 1);
}

// Long solves report all along and stop at any report: a dense random polynomial (the
// machine-proven discs), the roots of unity of x^n - 1 and a cyclotomic polynomial.
TEST(Roots, EveryLongSolveStopsAtAnyOfItsReports) {
  std::mt19937_64 random(31);
  std::vector<std::int64_t> dense(301);
  for (auto& v : dense) v = static_cast<std::int32_t>(random());
  Terms prime;
  for (int k = 0; k < 20011; ++k) prime.push_back({1, k});
  for (const Terms& terms : {DenseTerms(dense), Terms{{1, 20000}, {-1, 0}}, prime}) {
    SCOPED_TRACE(terms.size());
    const poly::PolyGuard list = testing_support::MakePoly(terms);
    testing_support::RecordingProgress going;
    analysis::FindRoots(list.Get(), &going);
    ASSERT_GE(going.told.size(), 5U);
    EXPECT_TRUE(testing_support::RiseWithinZeroToOne(going.told));
    for (const std::size_t at :
         {std::size_t{1}, going.told.size() / 3, going.told.size() / 2, going.told.size() - 2}) {
      testing_support::RecordingProgress stopping(at);
      EXPECT_THROW(analysis::FindRoots(list.Get(), &stopping), poly::Cancelled) << at;
      EXPECT_EQ(stopping.told.size(), at + 1);
    }
  }
}

// A Progress that fails, while the search runs or between its reports, ends the search with its
// own failure, not a stop; the next search is whole.
class FailingFrom : public poly::Progress {
 public:
  FailingFrom(double from, bool inCounted) : from_(from), inCounted_(inCounted) {}
  bool Continue(double done) override {
    last_ = done;
    if (!inCounted_ && done >= from_) throw std::runtime_error("the progress failed");
    return true;
  }
  void Counted(std::uint64_t /*work*/) override {
    if (inCounted_ && last_ >= from_) throw std::runtime_error("the progress failed");
  }

 private:
  double from_;
  bool inCounted_;
  double last_ = 0;
};

TEST(Roots, AFailingProgressEndsTheSearchWithItsOwnFailure) {
  std::mt19937_64 random(7);
  std::vector<std::int64_t> dense(201);
  for (auto& v : dense) v = static_cast<std::int32_t>(random());
  const poly::PolyGuard list = testing_support::MakePoly(DenseTerms(dense));
  const std::vector<std::string> whole = Lines(DenseTerms(dense));
  for (const double from : {0.0, 0.3, 0.9}) {
    for (const bool inCounted : {false, true}) {
      SCOPED_TRACE(std::to_string(from) + (inCounted ? " counted" : " continue"));
      FailingFrom failing(from, inCounted);
      try {
        analysis::FindRoots(list.Get(), &failing);
        ADD_FAILURE() << "the failure was lost";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the progress failed");
      }
    }
  }
  EXPECT_EQ(Lines(DenseTerms(dense)), whole);
}

}  // namespace
