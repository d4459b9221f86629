// Every complex root of a list read as the function the value and the graph evaluate (exact sums
// per exponent, negative exponents multiplied out, x = 0 then a pole), each with its multiplicity
// proven by square-free factorisation over the integers and its digits certified by isolating
// discs. Work is all or nothing: a failure or a stop leaves nothing behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/root_values.h"
#include "poly/progress.h"
#include "poly/term_list.h"
#include "rt/errors.h"

namespace analysis {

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

// The roots of L (a list), which is only read. Every digit shown is right: each part keeps up to
// 15 significant digits, fewer only where its certified disc does not fix 15. Throws
// RootsSpanError above kRootsSpanLimit and poly::Cancelled when progress asks to stop: a stop is
// heard within one root's step of the machine-arithmetic proof (milliseconds), or, for the rare
// factor left to MPSolve, when MPSolve next looks (about a second). The search runs in the roots
// module, loaded by the first one (roots_loader.h): a module that cannot be loaded fails the
// search with an rt::Error naming it.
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
