#include "poly/taylor_shift.h"

#include <algorithm>
#include <bit>
#include <span>
#include <utility>

#include "poly/zmod32_mul.h"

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

// Shifts one block in place by Pascal's rule: Horner's scheme for f(x+1), each pass adding every
// coefficient into the one below it.
void ShiftBlockPlain(std::uint32_t* a, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; ++i)
    for (std::size_t j = n - 1; j > i; --j) a[j - 1] += a[j];
}

// Chosen by measurement (bench/algebra_bench.cpp).
constexpr std::size_t kShiftPlainLimit = 512;
constexpr std::size_t kShiftSparseLimit = 100;
constexpr std::size_t kShiftBase = 64;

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

std::vector<std::uint32_t> ShiftPlain(const std::vector<std::uint32_t>& a, Progress* progress) {
  // a(x+1) = sum over e of a[e] * (x+1)^e: row e of Pascal's triangle, scaled by a[e], added in.
  // Rows are carried from one non-zero a[e] to the next by Pascal's rule, or computed afresh
  // across a wide gap.
  const std::size_t size = a.size();
  std::vector<std::uint32_t> result(size, 0);
  if (size == 0) return result;
  std::vector<std::uint32_t> row(size, 0), next(size, 0);
  row[0] = 1;
  std::uint32_t row_n = 0;
  // The work of a non-zero a[e] grows with e: a row of e+1 binomials, reached or made afresh.
  ProgressMeter meter(progress);
  if (progress != nullptr) {
    std::uint64_t units = 0;
    for (std::uint32_t e = 0; e < size; ++e)
      if (a[e] != 0) units += std::uint64_t{e} + 1;
    meter.Stage(1.0, units);
  }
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
    meter.Advance(std::uint64_t{e} + 1);
  }
  meter.Finish();
  return result;
}

std::vector<std::uint32_t> ShiftDivideAndConquer(const std::vector<std::uint32_t>& a,
                                                 std::size_t base, Progress* progress) {
  const std::size_t n = a.size();
  std::size_t size = base;
  std::uint64_t levels = 1;  // the plain blocks, then one per doubling
  while (size < n) {
    size *= 2;
    ++levels;
  }
  // Every level costs about the same, a pass over the n coefficients.
  ProgressMeter meter(progress);
  meter.Stage(1.0, levels * n);
  std::vector<std::uint32_t> work(size, 0);
  std::copy(a.begin(), a.end(), work.begin());
  for (std::size_t start = 0; start < n; start += base) {
    ShiftBlockPlain(work.data() + start, std::min(base, n - start));
    meter.Advance(std::min(base, n - start));
  }
  if (size == base) {
    work.resize(n);
    meter.Finish();
    return work;
  }
  // Level by level, each pair of shifted blocks lo, hi of length m becomes lo + (x+1)^m hi, a
  // block of 2m coefficients; (x+1)^m is transformed once per level.
  const zmod32::Convolver convolver(size);
  zmod32::Convolver::Transform power, block;
  std::vector<std::uint32_t> binomials;
  for (std::size_t m = base; m < size; m *= 2) {
    binomials.resize(m + 1);
    BinomialRow(static_cast<std::uint32_t>(m), binomials.data());
    convolver.Forward(binomials, 2 * m, power);
    for (std::size_t start = 0; start + m < n; start += 2 * m) {
      std::uint32_t* hi = work.data() + start + m;
      const std::size_t hi_len = std::min(m, n - start - m);
      convolver.Forward(std::span<const std::uint32_t>(hi, hi_len), 2 * m, block);
      std::fill(hi, hi + hi_len, 0u);
      convolver.MultiplyBy(block, power);
      // The product has at most 2m coefficients, and none past n: the shift keeps the degree.
      convolver.InverseAdd(
          block, std::span<std::uint32_t>(work.data() + start, std::min(2 * m, n - start)));
      meter.Advance(std::min(2 * m, n - start));
    }
    meter.AdvanceTo(std::uint64_t{n} * (std::countr_zero(2 * m / base) + 1));
  }
  work.resize(n);
  meter.Finish();
  return work;
}

std::vector<std::uint32_t> Shift(const std::vector<std::uint32_t>& a, Progress* progress) {
  // ShiftPlain costs about the degree per non-zero coefficient; the divide and conquer about the
  // degree times the square of its logarithm, whatever the coefficients.
  const std::size_t nonzero = static_cast<std::size_t>(
      std::count_if(a.begin(), a.end(), [](std::uint32_t c) { return c != 0; }));
  if (a.size() <= kShiftPlainLimit || nonzero <= kShiftSparseLimit) return ShiftPlain(a, progress);
  return ShiftDivideAndConquer(a, kShiftBase, progress);
}

}  // namespace poly::shift_detail
