// Inside the roots module: every complex root of the polynomial given by its exact sums per
// exponent, each with its multiplicity proven by square-free factorisation over the integers
// (FLINT) and its digits certified by isolating discs (machine arithmetic, else MPSolve and MPFR).
#pragma once

#include <exception>
#include <span>

#include "analysis/root_values.h"
#include "analysis/roots_module/roots_table.h"
#include "poly/progress.h"

namespace analysis::roots_module {

// The degree passes kRootsSpanLimit, and the polynomial is not cyclotomic.
class SpanTooWide : public std::exception {
 public:
  const char* what() const noexcept override { return "span too wide"; }
};

// Even the finest precision left discs that may share a root, or a disc that may hold a real
// root and a complex one (or, for a polynomial in x^g, a disc too wide for its g-th roots).
class NotSeparated : public std::exception {
 public:
  const char* what() const noexcept override { return "roots not separated"; }
};

// The roots of the sum of sums[k].sum · x^sums[k].exponent (exponents ascending, sums nonzero),
// as FindRoots answers with them. progress (or none) is told the shares from `from` on, `from`
// having been told already. Throws SpanTooWide, NotSeparated, poly::Cancelled when progress asks
// to stop, std::bad_alloc. The integer and float libraries' caches of the calling thread are
// given back however it ends.
PolyRoots CertifiedRoots(std::span<const PolycalcRootsSum> sums, poly::Progress* progress,
                         double from);

}  // namespace analysis::roots_module
