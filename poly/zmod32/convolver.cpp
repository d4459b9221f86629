#include <algorithm>
#include <stdexcept>

#include "poly/zmod32/kernels.h"
#include "poly/zmod32/roots.h"
#include "poly/zmod32/transform.h"
#include "poly/zmod32/zmod32.h"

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
  const Kernels& kernels = ActiveKernels();
  out.size = size;
  out.residues.resize(kPrimeCount * size);
  for (std::size_t i = 0; i < kPrimeCount; ++i) {
    std::uint32_t* r = out.residues.data() + i * size;
    kernels.reduce(a.data(), a.size(), r, kFields[i]);
    std::fill(r + a.size(), r + size, 0u);
    ForwardTransform(r, size, kFields[i], roots_->forward[i].data(), kernels);
  }
}

void Convolver::MultiplyBy(Transform& x, const Transform& y) const {
  const Kernels& kernels = x.size >= 8 ? ActiveKernels() : PortableKernels();
  for (std::size_t i = 0; i < kPrimeCount; ++i) {
    const Field& f = kFields[i];
    // Mul leaves a factor 1/R and the inverse a factor size; one more Mul by R^2/size undoes both.
    const std::uint32_t scale =
        f.Mul(f.Inverse(f.ToMont(static_cast<std::uint32_t>(x.size))), f.r2);
    kernels.scaled_product(x.residues.data() + i * x.size, y.residues.data() + i * x.size, x.size,
                           scale, f);
  }
}

void Convolver::SquareIt(Transform& x) const { MultiplyBy(x, x); }

void Convolver::InverseAdd(Transform& x, std::span<std::uint32_t> out) const {
  const Kernels& kernels = ActiveKernels();
  for (std::size_t i = 0; i < kPrimeCount; ++i)
    InverseTransform(x.residues.data() + i * x.size, x.size, kFields[i], roots_->inverse[i].data(),
                     kernels);
  const std::uint32_t* r = x.residues.data();
  const std::size_t n = std::min(out.size(), x.size);
  kernels.garner_add(r, r + x.size, r + 2 * x.size, n, out.data());
}

}  // namespace poly::zmod32
