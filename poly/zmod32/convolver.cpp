#include <algorithm>
#include <stdexcept>

#include "poly/zmod32/convolution.h"

namespace poly::zmod32 {
namespace {

bool IsPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

Convolver::Convolver(std::size_t max_size) : max_size_(std::max<std::size_t>(max_size, 16)) {
  if (!IsPowerOfTwo(max_size_) || max_size_ > kMaxProductSize)
    throw std::length_error("transform size");
  roots_ = RootsFor(max_size_);
}

void Convolver::Forward(std::span<const std::uint32_t> a, std::size_t size, Transform& out) const {
  if (!IsPowerOfTwo(size) || size > max_size_ || a.size() > size)
    throw std::length_error("transform size");
  ForwardAll(*roots_, a, size, out, ActiveKernels(), nullptr);
}

void Convolver::MultiplyBy(Transform& x, const Transform& y) const {
  PointwiseAll(x, y, ActiveKernels(), nullptr);
}

void Convolver::SquareIt(Transform& x) const { MultiplyBy(x, x); }

void Convolver::InverseAdd(Transform& x, std::span<std::uint32_t> out) const {
  InverseAddAll(*roots_, x, out, ActiveKernels(), nullptr);
}

static_assert(Convolver::kPrimes == kPrimeCount);

void Convolver::ForwardPrime(std::size_t prime, std::span<const std::uint32_t> a,
                             std::span<std::uint32_t> out) const {
  if (prime >= kPrimes || !IsPowerOfTwo(out.size()) || out.size() > max_size_ ||
      a.size() > out.size())
    throw std::length_error("transform size");
  zmod32::ForwardPrime(*roots_, prime, a, out, ActiveKernels(), nullptr);
}

void Convolver::MultiplyByPrime(std::size_t prime, std::span<std::uint32_t> x,
                                std::span<const std::uint32_t> y) const {
  if (prime >= kPrimes || y.size() != x.size()) throw std::length_error("transform size");
  zmod32::PointwisePrime(prime, x, y.data(), ActiveKernels(), nullptr);
}

void Convolver::InversePrime(std::size_t prime, std::span<std::uint32_t> x) const {
  if (prime >= kPrimes || !IsPowerOfTwo(x.size()) || x.size() > max_size_)
    throw std::length_error("transform size");
  zmod32::InversePrime(*roots_, prime, x, ActiveKernels(), nullptr);
}

void Convolver::AddFromResidues(const std::array<std::span<const std::uint32_t>, kPrimes>& r,
                                std::span<std::uint32_t> out) const {
  for (const auto& residues : r)
    if (residues.size() < out.size()) throw std::length_error("transform size");
  zmod32::GarnerAdd(r[0].data(), r[1].data(), r[2].data(), out, ActiveKernels(), nullptr);
}

}  // namespace poly::zmod32
