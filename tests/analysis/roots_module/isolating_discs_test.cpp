#include "analysis/roots_module/isolating_discs.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/mps_reference.h"
#include "support/progress_testing.h"

namespace {

using analysis::DoubleDouble;
using analysis::RootDisc;

using testing_support::ReferenceRoot;
using Coefficients = std::vector<std::int64_t>;  // the coefficient of x^k at k

std::vector<DoubleDouble> AsDoubleDoubles(const Coefficients& c) {
  std::vector<DoubleDouble> out;
  for (const std::int64_t v : c) {
    const auto hi = static_cast<double>(v);
    out.push_back({hi, static_cast<double>(v - static_cast<std::int64_t>(hi))});
  }
  return out;
}

// Every root at 256 bits by MPSolve, the reference: a library of its own with its own proof.
std::vector<ReferenceRoot> Reference(const Coefficients& c) {
  return testing_support::MpsRoots(c, 256);
}

long double Distance(const RootDisc& d, const ReferenceRoot& r) {
  const long double dx = (static_cast<long double>(d.re.hi) + d.re.lo) - r.re;
  const long double dy = (static_cast<long double>(d.im.hi) + d.im.lo) - r.im;
  return std::hypot(dx, dy);
}

// Each disc holds exactly one reference root, and each reference root lies in exactly one disc:
// up to the long doubles the comparison is made in (a margin of 2^-60 of the root's size).
void ExpectEachDiscHoldsOneRoot(const Coefficients& c, const std::vector<RootDisc>& discs) {
  const std::vector<ReferenceRoot> reference = Reference(c);
  ASSERT_EQ(discs.size(), reference.size());
  std::vector<int> held(reference.size(), 0);
  for (const RootDisc& d : discs) {
    int inside = 0;
    for (std::size_t k = 0; k < reference.size(); ++k) {
      const ReferenceRoot& r = reference[k];
      const long double slack = 0x1p-60L * (std::hypot(r.re, r.im) + 1e-300L);
      if (Distance(d, r) <= d.rad + r.rad + slack) {
        ++inside;
        ++held[k];
      }
    }
    EXPECT_EQ(inside, 1) << "disc at " << d.re.hi << " " << d.im.hi << " radius " << d.rad;
  }
  for (std::size_t k = 0; k < held.size(); ++k)
    EXPECT_EQ(held[k], 1) << "root " << reference[k].re << " " << reference[k].im;
}

Coefficients RandomCoefficients(std::mt19937_64& random, int degree, int bits) {
  Coefficients c(static_cast<std::size_t>(degree) + 1);
  const std::int64_t top = (std::int64_t{1} << (bits - 1)) - 1;
  std::uniform_int_distribution<std::int64_t> value(-top, top);
  for (auto& v : c) v = value(random);
  if (c.front() == 0) c.front() = 1;
  if (c.back() == 0) c.back() = 1;
  return c;
}

// Random polynomials of every kind of coefficient the roots meet: 32-bit sums, small ones, and
// the widest the solver takes (62 bits here, past a double's 53).
TEST(IsolatingDiscs, EachDiscOfARandomPolynomialHoldsExactlyOneRoot) {
  const std::uint64_t seed = 424242;
  std::mt19937_64 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (const int bits : {4, 32, 62}) {
    for (const int degree : {2, 3, 10, 57, 200}) {
      SCOPED_TRACE("degree " + std::to_string(degree) + ", " + std::to_string(bits) + " bits");
      const Coefficients c = RandomCoefficients(random, degree, bits);
      const auto discs = analysis::IsolatingDiscs(AsDoubleDoubles(c), false, nullptr, 0, 1);
      ASSERT_TRUE(discs.has_value());
      ExpectEachDiscHoldsOneRoot(c, *discs);
    }
  }
}

// Roots far outside and far inside the unit circle, where the powers of x pass the doubles'
// range: (2^31)^400 evaluated directly would overflow at the large root.
TEST(IsolatingDiscs, RootsFarFromTheUnitCircleAreFoundAndProven) {
  const int n = 400;
  Coefficients large(n + 1, 0);
  large[n] = 1;
  large[n - 1] = 2147483647;  // a root near -2^31
  large[1] = 5;
  large[0] = -3;
  Coefficients small(n + 1, 0);
  small[0] = 1;
  small[1] = 2147483647;  // a root near -2^-31
  small[n] = 7;
  for (const Coefficients& c : {large, small}) {
    const auto discs = analysis::IsolatingDiscs(AsDoubleDoubles(c), false, nullptr, 0, 1);
    ASSERT_TRUE(discs.has_value());
    ExpectEachDiscHoldsOneRoot(c, *discs);
    for (const RootDisc& d : *discs)
      EXPECT_LT(d.rad, 1e-20 * std::hypot(d.re.hi, d.im.hi)) << d.re.hi << " " << d.im.hi;
  }
}

// Real roots sit on the real axis, and the roots of an even polynomial on the imaginary one
// sit on it, exactly: the proof of realness then needs only that no other disc is near.
TEST(IsolatingDiscs, RootsOnTheAxesAreCentredOnThem) {
  // (x^2 + 1)(x^2 + 4)(x^2 - 3) = x^6 + 2x^4 - 11x^2 - 12
  const Coefficients c{-12, 0, -11, 0, 2, 0, 1};
  const auto discs = analysis::IsolatingDiscs(AsDoubleDoubles(c), true, nullptr, 0, 1);
  ASSERT_TRUE(discs.has_value());
  ExpectEachDiscHoldsOneRoot(c, *discs);
  int real = 0;
  int imaginary = 0;
  for (const RootDisc& d : *discs) {
    real += d.im.hi == 0 && d.im.lo == 0 ? 1 : 0;
    imaginary += d.re.hi == 0 && d.re.lo == 0 ? 1 : 0;
  }
  EXPECT_EQ(real, 2);
  EXPECT_EQ(imaginary, 4);
}

// Roots closer together than doubles can tell apart (Mignotte's x^n - 2(ax - 1)^2): no discs
// rather than wrong ones; and wherever discs come, they are right.
TEST(IsolatingDiscs, RootsTooCloseForTheMachineGiveNoAnswer) {
  for (const int n : {12, 30, 60}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    Coefficients c(static_cast<std::size_t>(n) + 1, 0);
    c[static_cast<std::size_t>(n)] = 1;
    const std::int64_t a = 100;
    c[2] = -2 * a * a;
    c[1] = 4 * a;
    c[0] = -2;
    const auto discs = analysis::IsolatingDiscs(AsDoubleDoubles(c), false, nullptr, 0, 1);
    if (n >= 30) {
      EXPECT_FALSE(discs.has_value());
    }
    if (discs) ExpectEachDiscHoldsOneRoot(c, *discs);
  }
}

// The same bytes on one thread and on several.
TEST(IsolatingDiscs, TheDiscsAreTheSameOnAnyNumberOfThreads) {
  std::mt19937_64 random(99);
  const Coefficients c = RandomCoefficients(random, 700, 32);
  std::vector<std::vector<RootDisc>> runs;
  for (const int threads : {1, 3, 8}) {
    tbb::task_arena arena(threads);
    arena.execute([&] {
      const auto discs = analysis::IsolatingDiscs(AsDoubleDoubles(c), false, nullptr, 0, 1);
      ASSERT_TRUE(discs.has_value());
      runs.push_back(*discs);
    });
  }
  ASSERT_EQ(runs.size(), 3U);
  for (const auto& run : runs) {
    ASSERT_EQ(run.size(), runs[0].size());
    EXPECT_EQ(std::memcmp(run.data(), runs[0].data(), run.size() * sizeof(RootDisc)), 0);
  }
}

// The shares rise inside from..to; a stop is heard and nothing is told after it.
TEST(IsolatingDiscs, TheProgressRisesWithinItsSharesAndAStopIsHeard) {
  std::mt19937_64 random(7);
  const Coefficients c = RandomCoefficients(random, 400, 32);
  testing_support::RecordingProgress going;
  ASSERT_TRUE(analysis::IsolatingDiscs(AsDoubleDoubles(c), false, &going, 0.25, 0.75));
  ASSERT_FALSE(going.told.empty());
  EXPECT_TRUE(std::is_sorted(going.told.begin(), going.told.end()));
  EXPECT_GE(going.told.front(), 0.25);
  EXPECT_LE(going.told.back(), 0.75);
  for (const std::size_t stopAt : {std::size_t{0}, going.told.size() / 2}) {
    testing_support::RecordingProgress stopping(stopAt);
    EXPECT_THROW(analysis::IsolatingDiscs(AsDoubleDoubles(c), false, &stopping, 0.25, 0.75),
                 poly::Cancelled);
    EXPECT_EQ(stopping.told.size(), stopAt + 1);
  }
}

}  // namespace
