#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <stdexcept>

#include "poly/zmod32/convolution.h"
#include "poly/zmod32/transform.h"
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

// A product of a long factor by a short one: the long one cut in blocks, each multiplied by the
// short one through transforms of `size` values whose product of `block + short - 1` values
// overlaps the next block's by short - 1; the short one's transforms are made once.
struct Blocks {
  std::size_t size;
  std::size_t block;
};

// Butterflies of a transform a prime, the work that grows fastest.
double TransformWork(std::size_t size) { return static_cast<double>(size) * std::bit_width(size); }

// Blocks where they take less work than one transform of the whole product: three transforms a
// prime over the product's size, against the short factor's one and two for each block. The
// block at least doubles the short factor, so that blocks overlap only their neighbours.
std::optional<Blocks> BlocksFor(std::size_t longer, std::size_t shorter) {
  const std::size_t whole = ProductSize(longer + shorter - 1);
  double best = 3 * TransformWork(whole);
  std::optional<Blocks> chosen;
  for (std::size_t size = ProductSize(4 * shorter); size < whole; size *= 2) {
    const std::size_t block = size - shorter + 1;
    const std::size_t count = (longer + block - 1) / block;
    const double work = TransformWork(size) * static_cast<double>(1 + 2 * count);
    if (work < best) {
      best = work;
      chosen = Blocks{size, block};
    }
  }
  return chosen;
}

// Products run in pieces of the result of this many values, shared out over the threads.
constexpr std::size_t kPieceValues = std::size_t{1} << 14;

// out[k] += sum of a[k - j] * b[j], out zero and a.size() + b.size() - 1 long, b the shorter:
// the schoolbook product by pieces of the result, each piece on one thread. A unit is about
// four multiply-adds.
void PlainInto(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
               std::span<std::uint32_t> out, ConcurrentMeter* meter) {
  const std::size_t pieces = (out.size() + kPieceValues - 1) / kPieceValues;
  auto piece = [&](std::size_t p) {
    if (Stopped(meter)) return;
    const std::size_t begin = p * kPieceValues;
    const std::size_t end = std::min(out.size(), begin + kPieceValues);
    for (std::size_t j = 0; j < b.size(); ++j) {
      const std::uint32_t bj = b[j];
      const std::size_t from = std::max(begin, j);
      const std::size_t to = std::min(end, j + a.size());
      for (std::size_t k = from; k < to; ++k) out[k] += a[k - j] * bj;
    }
    Count(meter, (end - begin) * b.size() / 4);
  };
  if (out.size() < kParallelMinSize) {
    for (std::size_t p = 0; p < pieces; ++p) piece(p);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces), [&](const auto& range) {
    for (std::size_t p = range.begin(); p != range.end(); ++p) piece(p);
  });
}

std::uint64_t PlainUnits(std::size_t n, std::size_t shorter) {
  const std::uint64_t pieces = (n + kPieceValues - 1) / kPieceValues;
  return pieces * (kPieceValues * shorter / 4);
}

// The units a block counts: its forward transforms, the pointwise product and the inverse, and
// Garner's way back over its values.
std::uint64_t BlockUnits(const Blocks& blocks, std::size_t shorter) {
  return ForwardUnits(blocks.size) + PointwiseUnits(blocks.size) +
         InverseUnits(blocks.size, blocks.block + shorter - 1);
}

// out += longer * shorter by blocks, out zero and longer.size() + shorter.size() - 1 long. The
// blocks run on the threads in two rounds, the even ones and then the odd ones, so that no two
// at once add into the values where neighbours overlap.
void BlocksInto(std::span<const std::uint32_t> longer, std::span<const std::uint32_t> shorter,
                const Blocks& blocks, std::span<std::uint32_t> out, ConcurrentMeter* meter) {
  const std::size_t size = blocks.size;
  const std::shared_ptr<const RootTables> roots = RootsFor(size);
  const Kernels& kernels = ActiveKernels();
  using Residues = std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>>;
  Residues short_residues(kPrimeCount * size);
  for (std::size_t i = 0; i < kPrimeCount; ++i)
    ForwardPrime(*roots, i, shorter, std::span(short_residues).subspan(i * size, size), kernels,
                 meter);
  const std::size_t count = (longer.size() + blocks.block - 1) / blocks.block;
  auto block = [&](std::size_t k) {
    if (Stopped(meter)) return;
    const std::size_t begin = k * blocks.block;
    const std::span<const std::uint32_t> part =
        longer.subspan(begin, std::min(blocks.block, longer.size() - begin));
    Residues residues(kPrimeCount * size);
    std::array<std::span<std::uint32_t>, kPrimeCount> r;
    for (std::size_t i = 0; i < kPrimeCount; ++i) {
      r[i] = std::span(residues).subspan(i * size, size);
      ForwardPrime(*roots, i, part, r[i], kernels, meter);
      PointwisePrime(i, r[i], short_residues.data() + i * size, kernels, meter);
      InversePrime(*roots, i, r[i], kernels, meter);
    }
    if (Stopped(meter)) return;
    GarnerAdd(r[0].data(), r[1].data(), r[2].data(),
              out.subspan(begin, part.size() + shorter.size() - 1), kernels, meter);
  };
  for (std::size_t round = 0; round < 2; ++round) {
    const std::size_t in_round = (count + 1 - round) / 2;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, in_round), [&](const auto& range) {
      for (std::size_t b = range.begin(); b != range.end(); ++b) block(2 * b + round);
    });
  }
}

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

std::size_t ProductBufferSize(std::size_t a_terms, std::size_t b_terms) {
  // An empty factor leaves a product of no coefficients; the buffer still holds a.
  if (a_terms == 0 || b_terms == 0) return a_terms;
  const std::size_t n = a_terms + b_terms - 1;
  const std::size_t shorter = std::min(a_terms, b_terms);
  if (shorter < kPlainLimit || BlocksFor(std::max(a_terms, b_terms), shorter)) return n;
  return ProductSize(n);
}

void MultiplyInPlace(std::span<std::uint32_t> buffer, std::size_t a_terms,
                     std::span<const std::uint32_t> b, Progress* progress) {
  if (a_terms == 0 || b.empty()) return;
  const std::size_t n = a_terms + b.size() - 1;
  if (buffer.size() != ProductBufferSize(a_terms, b.size()) || buffer.size() > kMaxProductSize)
    throw std::length_error("product size");
  const std::size_t shorter = std::min(a_terms, b.size());
  const std::size_t longer = std::max(a_terms, b.size());
  const std::optional<Blocks> blocks =
      shorter < kPlainLimit ? std::nullopt : BlocksFor(longer, shorter);
  if (shorter < kPlainLimit || blocks) {
    // The factor leaves the buffer, which the product then fills from zero.
    const Coefs a(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(a_terms));
    const std::span<const std::uint32_t> long_one = a_terms >= b.size() ? std::span(a) : b;
    const std::span<const std::uint32_t> short_one = a_terms >= b.size() ? b : std::span(a);
    const std::uint64_t units =
        blocks ? ForwardUnits(blocks->size) +
                     BlockUnits(*blocks, shorter) * ((longer + blocks->block - 1) / blocks->block)
               : PlainUnits(n, shorter);
    ConcurrentMeter meter(progress, units, 1);
    std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), 0u);
    if (blocks)
      BlocksInto(long_one, short_one, *blocks, buffer.first(n), &meter);
    else
      PlainInto(long_one, short_one, buffer.first(n), &meter);
    meter.ThrowIfStopped();
  } else {
    const std::size_t size = buffer.size();
    const std::shared_ptr<const RootTables> roots = RootsFor(size);
    ConcurrentMeter meter(progress,
                          2 * ForwardUnits(size) + PointwiseUnits(size) + InverseUnits(size, n), 1);
    MultiplyInPlaceAll(*roots, buffer, a_terms, b, ActiveKernels(), &meter);
    meter.ThrowIfStopped();
  }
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
