#include <algorithm>
#include <memory>

#include "poly/zmod32/convolution.h"
#include "poly/zmod32/zmod32.h"

namespace poly::zmod32 {
namespace {

std::size_t ProductSize(std::size_t n) {
  std::size_t size = 1;
  while (size < n) size *= 2;
  return size;
}

// Below this many coefficients in the shorter factor the schoolbook product wins.
constexpr std::size_t kPlainLimit = 48;

}  // namespace

Coefs MultiplyPlain(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  if (a.empty() || b.empty()) return {};
  Coefs out(a.size() + b.size() - 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint32_t ai = a[i];
    std::uint32_t* row = out.data() + i;
    for (std::size_t j = 0; j < b.size(); ++j) row[j] += ai * b[j];
  }
  return out;
}

Coefs Multiply(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  if (a.empty() || b.empty()) return {};
  if (std::min(a.size(), b.size()) < kPlainLimit) return MultiplyPlain(a, b);
  const std::size_t n = a.size() + b.size() - 1;
  const std::size_t size = ProductSize(n);
  const std::shared_ptr<const RootTables> roots = RootsFor(size);
  const Kernels& kernels = ActiveKernels();
  Transform x, y;
  ForwardAll(*roots, a, size, x, kernels, nullptr);
  ForwardAll(*roots, b, size, y, kernels, nullptr);
  PointwiseAll(x, y, kernels, nullptr);
  y = {};
  Coefs out(n, 0);
  InverseAddAll(*roots, x, out, kernels, nullptr);
  return out;
}

Coefs Square(std::span<const std::uint32_t> a, Progress* progress) {
  if (a.empty()) return {};
  if (a.size() < kPlainLimit) return MultiplyPlain(a, a);
  const std::size_t n = 2 * a.size() - 1;
  const std::size_t size = ProductSize(n);
  const std::shared_ptr<const RootTables> roots = RootsFor(size);
  const Kernels& kernels = ActiveKernels();
  ConcurrentMeter meter(progress,
                        ForwardUnits(size) + PointwiseUnits(size) + InverseUnits(size, n));
  Transform x;
  ForwardAll(*roots, a, size, x, kernels, &meter);
  meter.ThrowIfStopped();
  PointwiseAll(x, x, kernels, &meter);
  meter.ThrowIfStopped();
  Coefs out(n, 0);
  InverseAddAll(*roots, x, out, kernels, &meter);
  meter.ThrowIfStopped();
  if (progress != nullptr && !progress->Continue(1.0)) throw Cancelled();
  return out;
}

}  // namespace poly::zmod32
