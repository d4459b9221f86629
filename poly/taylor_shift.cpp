#include "poly/taylor_shift.h"

#include <bit>
#include <utility>

namespace poly::shift_detail {
namespace {

// The inverse of an odd number modulo 2^32 by Newton's iteration: x*x = 1 modulo 8 gives three
// correct bits, and every step doubles them.
std::uint32_t InverseOdd(std::uint32_t x) {
  std::uint32_t y = x;
  for (int i = 0; i < 4; ++i) y *= 2u - x * y;
  return y;
}

// Rows further apart than this are cheaper to compute afresh than to reach by Pascal's rule.
constexpr std::uint32_t kFreshRowGap = 32;

}  // namespace

void BinomialRow(std::uint32_t n, std::uint32_t* row) {
  // C(n, k) = C(n, k-1) * (n-k+1) / k. Modulo 2^32 only odd numbers can be divided by, so the
  // power of two in the running value is kept apart from its odd part.
  row[0] = 1;
  row[n] = 1;
  std::uint32_t odd = 1;
  int twos = 0;
  for (std::uint32_t k = 1; k <= n / 2; ++k) {
    const std::uint32_t num = n - k + 1;
    const int num_twos = std::countr_zero(num);
    const int den_twos = std::countr_zero(k);
    odd *= (num >> num_twos) * InverseOdd(k >> den_twos);
    twos += num_twos - den_twos;
    const std::uint32_t value = twos >= 32 ? 0u : odd << twos;
    row[k] = value;
    row[n - k] = value;
  }
}

std::vector<std::uint32_t> ShiftPlain(const std::vector<std::uint32_t>& a) {
  // a(x+1) = sum over e of a[e] * (x+1)^e: row e of Pascal's triangle, scaled by a[e], added in.
  // Rows are carried from one non-zero a[e] to the next by Pascal's rule, or computed afresh
  // across a wide gap.
  const std::size_t size = a.size();
  std::vector<std::uint32_t> result(size, 0);
  if (size == 0) return result;
  std::vector<std::uint32_t> row(size, 0), next(size, 0);
  row[0] = 1;
  std::uint32_t row_n = 0;
  for (std::uint32_t e = 0; e < size; ++e) {
    const std::uint32_t scale = a[e];
    if (scale == 0) continue;
    if (e - row_n > kFreshRowGap) {
      BinomialRow(e, row.data());
      row_n = e;
    }
    for (; row_n < e; ++row_n) {
      std::uint32_t* from = row.data();
      std::uint32_t* to = next.data();
      to[0] = 1;
      for (std::uint32_t k = 1; k <= row_n; ++k) to[k] = from[k] + from[k - 1];
      to[row_n + 1] = 1;
      std::swap(row, next);
    }
    std::uint32_t* out = result.data();
    const std::uint32_t* binomials = row.data();
    for (std::uint32_t k = 0; k <= e; ++k) out[k] += scale * binomials[k];
  }
  return result;
}

}  // namespace poly::shift_detail
