#include "poly/shift/taylor_shift.h"

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <utility>

#include "poly/buffer_pool.h"
#include "poly/parallel_tasks.h"
#include "poly/zmod32/zmod32.h"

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

// The work of the steps, by measurement on one thread: a binomial scaled in; a coefficient of a
// plain block shifted; a coefficient through a level of products; a coefficient of a block of
// 2^20 through its correlation.
constexpr std::uint64_t kBinomialCost = 2;
constexpr std::uint64_t kPlainCoefCost = 16;
constexpr std::uint64_t kLevelCoefCost = 32;
constexpr std::uint64_t kBlockCoefCost = 128;
constexpr std::uint32_t kBinomialsPerLevelUnit =
    static_cast<std::uint32_t>(kLevelCoefCost / kBinomialStepCost);

}  // namespace

void BinomialRow(std::uint32_t n, std::uint32_t* row,
                 const std::function<void(std::uint32_t steps)>& made) {
  // C(n, k) = C(n, k-1) * (n-k+1) / k. Modulo 2^32 only odd numbers can be divided by, so the
  // power of two in C(n, k) is kept apart from its odd part, the odd parts of the numerators'
  // product over those of the denominators'. Those quotients take one inverse in all: the
  // numerators' products go forward into the row, then the inverse of the last denominators'
  // product comes back down, each step multiplying in the denominator it leaves.
  row[0] = 1;
  row[n] = 1;
  const std::uint32_t half = n / 2;
  std::uint32_t numerators = 1;
  std::uint32_t denominators = 1;
  int twos = 0;
  for (std::uint32_t k = 1; k <= half; ++k) {
    const std::uint32_t num = n - k + 1;
    const int num_twos = std::countr_zero(num);
    const int den_twos = std::countr_zero(k);
    numerators *= num >> num_twos;
    denominators *= k >> den_twos;
    twos += num_twos - den_twos;
    row[k] = numerators;
    if (k % kBinomialStretch == 0 && made) made(kBinomialStretch);
  }
  // Going down, row[n - k] lies past the numerators still to be read (or is row[k] itself).
  std::uint32_t inverse = InverseOdd(denominators);
  for (std::uint32_t k = half; k >= 1; --k) {
    const std::uint32_t value = twos >= 32 ? 0u : (row[k] * inverse) << twos;
    row[k] = value;
    row[n - k] = value;
    const std::uint32_t num = n - k + 1;
    inverse *= k >> std::countr_zero(k);
    twos -= std::countr_zero(num) - std::countr_zero(k);
    if (k % kBinomialStretch == 0 && made) made(kBinomialStretch);
  }
}

std::vector<std::uint32_t> ShiftPlain(const std::vector<std::uint32_t>& a, Progress* progress) {
  // a(x+1) = sum over e of a[e] * (x+1)^e: row e of Pascal's triangle, scaled by a[e], added in.
  // Rows are carried from one non-zero a[e] to the next by Pascal's rule, or computed afresh
  // across a wide gap.
  const std::size_t size = a.size();
  if (size == 0) return {};
  // The work of a non-zero a[e] grows with e: a row of e+1 binomials, reached or made afresh.
  ProgressMeter meter(progress);
  if (progress != nullptr) {
    std::uint64_t units = 0;
    for (std::uint32_t e = 0; e < size; ++e)
      if (a[e] != 0) units += std::uint64_t{e} + 1;
    meter.Stage(1.0, units, kBinomialCost);
  }
  // Only the sums start at zero, cleared in stretches, as a long list's buffers take a while to
  // fill; the rows are written before they are read, up to their length. The sums come first,
  // below the rows in the heap, so that the rows' release leaves them be.
  std::vector<std::uint32_t> sums;
  sums.reserve(size);
  for (std::size_t from = 0; from < size; from += kBinomialStretch) {
    const std::size_t count = std::min<std::size_t>(kBinomialStretch, size - from);
    sums.resize(from + count);
    meter.Heed(count);
  }
  std::vector<std::uint32_t, zmod32::UninitializedAllocator<std::uint32_t>> row(size), next(size);
  row[0] = 1;
  std::uint32_t row_n = 0;
  for (std::uint32_t e = 0; e < size; ++e) {
    const std::uint32_t scale = a[e];
    if (scale == 0) continue;
    // A row made afresh or reached by Pascal's rule is work beside the stage's steps; a long
    // row's share is told as it goes.
    if (e - row_n > kFreshRowGap) {
      BinomialRow(e, row.data(), [&](std::uint32_t steps) {
        meter.Heed(std::uint64_t{steps} * kBinomialStepCost);
      });
      row_n = e;
    }
    for (; row_n < e; ++row_n) {
      std::uint32_t* from = row.data();
      std::uint32_t* to = next.data();
      to[0] = 1;
      for (std::uint32_t k = 1; k <= row_n; ++k) to[k] = from[k] + from[k - 1];
      to[row_n + 1] = 1;
      std::swap(row, next);
      meter.Heed(std::uint64_t{row_n} + 1);
    }
    std::uint32_t* out = sums.data();
    const std::uint32_t* binomials = row.data();
    for (std::uint32_t from = 0; from <= e; from += kBinomialStretch) {
      const std::uint32_t to = std::min(e, from + (kBinomialStretch - 1));
      for (std::uint32_t k = from; k <= to; ++k) out[k] += scale * binomials[k];
      meter.Advance(std::uint64_t{to} - from + 1);
      if (to == e) break;
    }
  }
  meter.Finish();
  return sums;
}

namespace {

using Residues = std::vector<std::uint32_t, zmod32::UninitializedAllocator<std::uint32_t>>;

// One step of a job, counted into the level's meter as its share rises: one transform of a long
// block takes long enough on one thread that a stop must be heard within it. A stop asked for
// elsewhere answers the step's next report, which ends the step.
class StepProgress final : public Progress {
 public:
  // Transforms from this size on take a few milliseconds on one thread, and are told from within.
  static constexpr std::size_t kToldWithin = std::size_t{1} << 18;

  StepProgress(ParallelMeter& meter, std::uint64_t units) noexcept : meter_(meter), units_(units) {}
  bool Continue(double done) override {
    const auto reached =
        std::min(units_, static_cast<std::uint64_t>(done * static_cast<double>(units_)));
    try {
      meter_.Advance(reached > told_ ? reached - told_ : 0);
    } catch (const Cancelled&) {
      return false;
    }
    told_ = std::max(told_, reached);
    return true;
  }
  // The progress to hand to a step on transforms of `size` values: none for short ones, which end
  // soon enough and whose reports would cost more than their work; they count at Finish.
  Progress* For(std::size_t size) noexcept { return size >= kToldWithin ? this : nullptr; }
  // Counts what the step's reports left, once it has ended.
  void Finish() {
    meter_.Advance(units_ - told_);
    told_ = units_;
  }

 private:
  ParallelMeter& meter_;
  std::uint64_t units_;
  std::uint64_t told_ = 0;
};

// One product of a level: in times the level's factor, added into out.
struct Job {
  std::span<std::uint32_t> in;
  std::span<std::uint32_t> out;
  std::size_t units;  // what it counts into the level's meter
};

// Every job's product by factor, in transforms `size` long (at least every in's length plus the
// factor's, less one), a prime at a time: each job's product is kept modulo the primes done so
// far, but factor's transform modulo one prime only. Where factor lies at the front of `spare`
// (size values, else empty), factor's last transform is made there, over it. clear_in: the
// products replace the jobs' inputs, which are zeroed after their last transform. Each job counts
// its units as its steps go, and the factor's transforms count a share of theirs, so that a
// cancel is heard within every transform, however long.
void AddProductsByPrimes(const zmod32::Convolver& convolver, std::span<const std::uint32_t> factor,
                         std::span<std::uint32_t> spare, std::size_t size,
                         std::span<const Job> jobs, bool clear_in, ParallelMeter& counting) {
  constexpr std::size_t kPrimes = zmod32::Convolver::kPrimes;
  // The factor's transform is as long as a job's: it counts a share of the jobs' forward steps.
  std::uint64_t factor_units = 0;
  for (const Job& job : jobs) factor_units += job.units / 8 - job.units / 16;
  Residues power(size);
  std::vector<std::array<Residues, kPrimes>> products(jobs.size());
  for (std::size_t prime = 0; prime < kPrimes; ++prime) {
    const bool last = prime + 1 == kPrimes;
    if (last && !spare.empty()) Residues().swap(power);
    const std::span<std::uint32_t> transform = last && !spare.empty() ? spare : std::span(power);
    RunTasks(jobs.size() + 1, counting, [&](std::size_t k) {
      if (k == jobs.size()) {
        StepProgress step(counting, factor_units);
        convolver.ForwardPrime(prime, factor, transform, step.For(size));
        step.Finish();
        return;
      }
      Residues& product = products[k][prime];
      product.resize(size);
      StepProgress step(counting, jobs[k].units / 16);
      convolver.ForwardPrime(prime, jobs[k].in, product, step.For(size));
      if (last && clear_in) std::fill(jobs[k].in.begin(), jobs[k].in.end(), 0u);
      step.Finish();
    });
    RunTasks(jobs.size(), counting, [&](std::size_t k) {
      Residues& product = products[k][prime];
      StepProgress step(counting, jobs[k].units / 4 - jobs[k].units / 8);
      ProgressPart pointwise(step.For(size), 0, 0.1);
      ProgressPart inverse(step.For(size), 0.1, 1);
      convolver.MultiplyByPrime(prime, product, transform, pointwise.Get());
      convolver.InversePrime(prime, product, inverse.Get());
      step.Finish();
    });
  }
  Residues().swap(power);
  RunTasks(jobs.size(), counting, [&](std::size_t k) {
    auto& residues = products[k];
    StepProgress step(counting, jobs[k].units - 3 * (jobs[k].units / 4));
    convolver.AddFromResidues({residues[0], residues[1], residues[2]}, jobs[k].out, step.For(size));
    residues = {};
    step.Finish();
  });
}

std::size_t PowerOfTwoAtLeast(std::size_t n) {
  std::size_t size = 16;
  while (size < n) size *= 2;
  return size;
}

// Counts a level's row of binomials into its meter as it is made, in the level's units: a
// binomial step costs an eighth of a coefficient through the level (see kLevelCoefCost).
std::function<void(std::uint32_t)> BinomialsCounted(ParallelMeter& counting) {
  return [&counting](std::uint32_t steps) { counting.Advance(steps / kBinomialsPerLevelUnit); };
}

// The last pair (lo, hi) of a level, in block: lo m long, then hi, at most two thirds as long.
// Its product with (x+1)^m has block.size() coefficients, well short of 2m, so it is made in
// parts of c binomials C(m, k), each part's product m long at most, in transforms half as long
// (or less), two or three of them. hi is moved out, so the parts' products may be added over
// its place in any order: from the last, so that the first, the longest, makes its last
// transform of the binomials over the row itself (where the row is as long: m of 16 or more).
void ShortPairInParts(const zmod32::Convolver& convolver, std::span<std::uint32_t> block,
                      std::size_t m, ParallelMeter& counting) {
  const std::size_t h = block.size() - m;
  Residues row(m + 1);
  BinomialRow(static_cast<std::uint32_t>(m), row.data(), BinomialsCounted(counting));
  const std::span<const std::uint32_t> binomials(row);
  Residues hi(block.begin() + static_cast<std::ptrdiff_t>(m), block.end());
  std::fill(block.begin() + static_cast<std::ptrdiff_t>(m), block.end(), 0u);
  const std::size_t c = m - h + 1;
  for (std::size_t part = (m + c) / c; part-- > 0;) {
    const std::size_t from = part * c;
    const std::size_t length = std::min(c, m + 1 - from);
    const std::size_t size = PowerOfTwoAtLeast(h + length - 1);
    // The parts count the block's length in all: the first the h - 1 that its product passes
    // its binomials by.
    const Job job[] = {
        {hi, block.subspan(from, h + length - 1), part == 0 ? length + h - 1 : length}};
    AddProductsByPrimes(
        convolver, binomials.subspan(from, length),
        part == 0 && size <= row.size() ? std::span(row).first(size) : std::span<std::uint32_t>(),
        size, job, false, counting);
  }
}

// One level of few pairs (lo, hi) of blocks m long, each becoming lo + (x+1)^m hi, a prime at a
// time: the blocks are long, and their transforms the bulk of the memory. At the top level that
// is four transforms' worth instead of six, the last transform of (x+1)^m made in the buffer of
// the binomials themselves; a last pair of a short hi goes in parts of its own.
void LevelByPrimes(const zmod32::Convolver& convolver, std::span<std::uint32_t> work, std::size_t m,
                   std::size_t pairs, ParallelMeter& counting) {
  const std::size_t n = work.size();
  const std::size_t last = (pairs - 1) * 2 * m;
  const bool short_last = 3 * (n - last - m) <= 2 * m;
  // The product has at most 2m coefficients, and none past n: the shift keeps the degree.
  std::vector<Job> jobs;
  for (std::size_t pair = 0; pair < (short_last ? pairs - 1 : pairs); ++pair) {
    const std::size_t start = pair * 2 * m;
    const std::size_t length = std::min(2 * m, n - start);
    jobs.push_back({work.subspan(start + m, length - m), work.subspan(start, length), length});
  }
  if (!jobs.empty()) {
    Residues row(2 * m);
    BinomialRow(static_cast<std::uint32_t>(m), row.data(), BinomialsCounted(counting));
    AddProductsByPrimes(convolver, std::span(row).first(m + 1), row, 2 * m, jobs, true, counting);
  }
  if (short_last) ShortPairInParts(convolver, work.subspan(last), m, counting);
}

}  // namespace

void ShiftDivideAndConquerInPlace(std::span<std::uint32_t> work, std::size_t base,
                                  Progress* progress, BaseBlocks blocks) {
  const std::size_t n = work.size();
  std::size_t size = base;
  std::size_t levels = 0;  // one per doubling above the blocks
  while (size < n) {
    size *= 2;
    ++levels;
  }
  // Every level costs about the same, a pass over the n coefficients, and so do the plain
  // blocks; their correlations, the levels they stand for, about half as much (by measurement,
  // BM_ShiftConvolutionOverSplit). The blocks of a level are apart from one another, so they are
  // the level's tasks on the threads; every level ends before the next begins. Blocks past n are
  // all zeros and stay so: nothing is kept for them.
  const double blocks_work =
      blocks == BaseBlocks::kPlain ? 1.0 : 0.5 * (std::countr_zero(base) - 5);
  const double all_work = blocks_work + static_cast<double>(levels);
  ProgressMeter meter(progress);
  double done = 0;
  auto next_level = [&](double work_of_it = 1) {
    done += work_of_it;
    return meter.Part(done / all_work);
  };
  if (blocks == BaseBlocks::kByConvolution) {
    // Each block's correlation runs on the threads itself, but leaves some of them idle between
    // its passes: two blocks go at once, each lane of blocks in turn, for one correlation's
    // buffers more.
    ProgressPart part = next_level(blocks_work);
    constexpr std::size_t kLanes = 2;
    ParallelMeter counting(part.Get(), n, kBlockCoefCost);
    RunTasks(kLanes, counting, [&](std::size_t lane) {
      // A lane's blocks take the same buffers one after another.
      CorrelationBuffers buffers;
      for (std::size_t start = lane * base; start < n; start += kLanes * base) {
        const std::size_t length = std::min(base, n - start);
        StepProgress step(counting, length);
        ShiftByConvolutionInPlace(work.subspan(start, length), &step, &buffers);
        step.Finish();
      }
    });
  } else {
    ProgressPart part = next_level();
    ParallelMeter counting(part.Get(), n, kPlainCoefCost);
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
    meter.Finish();
    return;
  }
  // Level by level, each pair of shifted blocks lo, hi of length m becomes lo + (x+1)^m hi, a
  // block of 2m coefficients. Where a level has many pairs for the threads (four each or more),
  // (x+1)^m is transformed once modulo every prime, and each thread multiplies pair after pair
  // in a transform of its own. Where it has fewer, the blocks are long and their transforms are
  // the bulk of the memory: the level goes a prime at a time.
  const zmod32::Convolver convolver(size);
  const auto threads = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  zmod32::Convolver::Transform power;
  // A pair's transform is lent to it for the whole pair: its steps run on the threads
  // themselves, and a thread waiting in one may take up another pair meanwhile.
  BufferPool<zmod32::Convolver::Transform> transforms;
  std::vector<std::uint32_t> binomials;
  for (std::size_t m = base; m < size; m *= 2) {
    ProgressPart part = next_level();
    // Pairs whose hi block is empty (past n) are done already; n > m at every level.
    const std::size_t pairs = (n - m + 2 * m - 1) / (2 * m);
    const bool few = pairs < 4 * threads;
    // Where the pairs are many, (x+1)^m is transformed first, about half a pair's work.
    const std::uint64_t power_units = few ? 0 : n / (2 * pairs);
    // Where they are few, the level makes its rows of binomials too: two at most, m long.
    const std::uint64_t row_units = few ? 2 * (m / kBinomialsPerLevelUnit) : 0;
    ParallelMeter counting(part.Get(), n + power_units + row_units, kLevelCoefCost);
    if (few) {
      // The pairs only get fewer from here on: the many pairs' buffers are done with.
      transforms.Clear();
      power = {};
      std::vector<std::uint32_t>().swap(binomials);
      LevelByPrimes(convolver, work, m, pairs, counting);
      continue;
    }
    binomials.resize(m + 1);
    BinomialRow(static_cast<std::uint32_t>(m), binomials.data());
    {
      StepProgress step(counting, power_units);
      convolver.Forward(binomials, 2 * m, power, step.For(2 * m));
      step.Finish();
    }
    RunTasks(pairs, counting, [&](std::size_t pair) {
      const auto lease = transforms.Take();
      zmod32::Convolver::Transform& block = *lease;
      const std::size_t start = pair * 2 * m;
      const std::span<std::uint32_t> hi = work.subspan(start + m, std::min(m, n - start - m));
      const std::span<std::uint32_t> out = work.subspan(start, std::min(2 * m, n - start));
      // The shares of the pair's work: the forward and the inverse steps three transforms
      // each, the pointwise product a pass over the values.
      StepProgress step(counting, out.size());
      ProgressPart forward(step.For(2 * m), 0, 0.45);
      ProgressPart pointwise(step.For(2 * m), 0.45, 0.5);
      ProgressPart inverse(step.For(2 * m), 0.5, 1);
      convolver.Forward(hi, 2 * m, block, forward.Get());
      std::fill(hi.begin(), hi.end(), 0u);
      convolver.MultiplyBy(block, power, pointwise.Get());
      convolver.InverseAdd(block, out, inverse.Get());
      step.Finish();
    });
  }
  meter.Finish();
}

std::vector<std::uint32_t> ShiftDivideAndConquer(const std::vector<std::uint32_t>& a,
                                                 std::size_t base, Progress* progress) {
  std::vector<std::uint32_t> work = a;
  ShiftDivideAndConquerInPlace(work, base, progress);
  return work;
}

namespace {

bool ShiftsPlainly(std::span<const std::uint32_t> a) {
  // ShiftPlain costs about the degree per non-zero coefficient; the divide and conquer about the
  // degree times the square of its logarithm, whatever the coefficients.
  const std::size_t nonzero = static_cast<std::size_t>(
      std::count_if(a.begin(), a.end(), [](std::uint32_t c) { return c != 0; }));
  return a.size() <= kShiftPlainLimit || nonzero <= kShiftSparseLimit;
}

// The one correlation takes transforms of the power of two at or above 2n - 1: up to half the
// time of the divide and conquer where they are filled, and no more than it where they are half
// empty (n just above a power of two), on one thread or more (bench/algebra_bench.cpp,
// BM_ShiftConvolutionOverSplit). Shorter vectors gain nothing by it.
bool ShiftsByConvolution(std::size_t n) {
  constexpr std::size_t kMin = std::size_t{1} << 15;
  return n >= kMin && n <= kShiftByConvolutionMax;
}

}  // namespace

void ShiftInPlace(std::span<std::uint32_t> a, Progress* progress) {
  if (ShiftsPlainly(a)) {
    const std::vector<std::uint32_t> shifted =
        ShiftPlain(std::vector<std::uint32_t>(a.begin(), a.end()), progress);
    std::copy(shifted.begin(), shifted.end(), a.begin());
  } else if (ShiftsByConvolution(a.size()))
    ShiftByConvolutionInPlace(a, progress);
  else if (a.size() > kShiftByConvolutionMax)
    // The levels from 2^20 up, over blocks that each make one correlation: those stand for the
    // levels below, in about half their time.
    ShiftDivideAndConquerInPlace(a, kShiftByConvolutionMax, progress, BaseBlocks::kByConvolution);
  else
    ShiftDivideAndConquerInPlace(a, kShiftBase, progress);
}

std::vector<std::uint32_t> Shift(const std::vector<std::uint32_t>& a, Progress* progress) {
  std::vector<std::uint32_t> work = a;
  ShiftInPlace(work, progress);
  return work;
}

}  // namespace poly::shift_detail
