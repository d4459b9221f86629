#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "poly/parallel_tasks.h"
#include "poly/shift/taylor_shift.h"
#include "poly/zmod32/field.h"
#include "poly/zmod32/garner.h"
#include "poly/zmod32/zmod32.h"

// f(x+1) = sum_k x^k sum_i a_i C(i, k), and C(i, k) = i! / (k! (i-k)!): one correlation of the
// coefficients scaled by i! with the series of 1/m!, where the divide and conquer makes a level
// of products per doubling. Modulo 2^32 only odd numbers can be divided by, so each factorial is
// split into its odd part and its power of two, 2^(m - s(m)) with s(m) the bits set in m
// (Legendre). Then
//   C(i, k) = odd(i!) / (odd(k!) odd((i-k)!)) * 2^(s(k) + s(i-k) - s(i)),
// and with every power made whole by a common 2^S, S at least every s(i),
//   2^(S - s(k)) odd(k!) b_k = sum_i A_i B_(i-k),  A_i = a_i odd(i!) 2^(S - s(i)),
//                                                  B_m = 2^s(m) / odd(m!),
// exact modulo 2^64. The bits of b_k that modulo 2^32 asks for are bits S - s(k) up of the
// correlation, so it is needed modulo 2^L, L = 32 + S, and any values of A and B congruent to
// those modulo 2^L serve. Taken between -2^(L-1) and 2^(L-1), they keep the correlation's exact
// values within n 2^(2L-2) <= 2^122, inside the four primes' product: it is made from its
// residues modulo each, a prime at a time in two buffers with its digits beside them. Twelve
// transforms in all, each about twice the vector long, where the levels of the divide and
// conquer make about fifty shorter ones' worth.

namespace poly::shift_detail {
namespace {

using zmod32::kFields;
using zmod32::kGarner;
// Transforms, and digits kept a coefficient each; both written before they are read.
using Buffer = CorrelationBuffers::Buffer;
using Digits = Buffer;

// The factorials' odd parts are made a block at a time on the threads, each block from the
// product of the blocks before it.
constexpr std::size_t kBlock = std::size_t{1} << 14;

// The work of a coefficient through one of the passes below, and of a value added, by
// measurement on one thread.
constexpr std::uint64_t kFillCoefCost = 3;
constexpr std::uint64_t kGarnerCoefCost = 4;

std::uint64_t InverseOdd64(std::uint64_t x) {
  std::uint64_t y = x;  // right to three bits; each step doubles them
  for (int i = 0; i < 5; ++i) y *= 2u - x * y;
  return y;
}

std::uint64_t OddPart(std::size_t k) { return k >> std::countr_zero(k); }

std::size_t BlockCount(std::size_t n) { return (n + kBlock - 1) / kBlock; }

// odd(k!) modulo 2^64 for k < n and its inverse, walked a block at a time from the products kept
// at the blocks' ends.
class OddFactorials {
 public:
  OddFactorials(std::size_t n, ParallelMeter& counting) : n_(n), before_(BlockCount(n) + 1, 1) {
    const std::size_t blocks = BlockCount(n);
    RunTasks(blocks, counting, [&](std::size_t b) {
      std::uint64_t product = 1;
      for (std::size_t k = std::max<std::size_t>(1, b * kBlock); k < End(b); ++k)
        product *= OddPart(k);
      before_[b + 1] = product;
      counting.Advance();
    });
    for (std::size_t b = 1; b <= blocks; ++b) before_[b] *= before_[b - 1];
  }

  std::size_t End(std::size_t block) const { return std::min(n_, (block + 1) * kBlock); }
  // visit(k, odd(k!), s(k)) for the block's k, ascending. Counting one up clears the trailing
  // ones and sets the bit above them, so the bits set follow from the trailing zeros.
  template <class Visit>
  void Up(std::size_t block, const Visit& visit) const {
    std::uint64_t odd = before_[block];
    const std::size_t begin = block * kBlock;
    int bits = std::popcount(begin);
    for (std::size_t k = begin; k < End(block); ++k) {
      if (k != begin) bits += 1 - std::countr_zero(k);
      if (k != 0) odd *= OddPart(k);
      visit(k, odd, bits);
    }
  }
  // visit(k, 1 / odd(k!), s(k)) for the block's k, descending.
  template <class Visit>
  void Down(std::size_t block, const Visit& visit) const {
    std::uint64_t inverse = InverseOdd64(before_[block + 1]);
    const std::size_t begin = block * kBlock;
    int bits = std::popcount(End(block) - 1);
    for (std::size_t k = End(block); k-- > begin;) {
      visit(k, inverse, bits);
      if (k != 0) {
        inverse *= OddPart(k);
        bits += std::countr_zero(k) - 1;
      }
    }
  }

 private:
  std::size_t n_;
  // before_[b]: the odd part of the product of every k below block b's start (1 for none), and
  // before_[blocks] that of every k below n.
  std::vector<std::uint64_t> before_;
};

// Shares the whole's progress out over the steps in the order they run, by their work.
class Steps {
 public:
  Steps(Progress* progress, double total) : meter_(progress), total_(total) {}
  ProgressPart Next(double work) {
    done_ += work;
    return meter_.Part(std::min(1.0, done_ / total_));
  }
  void Finish() { meter_.Finish(); }

 private:
  ProgressMeter meter_;
  double total_;
  double done_ = 0;
};

// A pass over the blocks of k < n, on the threads, counted into its step.
template <class Body>
void OverBlocks(std::size_t n, ProgressPart part, std::uint64_t cost, const Body& body) {
  ParallelMeter counting(part.Get(), BlockCount(n), kBlock * cost);
  RunTasks(BlockCount(n), counting, [&](std::size_t block) {
    body(block);
    counting.Advance();
  });
}

// The correlation from its residues modulo the four primes, by its digits in their mixed radix:
// x = r0 + k1 p0 + k2 p0 p1 + k3 p0 p1 p2, each digit from the residue and the digits before it.
constexpr std::uint64_t kP0 = zmod32::kPrimes[0].p;
constexpr std::uint64_t kP1 = zmod32::kPrimes[1].p;
constexpr std::uint64_t kP2 = zmod32::kPrimes[2].p;
constexpr std::uint64_t kP3 = zmod32::kPrimes[3].p;
// Both modulo 2^64.
constexpr std::uint64_t kFirstThree = kP0 * kP1 * kP2;
constexpr std::uint64_t kAllFour = kFirstThree * kP3;

// An exact value c with |c| <= 2^122 (n 2^(2L-2) for the longest vector) is its own residue
// below the four primes' product where it is not negative, and the product plus c where it is;
// the two ranges' top digits k3 lie either side of kTopHalf, so k3 alone tells the sign:
// 2^122 < (kTopHalf + 1) p0 p1 p2 <= p0 p1 p2 p3 - 2^122. Doubles hold the products to within
// 2^-50 of themselves, far inside their distance from 2^122 (a fifth of it).
constexpr std::uint32_t kTopHalf = kP3 / 2;
static_assert(kShiftByConvolutionMax <= std::size_t{1} << 20);
constexpr double kBound = 0x1p122;
constexpr double kFirstThreeWhole = static_cast<double>(kP0 * kP1) * static_cast<double>(kP2);
static_assert(kBound * 1.2 < kFirstThreeWhole * (kTopHalf + 1));
static_assert(kBound * 1.2 < kFirstThreeWhole * static_cast<double>(kP3 - kTopHalf - 1));

// Each digit past the first is (r - t) / m modulo its prime, with t the value of the digits
// before and m the product of their primes; written as u/m - k1 (p0/m) - k2 (p0 p1/m) with
// u = r - r0, it is one Montgomery reduction of a sum of products by constants.
struct Radix {
  std::uint32_t inv_p0p1_mod_p2;    // mont, 1/(p0 p1)
  std::uint32_t minus_p0_mod_p2;    // mont, -p0/(p0 p1)
  std::uint32_t inv_p0p1p2_mod_p3;  // mont, 1/(p0 p1 p2)
  std::uint32_t minus_p0_mod_p3;    // mont, -p0/(p0 p1 p2)
  std::uint32_t minus_p0p1_mod_p3;  // mont, -p0 p1/(p0 p1 p2)
};
constexpr Radix MakeRadix() {
  const zmod32::Field& f2 = kFields[2];
  const zmod32::Field& f3 = kFields[3];
  auto mont = [](const zmod32::Field& f, std::uint64_t value) {
    return f.ToMont(static_cast<std::uint32_t>(value % f.p));
  };
  Radix radix{};
  radix.inv_p0p1_mod_p2 = f2.Inverse(mont(f2, kP0 * kP1 % kP2));
  radix.minus_p0_mod_p2 = f2.Mul(f2.Sub(0, mont(f2, kP0)), radix.inv_p0p1_mod_p2);
  radix.inv_p0p1p2_mod_p3 = f3.Inverse(mont(f3, kP0 * kP1 % kP3 * kP2));
  radix.minus_p0_mod_p3 = f3.Mul(f3.Sub(0, mont(f3, kP0)), radix.inv_p0p1p2_mod_p3);
  radix.minus_p0p1_mod_p3 = f3.Mul(f3.Sub(0, mont(f3, kP0 * kP1)), radix.inv_p0p1p2_mod_p3);
  return radix;
}
constexpr Radix kRadix = MakeRadix();
// The sums' largest values are below p R, so the reductions leave residues.
static_assert((kP2 - 1) * kRadix.inv_p0p1_mod_p2 + (kP1 - 1) * kRadix.minus_p0_mod_p2 < kP2 << 32);
static_assert((kP3 - 1) * kRadix.inv_p0p1p2_mod_p3 + (kP1 - 1) * kRadix.minus_p0_mod_p3 +
                  (kP2 - 1) * kRadix.minus_p0p1_mod_p3 <
              kP3 << 32);

// a modulo p, for a below 2p: every prime is more than half of every other.
std::uint32_t Below(std::uint32_t a, std::uint32_t p) { return a >= p ? a - p : a; }

std::uint32_t SecondDigit(std::uint32_t r0, std::uint32_t r1) {
  const zmod32::Field& f1 = kFields[1];
  return f1.Mul(f1.Sub(r1, Below(r0, f1.p)), kGarner.inv_p0_mod_p1);
}

std::uint32_t ThirdDigit(std::uint32_t r0, std::uint32_t k1, std::uint32_t r2) {
  const zmod32::Field& f2 = kFields[2];
  const std::uint32_t u = f2.Sub(r2, r0);  // r0 < p0 < p2
  return f2.Redc(std::uint64_t{u} * kRadix.inv_p0p1_mod_p2 +
                 std::uint64_t{k1} * kRadix.minus_p0_mod_p2);
}

// The correlation modulo 2^64, from the digits below the top one and the residue r3.
std::uint64_t Correlation(std::uint32_t r0, std::uint32_t k1, std::uint32_t k2, std::uint32_t r3) {
  const zmod32::Field& f3 = kFields[3];
  const std::uint32_t u = f3.Sub(r3, Below(r0, f3.p));
  const std::uint32_t k3 = f3.Redc(std::uint64_t{u} * kRadix.inv_p0p1p2_mod_p3 +
                                   std::uint64_t{k1} * kRadix.minus_p0_mod_p3 +
                                   std::uint64_t{k2} * kRadix.minus_p0p1_mod_p3);
  const std::uint64_t x = r0 + k1 * kP0 + k2 * (kP0 * kP1) + k3 * kFirstThree;
  return k3 > kTopHalf ? x - kAllFour : x;
}

}  // namespace

void ShiftByConvolutionInPlace(std::span<std::uint32_t> a, Progress* progress,
                               CorrelationBuffers* kept) {
  const std::size_t n = a.size();
  if (n < 2) return;  // a constant is its own shift
  if (n > kShiftByConvolutionMax) throw std::length_error("shift length");
  const auto S = static_cast<int>(std::bit_width(n - 1));
  const int L = 32 + S;
  const std::size_t size = std::max<std::size_t>(16, std::bit_ceil(2 * n - 1));
  constexpr std::size_t kPrimes = zmod32::Convolver::kTransformPrimes;

  // The steps' work, in the transforms' units.
  const double transform = static_cast<double>(size) / 2 * std::countr_zero(size);
  const double pointwise = static_cast<double>(size);
  const double fill = static_cast<double>(n * kFillCoefCost);
  const double zeros = static_cast<double>(size - n);
  const double garner = static_cast<double>(n * kGarnerCoefCost);
  Steps steps(progress, fill + static_cast<double>(kPrimes) *
                                   (2 * fill + 2 * zeros + 3 * transform + pointwise + garner));

  std::unique_ptr<OddFactorials> factorials;
  {
    ProgressPart part = steps.Next(fill);
    ParallelMeter counting(part.Get(), BlockCount(n), kBlock * kFillCoefCost);
    factorials = std::make_unique<OddFactorials>(n, counting);
  }
  // An L-bit value (its bits from L up ignored) as the residue of its signed twin, between
  // -2^(L-1) and 2^(L-1): lifted by a multiple of p above 2^(L-1), it is positive and below 2^53.
  auto residue = [L](std::uint64_t value, const zmod32::Field& f) {
    const std::int64_t twin = static_cast<std::int64_t>(value << (64 - L)) >> (64 - L);
    return f.Residue(static_cast<std::uint64_t>(twin) + (std::uint64_t{f.p} << 21));
  };
  // A and B modulo the prime, placed in transform buffers as the convolver takes a factor (its
  // value j at size - j, value 0 at 0, zeros between), so that each is written once: A_i as value
  // i, B turned around (B_m as value n-1-m), so that the correlation's term k is the product's
  // term n-1+k. Places are taken modulo size, where value 0's is.
  const std::size_t zeros_end = size - n + 1;
  auto fill_both = [&](std::size_t prime, std::uint32_t* out_a, std::uint32_t* out_b) {
    const zmod32::Field& f = kFields[prime];
    OverBlocks(n, steps.Next(2 * fill), 2 * kFillCoefCost, [&](std::size_t block) {
      factorials->Up(block, [&](std::size_t i, std::uint64_t odd, int bits) {
        out_a[(size - i) & (size - 1)] = residue((std::uint64_t{a[i]} * odd) << (S - bits), f);
      });
      factorials->Down(block, [&](std::size_t m, std::uint64_t inverse, int bits) {
        out_b[(zeros_end + m) & (size - 1)] = residue(inverse << bits, f);
      });
    });
    OverBlocks(zeros_end - 1, steps.Next(2 * zeros), 2, [&](std::size_t block) {
      const std::size_t begin = 1 + block * kBlock;
      const std::size_t end = std::min(zeros_end, begin + kBlock);
      std::fill(out_a + begin, out_a + end, 0u);
      std::fill(out_b + begin, out_b + end, 0u);
    });
  };
  const zmod32::Convolver convolver(size, kPrimes);
  auto forward = [&](std::size_t prime, Buffer& buffer) {
    ProgressPart part = steps.Next(transform);
    convolver.ForwardPlacedPrime(prime, buffer, part.Get());
  };

  CorrelationBuffers own;
  CorrelationBuffers& buffers = kept != nullptr ? *kept : own;
  for (Buffer* buffer : {&buffers.x, &buffers.y}) buffer->resize(size);
  for (Digits* digits : {&buffers.r0, &buffers.k1, &buffers.k2}) digits->resize(n);
  Buffer& x = buffers.x;
  Buffer& y = buffers.y;
  Digits& r0 = buffers.r0;
  Digits& k1 = buffers.k1;
  Digits& k2 = buffers.k2;
  for (std::size_t prime = 0; prime < kPrimes; ++prime) {
    fill_both(prime, y.data(), x.data());
    forward(prime, x);  // B
    forward(prime, y);  // A
    {
      ProgressPart part = steps.Next(pointwise);
      convolver.MultiplyByPrime(prime, y, x, part.Get());
    }
    {
      ProgressPart part = steps.Next(transform);
      convolver.InversePrime(prime, y, part.Get());
    }
    // The residues of the product's terms n-1 .. 2n-2 into the digits, the last into b.
    const std::uint32_t* r = y.data() + (n - 1);
    OverBlocks(n, steps.Next(garner), kGarnerCoefCost, [&](std::size_t block) {
      const std::size_t begin = block * kBlock;
      const std::size_t end = factorials->End(block);
      switch (prime) {
        case 0:
          std::copy(r + begin, r + end, r0.data() + begin);
          return;
        case 1:
          for (std::size_t k = begin; k < end; ++k) k1[k] = SecondDigit(r0[k], r[k]);
          return;
        case 2:
          for (std::size_t k = begin; k < end; ++k) k2[k] = ThirdDigit(r0[k], k1[k], r[k]);
          return;
        default:
          // b_k from the correlation's bits S - s(k) up.
          factorials->Down(block, [&](std::size_t k, std::uint64_t inverse, int bits) {
            const std::uint64_t correlation = Correlation(r0[k], k1[k], k2[k], r[k]);
            a[k] = static_cast<std::uint32_t>(correlation >> (S - bits)) *
                   static_cast<std::uint32_t>(inverse);
          });
      }
    });
  }
  steps.Finish();
}

}  // namespace poly::shift_detail
