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
  const Convolver convolver(size);
  Convolver::Transform x, y;
  convolver.Forward(a, size, x);
  convolver.Forward(b, size, y);
  convolver.MultiplyBy(x, y);
  y = {};
  Coefs out(n, 0);
  convolver.InverseAdd(x, out);
  return out;
}

Coefs Square(std::span<const std::uint32_t> a, Progress* progress) {
  if (a.empty()) return {};
  if (a.size() < kPlainLimit) return MultiplyPlain(a, a);
  const std::size_t n = 2 * a.size() - 1;
  const std::size_t size = ProductSize(n);
  // Units by measurement: the table of roots 1, the forward transforms 4, the pointwise square 1,
  // the inverse transforms with the reduction modulo 2^32 4.
  ProgressMeter meter(progress);
  meter.Stage(1.0, 10);
  const Convolver convolver(size);
  meter.Advance(1);
  Convolver::Transform x;
  convolver.Forward(a, size, x);
  meter.Advance(4);
  convolver.SquareIt(x);
  meter.Advance(1);
  Coefs out(n, 0);
  convolver.InverseAdd(x, out);
  meter.Finish();
  return out;
}

}  // namespace poly::zmod32
