/*
 * Evaluates polynomials in long double and finds their real roots by recursion on the derivative.
 * Between neighbouring roots of the derivative the curve only rises or falls, so a sign change
 * marks one root and bisection closes in on it. Dense coefficients are held lowest power first.
 */
#include "support/reference_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace testing_support {

namespace {

long double DenseValue(const std::vector<long double>& dense, long double x) {
  long double sum = 0;
  long double power = 1;
  for (const long double c : dense) {
    sum += c * power;
    power *= x;
  }
  return sum;
}

std::vector<long double> Derivative(const std::vector<long double>& dense) {
  std::vector<long double> result;
  for (std::size_t k = 1; k < dense.size(); ++k) {
    result.push_back(dense[k] * static_cast<long double>(k));
  }
  return result;
}

// Lagrange's bound: max(1, sum |a_k / a_n|) over k < n.
long double LagrangeBound(const std::vector<long double>& dense) {
  // The leading coefficient must be nonzero. For -6, 1, 1 the bound is 7, and the roots 2 and -3
  // lie within it.
  long double sum = 0;
  for (std::size_t k = 0; k + 1 < dense.size(); ++k) sum += std::fabs(dense[k] / dense.back());
  return std::max<long double>(1, sum);
}

int Sign(long double v) { return (v > 0) - (v < 0); }

}  // namespace

ReferenceSum ReferenceCurveValue(const std::vector<poly::TTerm>& terms, long double x) {
  std::map<std::int32_t, std::int64_t> like;
  for (const poly::TTerm& term : terms) like[term.Exp] += term.Coef;
  ReferenceSum sum{0, 0};
  for (const auto& [exp, coef] : like) {
    // A cancelled group must be skipped: at x = 0 a negative exponent gives infinity, and 0 times
    // that is not a number.
    if (coef == 0) continue;
    const long double part = static_cast<long double>(coef) * std::pow(x, exp);
    sum.value += part;
    sum.size += std::fabs(part);
  }
  return sum;
}

// For -4, 0, 1 the ends are -4, 0, 4 with signs +, -, +, so bisection runs twice and gives -2 and
// 2.
std::vector<long double> ReferenceRealRoots(const std::vector<long double>& dense) {
  if (dense.size() < 2) return {};
  if (dense.size() == 2) return {-dense[0] / dense[1]};
  const long double bound = LagrangeBound(dense);
  std::vector<long double> ends{-bound};
  for (const long double c : ReferenceRealRoots(Derivative(dense))) ends.push_back(c);
  ends.push_back(bound);
  std::vector<long double> roots;
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
    long double a = ends[i];
    long double b = ends[i + 1];
    const int sa = Sign(DenseValue(dense, a));
    const int sb = Sign(DenseValue(dense, b));
    // A root on an end is taken by the interval to its right, so it is not counted twice; x^2 gets
    // its root 0 this way.
    if (sa == 0) {
      roots.push_back(a);
      continue;
    }
    if (sb == 0 || sa == sb) continue;
    for (int step = 0; step < 200 && a < b; ++step) {
      const long double m = a + (b - a) / 2;
      // The midpoint has rounded onto an end, so the interval cannot shrink further.
      if (m == a || m == b) break;
      if (Sign(DenseValue(dense, m)) == sa) {
        a = m;
      } else {
        b = m;
      }
    }
    roots.push_back(a + (b - a) / 2);
  }
  // The last end has no interval to its right: for -1, 0, 1 the bound is 1, itself a root.
  if (Sign(DenseValue(dense, ends.back())) == 0) roots.push_back(ends.back());
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

std::vector<long double> ReferenceTurningPoints(const std::vector<long double>& dense) {
  return ReferenceRealRoots(Derivative(dense));
}

std::vector<std::int32_t> RandomDensePoly(std::mt19937_64& generator, int maxDegree) {
  std::uniform_int_distribution<int> degreeOf(1, maxDegree);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::int32_t> small(-25, 24);
  std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
  const int degree = degreeOf(generator);
  std::vector<std::int32_t> dense(static_cast<std::size_t>(degree) + 1);
  for (std::int32_t& c : dense) {
    const int k = kind(generator);
    // Of the ten kinds, three give 0, five a small value and two any 32-bit value.
    c = k < 3 ? 0 : k < 8 ? small(generator) : any(generator);
  }
  while (dense.back() == 0) dense.back() = small(generator);
  return dense;
}

}  // namespace testing_support
