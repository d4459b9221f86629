// Coefficient arithmetic of the forward difference, modulo 2^32: the binomial coefficients and
// the shift f(x) -> f(x+1) of a dense coefficient vector (index = exponent).
#pragma once

#include <cstdint>
#include <vector>

namespace poly::shift_detail {

// C(n, k) modulo 2^32 for k = 0..n, written to row[0..n] (row holds n+1 values).
void BinomialRow(std::uint32_t n, std::uint32_t* row);

// a(x+1) for a(x) = sum a[k] x^k, modulo 2^32. Quadratic in the degree, in tight loops.
std::vector<std::uint32_t> ShiftPlain(const std::vector<std::uint32_t>& a);

}  // namespace poly::shift_detail
