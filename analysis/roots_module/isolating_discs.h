// Isolating discs for every root of a square-free polynomial with exact coefficients, found in
// machine arithmetic: Aberth's iteration in doubles, a Newton step in double-double, and discs
// proven by the Gerschgorin-type inclusion of Braess and Hadeler with every rounding bounded.
// Either every disc is proven to hold exactly one root, or there is no answer at all.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "poly/progress.h"

namespace analysis {

// A coefficient or a coordinate as the exact sum hi + lo of two doubles.
struct DoubleDouble {
  double hi = 0;
  double lo = 0;
};

// A disc centred at (re, im) of radius rad that holds exactly one root, no other disc of the
// same answer meeting it.
struct RootDisc {
  DoubleDouble re;
  DoubleDouble im;
  double rad = 0;
};

// Coefficients whose magnitudes this solver takes: below 2^100, so that each is exact as a
// double-double with room for the sums of the evaluation.
inline constexpr int kDiscCoefficientBits = 100;

// The discs of the polynomial sum coefficients[k]·x^k (real, degree at least 1, nonzero constant
// term, square-free), or nothing where the machine arithmetic cannot prove them (roots too close
// together or too ill-conditioned), for a slower solver to take over. mirrored: the roots come in
// pairs z, -z, so an approximation near the imaginary axis is put on it. Runs on the threads of
// the current parallel arena and gives the same discs on any number of them. A stop asked through
// progress (shares from..to) is heard within a step of one root and throws poly::Cancelled.
std::optional<std::vector<RootDisc>> IsolatingDiscs(const std::vector<DoubleDouble>& coefficients,
                                                    bool mirrored, poly::Progress* progress,
                                                    double from, double to);

}  // namespace analysis
