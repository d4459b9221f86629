// The forward difference P(x+1) - P(x) and the binomial coefficients it needs.
#pragma once

#include <cstdint>

#include "poly/progress.h"
#include "poly/term_list.h"

namespace poly {

// Replaces R (null or a list) with P(x+1) - P(x), like terms merged in order of first occurrence.
// All or nothing. Throws NotPolynomialError when P has a term with a non-zero coefficient and a
// negative exponent, else TooManyTermsError when P's largest exponent is MaxTerms or more (both
// before any work), and Cancelled when progress asks it to stop.
void DiffPoly(TPoly P, TPoly& R, Progress* progress = nullptr);

// "P(x+1)-P(x) не является многочленом: в P есть отрицательные степени".
class NotPolynomialError : public rt::Error {
 public:
  NotPolynomialError();
};

// 1*2*...*N with 32-bit wrap-around; 1 when N <= 0.
std::int32_t Factorial(std::int32_t N);

// C(N, K) reduced modulo 2^32, exact for every 0 <= K <= N.
std::int32_t Binomial(std::int32_t K, std::int32_t N);

}  // namespace poly
