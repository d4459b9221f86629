// Every complex root of a list read as the function the value and the graph evaluate (exact sums
// per exponent, negative exponents multiplied out, x = 0 then a pole), each with its multiplicity
// proven by square-free factorisation over the integers and its digits certified by isolating
// discs. Work is all or nothing: a failure or a stop leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "poly/progress.h"
#include "poly/term_list.h"
#include "rt/errors.h"

namespace analysis {

// The highest degree whose roots are sought, once the exponents are counted from the lowest one
// with a nonzero sum and divided by their greatest common divisor: dense random polynomials of
// this degree with 32-bit coefficients take about a minute on 4 cores (62 s measured at 50000,
// 38 s at 40000; 1.7 s at 10^4 on 8; bench/roots_bench.cpp times them). A cyclotomic polynomial
// is solved up to degree 2^22, its roots being known.
inline constexpr std::int64_t kRootsSpanLimit = 50000;

// "Слишком высокая степень для поиска корней (больше 50000)": the degree passes kRootsSpanLimit,
// and the polynomial is not cyclotomic.
class RootsSpanError : public rt::Error {
 public:
  RootsSpanError();
};

// "Корни не удалось отделить друг от друга": even the finest precision left two discs that may
// share a root, or a disc that may hold a real root and a complex one (or, for a polynomial in
// x^g, a disc too wide for its g-th roots). Not met on any input tried.
class RootsUnresolvedError : public rt::Error {
 public:
  RootsUnresolvedError();
};

// A decimal known to every digit: ±0.digits × 10^point; no digits is exactly zero.
struct CertifiedDecimal {
  bool negative = false;
  std::string digits;
  int point = 0;
  double approx = 0;
};

struct CertifiedRoot {
  CertifiedDecimal re;
  CertifiedDecimal im;  // exactly zero for a real root; positive for a pair re ± im·i
  std::int64_t multiplicity = 1;
};

struct PolyRoots {
  enum class Kind { kZero, kConstant, kRoots };
  Kind kind = Kind::kRoots;
  // Above 0: x = 0 is a pole of this order, the exponents below 0 having no cancelling sum.
  std::int64_t poleOrder = 0;
  // Real roots first, ascending, then one entry per complex pair, by real then imaginary part.
  std::vector<CertifiedRoot> roots;
};

// The roots of L (a list), which is only read. Every digit shown is right: each part keeps up to
// 15 significant digits, fewer only where its certified disc does not fix 15. Throws
// RootsSpanError above kRootsSpanLimit and poly::Cancelled when progress asks to stop: a stop is
// heard within one root's step of the machine-arithmetic proof (milliseconds), or, for the rare
// factor left to MPSolve, when MPSolve next looks (about a second).
PolyRoots FindRoots(poly::TPoly L, poly::Progress* progress = nullptr);

// The real roots of L as doubles, ascending, each once: the marks on a graph's x axis. Fails as
// FindRoots does.
std::vector<double> RealRoots(poly::TPoly L, poly::Progress* progress = nullptr);

// The lines under the heading: one a root ("x = -1,5", "x = 0,5 ± 2*i", "(кратность 2)" after a
// multiple one), or the one line of the zero polynomial or a constant, and then the pole's line.
// letter names the variable, name the polynomial, separator the decimal point.
std::vector<std::string> RootLines(const PolyRoots& roots, char32_t letter, char name,
                                   std::string_view separator);

// "Корни P" and its like.
std::string RootsHeading(char name);

}  // namespace analysis
