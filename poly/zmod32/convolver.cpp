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

}  // namespace poly::zmod32
