#include "poly/taylor_shift.h"

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <span>
#include <utility>

#include "poly/parallel_tasks.h"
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
  std::size_t levels = 1;  // the plain blocks, then one per doubling
  while (size < n) {
    size *= 2;
    ++levels;
  }
  // Every level costs about the same, a pass over the n coefficients. The blocks of a level are
  // apart from one another, so they are the level's tasks on the threads; every level ends
  // before the next begins.
  ProgressMeter meter(progress);
  std::size_t level = 1;
  auto next_level = [&] { return meter.Part(static_cast<double>(level++) / levels); };
  std::vector<std::uint32_t> work(size, 0);
  std::copy(a.begin(), a.end(), work.begin());
  {
    ProgressPart part = next_level();
    ParallelMeter counting(part.Get(), n);
    // Plain blocks are short: a few dozen per task.
    constexpr std::size_t kBlocksPerTask = 32;
    const std::size_t blocks = (n + base - 1) / base;
    RunTasks((blocks + kBlocksPerTask - 1) / kBlocksPerTask, counting, [&](std::size_t task) {
      const std::size_t from = task * kBlocksPerTask * base;
      const std::size_t to = std::min(n, from + kBlocksPerTask * base);
      for (std::size_t start = from; start < to; start += base)
        ShiftBlockPlain(work.data() + start, std::min(base, n - start));
      counting.Advance(to - from);
    });
  }
  if (size == base) {
    work.resize(n);
    meter.Finish();
    return work;
  }
  // Level by level, each pair of shifted blocks lo, hi of length m becomes lo + (x+1)^m hi, a
  // block of 2m coefficients; (x+1)^m is transformed once per level. Where a level has few pairs
  // for the threads (under four each), the transform of (x+1)^m runs beside those of the blocks
  // instead of before them, and each pair's product is a task of its own after all are in.
  const zmod32::Convolver convolver(size);
  const auto threads = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  zmod32::Convolver::Transform power;
  tbb::enumerable_thread_specific<zmod32::Convolver::Transform> transforms;
  std::vector<zmod32::Convolver::Transform> few;
  std::vector<std::uint32_t> binomials;
  for (std::size_t m = base; m < size; m *= 2) {
    ProgressPart part = next_level();
    ParallelMeter counting(part.Get(), n);
    binomials.resize(m + 1);
    BinomialRow(static_cast<std::uint32_t>(m), binomials.data());
    // Pairs whose hi block is empty (past n) are done already; n > m at every level.
    const std::size_t pairs = (n - m + 2 * m - 1) / (2 * m);
    auto hi_of = [&](std::size_t pair) {
      const std::size_t start = pair * 2 * m;
      return std::span<std::uint32_t>(work.data() + start + m, std::min(m, n - start - m));
    };
    auto forward_hi = [&](std::size_t pair, zmod32::Convolver::Transform& block) {
      const std::span<std::uint32_t> hi = hi_of(pair);
      convolver.Forward(hi, 2 * m, block);
      std::fill(hi.begin(), hi.end(), 0u);
    };
    // The product has at most 2m coefficients, and none past n: the shift keeps the degree.
    auto multiply_in = [&](std::size_t pair, zmod32::Convolver::Transform& block) {
      const std::size_t start = pair * 2 * m;
      convolver.MultiplyBy(block, power);
      convolver.InverseAdd(
          block, std::span<std::uint32_t>(work.data() + start, std::min(2 * m, n - start)));
      counting.Advance(std::min(2 * m, n - start));
    };
    if (pairs < 4 * threads) {
      // The pairs only get fewer from here on: the threads' own transforms are done with.
      transforms.clear();
      few.resize(pairs);
      RunTasks(pairs + 1, counting, [&](std::size_t k) {
        if (k == pairs)
          convolver.Forward(binomials, 2 * m, power);
        else
          forward_hi(k, few[k]);
      });
      RunTasks(pairs, counting, [&](std::size_t pair) {
        multiply_in(pair, few[pair]);
        few[pair] = {};
      });
    } else {
      convolver.Forward(binomials, 2 * m, power);
      RunTasks(pairs, counting, [&](std::size_t pair) {
        zmod32::Convolver::Transform& block = transforms.local();
        forward_hi(pair, block);
        multiply_in(pair, block);
      });
    }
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
