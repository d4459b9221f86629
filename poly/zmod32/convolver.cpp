/*
 * Checks sizes, then runs each step of convolution.h under a progress meter of its own, with the
 * root tables obtained at construction and the kernels active at that moment. A whole product goes
 * through Forward for each factor, MultiplyBy and InverseAdd. Made one prime at a time, it takes
 * ForwardPrime or ForwardPlacedPrime, MultiplyByPrime and InversePrime for each prime, then
 * AddFromResidues over the three results.
 */
#include <algorithm>
#include <stdexcept>

#include "poly/zmod32/convolution.h"
#include "poly/zmod32/transform.h"

namespace poly::zmod32 {
namespace {

// Zero needs its own test, as 0 & anything is 0; 8 & 7 = 0 passes, 12 & 11 = 8 fails.
bool IsPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The work of a unit the steps count, a butterfly or a value modulo one prime: about a
// nanosecond on one thread, by measurement.
constexpr std::uint64_t kStepCost = 1;

// Runs step(meter) with a meter of `units` over progress (none without one), and throws Cancelled
// once the step has ended if the progress asked it to stop.
template <typename Step>
void Metered(Progress* progress, std::uint64_t units, const Step& step) {
  // The share told is mark / units, so units must match what the step counts: a step counting half
  // of them would end near 0.5.
  ConcurrentMeter meter(progress, units, kStepCost);
  step(progress != nullptr ? &meter : nullptr);
  meter.ThrowIfStopped();
}

}  // namespace

// A limit below 16 is raised to 16; others aren't rounded, so 24 throws.
Convolver::Convolver(std::size_t max_size, std::size_t primes)
    : max_size_(std::max<std::size_t>(max_size, 16)), primes_(primes) {
  if (!IsPowerOfTwo(max_size_) || max_size_ > kMaxProductSize || primes_ > kTransformPrimes)
    throw std::length_error("transform size");
  roots_ = RootsFor(max_size_, primes_);
}

// The product is cyclic, so size must hold all its coefficients, or the top ones wrap onto the
// lowest: factors of 5 and 4 values make 8, which just fits size 8.
void Convolver::Forward(std::span<const std::uint32_t> a, std::size_t size, Transform& out,
                        Progress* progress) const {
  if (!IsPowerOfTwo(size) || size > max_size_ || a.size() > size)
    throw std::length_error("transform size");
  Metered(progress, ForwardUnits(size), [&](ConcurrentMeter* meter) {
    ForwardAll(*roots_, a, size, out, ActiveKernels(), meter);
  });
}

// This step also divides by the size, undoing the factor the inverse brings, so exactly one
// belongs between forward and inverse.
void Convolver::MultiplyBy(Transform& x, const Transform& y, Progress* progress) const {
  Metered(progress, PointwiseUnits(x.size),
          [&](ConcurrentMeter* meter) { PointwiseAll(x, y, ActiveKernels(), meter); });
}

void Convolver::SquareIt(Transform& x, Progress* progress) const { MultiplyBy(x, x, progress); }

void Convolver::InverseAdd(Transform& x, std::span<std::uint32_t> out, Progress* progress) const {
  Metered(progress, InverseUnits(x.size, std::min(out.size(), x.size)),
          [&](ConcurrentMeter* meter) { InverseAddAll(*roots_, x, out, ActiveKernels(), meter); });
}

static_assert(Convolver::kPrimes == kPrimeCount);
static_assert(Convolver::kTransformPrimes == kTransformPrimeCount);

void Convolver::ForwardPrime(std::size_t prime, std::span<const std::uint32_t> a,
                             std::span<std::uint32_t> out, Progress* progress) const {
  // Index 3, the fourth prime, passes only if the constructor was given 4 primes.
  if (prime >= primes_ || !IsPowerOfTwo(out.size()) || out.size() > max_size_ ||
      a.size() > out.size())
    throw std::length_error("transform size");
  Metered(progress, PrimeForwardUnits(out.size()), [&](ConcurrentMeter* meter) {
    // Qualified, as the member of the same name hides the free function.
    zmod32::ForwardPrime(*roots_, prime, a, out, ActiveKernels(), meter);
  });
}

void Convolver::ForwardPlacedPrime(std::size_t prime, std::span<std::uint32_t> out,
                                   Progress* progress) const {
  if (prime >= primes_ || !IsPowerOfTwo(out.size()) || out.size() > max_size_)
    throw std::length_error("transform size");
  Metered(progress, TransformUnits(out.size()), [&](ConcurrentMeter* meter) {
    zmod32::ForwardPlacedPrime(*roots_, prime, out, ActiveKernels(), meter);
  });
}

void Convolver::MultiplyByPrime(std::size_t prime, std::span<std::uint32_t> x,
                                std::span<const std::uint32_t> y, Progress* progress) const {
  if (prime >= primes_ || y.size() != x.size()) throw std::length_error("transform size");
  Metered(progress, x.size(), [&](ConcurrentMeter* meter) {
    zmod32::PointwisePrime(prime, x, y.data(), ActiveKernels(), meter);
  });
}

void Convolver::InversePrime(std::size_t prime, std::span<std::uint32_t> x,
                             Progress* progress) const {
  if (prime >= primes_ || !IsPowerOfTwo(x.size()) || x.size() > max_size_)
    throw std::length_error("transform size");
  Metered(progress, TransformUnits(x.size()), [&](ConcurrentMeter* meter) {
    zmod32::InversePrime(*roots_, prime, x, ActiveKernels(), meter);
  });
}

void Convolver::AddFromResidues(const std::array<std::span<const std::uint32_t>, kPrimes>& r,
                                std::span<std::uint32_t> out, Progress* progress) const {
  // Only the first out.size() residues of each prime are read; the coefficients are added to what
  // out holds, modulo 2^32.
  for (const auto& residues : r)
    if (residues.size() < out.size()) throw std::length_error("transform size");
  Metered(progress, out.size(), [&](ConcurrentMeter* meter) {
    zmod32::GarnerAdd(r[0].data(), r[1].data(), r[2].data(), out, ActiveKernels(), meter);
  });
}

}  // namespace poly::zmod32
