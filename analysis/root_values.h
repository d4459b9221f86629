// The roots as plain values: what FindRoots answers with, and the widest span it solves. Shared
// by the program and the roots module, so it holds nothing but data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace analysis {

// The highest degree whose roots are sought, once the exponents are counted from the lowest one
// with a nonzero sum and divided by their greatest common divisor: dense random polynomials of
// this degree with 32-bit coefficients take about a minute on 4 cores (62 s measured at 50000,
// 38 s at 40000; 1.7 s at 10^4 on 8; bench/roots_bench.cpp times them). A cyclotomic polynomial
// is solved up to degree 2^22, its roots being known.
inline constexpr std::int64_t kRootsSpanLimit = 50000;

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

}  // namespace analysis
