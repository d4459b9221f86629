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
// correlation, so it is needed modulo 2^(32+S): with A = A0 + 2^32 A1 and B = B0 + 2^32 B1, that
// is A0 B0 whole, from its residues modulo the three primes of the transforms, plus 2^32 times
// A0 B1 + A1 B0 modulo 2^S, from two primes. Nineteen transforms in all, each about twice the
// vector long, where the levels of the divide and conquer make about fifty shorter ones' worth.
// The middle terms go first, a prime at a time in three buffers, so that A0 B0 goes in two with
// its digits beside them.

namespace poly::shift_detail {
namespace {

using zmod32::kFields;
using zmod32::kGarner;
// Transforms, and values kept a coefficient each; both written before they are read.
using Buffer = std::vector<std::uint32_t, zmod32::UninitializedAllocator<std::uint32_t>>;
using Values = Buffer;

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

// A residue's Garner digits modulo the first two primes, kept between the primes' rounds.
struct Digits {
  std::uint32_t r0;
  std::uint32_t k1;
};

Digits SecondDigit(std::uint32_t r0, std::uint32_t r1) {
  const zmod32::Field& f1 = kFields[1];
  return {r0, f1.Mul(f1.Sub(r1, r0 >= f1.p ? r0 - f1.p : r0), kGarner.inv_p0_mod_p1)};
}

// The value below the primes' product with digits d and residue r2 modulo the third, modulo 2^64.
std::uint64_t Value(Digits d, std::uint32_t r2) {
  const zmod32::Field& f2 = kFields[2];
  const std::uint32_t t = f2.Add(d.r0, f2.Mul(d.k1, kGarner.p0_mod_p2));
  const std::uint32_t k2 = f2.Mul(f2.Sub(r2, t), kGarner.inv_p0p1_mod_p2);
  const std::uint64_t p0 = zmod32::kPrimes[0].p;
  const std::uint64_t p1 = zmod32::kPrimes[1].p;
  return d.r0 + std::uint64_t{d.k1} * p0 + std::uint64_t{k2} * (p0 * p1);
}

}  // namespace

void ShiftByConvolutionInPlace(std::span<std::uint32_t> a, Progress* progress) {
  const std::size_t n = a.size();
  if (n < 2) return;  // a constant is its own shift
  if (n > kShiftByConvolutionMax) throw std::length_error("shift length");
  const auto S = static_cast<int>(std::bit_width(n - 1));
  const std::uint32_t below_s = (std::uint32_t{1} << S) - 1;
  const std::size_t size = std::max<std::size_t>(16, std::bit_ceil(2 * n - 1));
  // The middle terms are needed modulo 2^S only, so they are made of the factors' halves modulo
  // 2^S: their exact values stay below 2n 2^(2S) <= 2^61, under the first two primes' product.
  // A0 B0 is needed whole: three primes.
  constexpr std::size_t kPrimes = zmod32::Convolver::kPrimes;
  constexpr std::size_t kMiddlePrimes = 2;
  static_assert(std::uint64_t{zmod32::kPrimes[0].p} * zmod32::kPrimes[1].p > std::uint64_t{1}
                                                                                 << 61);

  // The steps' work, in the transforms' units.
  const double transform = static_cast<double>(size) / 2 * std::countr_zero(size);
  const double forward = transform + static_cast<double>(size);
  const double pointwise = static_cast<double>(size);
  const double fill = static_cast<double>(n * kFillCoefCost);
  const double garner = static_cast<double>(n * kGarnerCoefCost);
  Steps steps(progress, fill +
                            static_cast<double>(kMiddlePrimes) *
                                (4 * forward + transform + 2.5 * pointwise + 3 * fill + garner) +
                            static_cast<double>(kPrimes) *
                                (2 * forward + transform + pointwise + 2 * fill + garner));

  std::unique_ptr<OddFactorials> factorials;
  {
    ProgressPart part = steps.Next(fill);
    ParallelMeter counting(part.Get(), BlockCount(n), kBlock * kFillCoefCost);
    factorials = std::make_unique<OddFactorials>(n, counting);
  }
  // A and B at the front of transform buffers: A_i where it stands, B turned around (B_m at
  // n-1-m), so that the correlation's term k is the product's term n-1+k. half 0 or 1 of each
  // value, cut to `mask`.
  auto fill_a = [&](std::uint32_t* out, int half, std::uint32_t mask) {
    OverBlocks(n, steps.Next(fill), kFillCoefCost, [&](std::size_t block) {
      factorials->Up(block, [&](std::size_t i, std::uint64_t odd, int bits) {
        const std::uint64_t value = (std::uint64_t{a[i]} * odd) << (S - bits);
        out[i] = static_cast<std::uint32_t>(value >> (32 * half)) & mask;
      });
    });
  };
  // B's halves into out0 and out1 (where given).
  auto fill_b = [&](std::uint32_t* out0, std::uint32_t* out1, std::uint32_t mask) {
    OverBlocks(n, steps.Next(fill), kFillCoefCost, [&](std::size_t block) {
      factorials->Down(block, [&](std::size_t m, std::uint64_t inverse, int bits) {
        const std::uint64_t value = inverse << bits;
        out0[n - 1 - m] = static_cast<std::uint32_t>(value) & mask;
        if (out1 != nullptr) out1[n - 1 - m] = static_cast<std::uint32_t>(value >> 32) & mask;
      });
    });
  };
  const zmod32::Convolver convolver(size);
  auto forward_front = [&](std::size_t prime, Buffer& buffer) {
    ProgressPart part = steps.Next(forward);
    convolver.ForwardPrime(prime, std::span(buffer).first(n), buffer, part.Get());
  };
  auto multiply = [&](std::size_t prime, Buffer& into, const Buffer& by) {
    ProgressPart part = steps.Next(pointwise);
    convolver.MultiplyByPrime(prime, into, by, part.Get());
  };
  // The residues of the product's terms n-1 .. 2n-2, once transformed back.
  auto residues = [&](std::size_t prime, Buffer& product) {
    ProgressPart part = steps.Next(transform);
    convolver.InversePrime(prime, product, part.Get());
    return static_cast<const std::uint32_t*>(product.data() + (n - 1));
  };
  // A pass over the coefficients' blocks that takes residues into Garner digits.
  auto over_digits = [&](const auto& body) {
    OverBlocks(n, steps.Next(garner), kGarnerCoefCost, body);
  };

  Buffer x(size), y(size);
  // The middle terms A0 B1 + A1 B0 modulo 2^32: their residues modulo the first prime, then the
  // value below the two primes' product.
  Values middle(n);
  {
    Buffer w(size);
    for (std::size_t prime = 0; prime < kMiddlePrimes; ++prime) {
      fill_b(x.data(), w.data(), below_s);
      forward_front(prime, x);  // B0
      forward_front(prime, w);  // B1
      fill_a(y.data(), 0, below_s);
      forward_front(prime, y);  // A0
      multiply(prime, w, y);    // A0 B1
      fill_a(y.data(), 1, below_s);
      forward_front(prime, y);  // A1
      multiply(prime, x, y);    // A1 B0
      {
        ProgressPart part = steps.Next(pointwise / 2);
        const std::uint32_t p = zmod32::kPrimes[prime].p;
        OverBlocks(size, part, 1, [&](std::size_t block) {
          const std::size_t end = std::min(size, (block + 1) * kBlock);
          for (std::size_t i = block * kBlock; i < end; ++i) {
            const std::uint32_t sum = x[i] + w[i];
            x[i] = sum >= p ? sum - p : sum;
          }
        });
      }
      const std::uint32_t* r = residues(prime, x);
      over_digits([&](std::size_t block) {
        for (std::size_t k = block * kBlock; k < factorials->End(block); ++k) {
          if (prime == 0) {
            middle[k] = r[k];
          } else {
            const Digits digits = SecondDigit(middle[k], r[k]);
            middle[k] = digits.r0 + digits.k1 * zmod32::kPrimes[0].p;
          }
        }
      });
    }
  }
  // A0 B0 a prime at a time into its digits, then the correlation whole, and b_k from its bits
  // S - s(k) up.
  Values low_r0(n), low_k1(n);
  for (std::size_t prime = 0; prime < kPrimes; ++prime) {
    fill_b(x.data(), nullptr, ~std::uint32_t{0});
    forward_front(prime, x);  // B0
    fill_a(y.data(), 0, ~std::uint32_t{0});
    forward_front(prime, y);  // A0
    multiply(prime, y, x);    // A0 B0
    const std::uint32_t* r = residues(prime, y);
    over_digits([&](std::size_t block) {
      if (prime + 1 < kPrimes) {
        for (std::size_t k = block * kBlock; k < factorials->End(block); ++k) {
          if (prime == 0)
            low_r0[k] = r[k];
          else
            low_k1[k] = SecondDigit(low_r0[k], r[k]).k1;
        }
        return;
      }
      factorials->Down(block, [&](std::size_t k, std::uint64_t inverse, int bits) {
        const std::uint64_t correlation =
            Value(Digits{low_r0[k], low_k1[k]}, r[k]) + (std::uint64_t{middle[k]} << 32);
        a[k] = static_cast<std::uint32_t>(correlation >> (S - bits)) *
               static_cast<std::uint32_t>(inverse);
      });
    });
  }
  steps.Finish();
}

}  // namespace poly::shift_detail
