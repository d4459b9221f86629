#include <algorithm>
#include <memory>
#include <stdexcept>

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

std::size_t SquareBufferSize(std::size_t terms) {
  if (terms == 0) return 0;
  return terms < kPlainLimit ? 2 * terms - 1 : ProductSize(2 * terms - 1);
}

void SquareInPlace(std::span<std::uint32_t> buffer, std::size_t terms, Progress* progress) {
  if (terms == 0) return;
  const std::size_t n = 2 * terms - 1;
  if (terms < kPlainLimit) {
    const Coefs square = MultiplyPlain(buffer.first(terms), buffer.first(terms));
    std::copy(square.begin(), square.end(), buffer.begin());
    return;
  }
  const std::size_t size = buffer.size();
  if (size != ProductSize(n) || size > kMaxProductSize) throw std::length_error("square size");
  const std::shared_ptr<const RootTables> roots = RootsFor(size);
  // A unit, a butterfly or a value modulo one prime, is about a nanosecond on one thread.
  ConcurrentMeter meter(progress, ForwardUnits(size) + PointwiseUnits(size) + InverseUnits(size, n),
                        1);
  SquareInPlaceAll(*roots, buffer, n, ActiveKernels(), &meter);
  meter.ThrowIfStopped();
  if (progress != nullptr && !progress->Continue(1.0)) throw Cancelled();
}

Coefs Square(std::span<const std::uint32_t> a, Progress* progress) {
  if (a.empty()) return {};
  Coefs buffer(SquareBufferSize(a.size()), 0);
  std::copy(a.begin(), a.end(), buffer.begin());
  SquareInPlace(buffer, a.size(), progress);
  buffer.resize(2 * a.size() - 1);
  return buffer;
}

}  // namespace poly::zmod32
