#include "poly/zmod32/transform.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <bit>

namespace poly::zmod32 {
namespace {

// The top levels are shared out in runs of this many butterflies of one block.
constexpr std::size_t kSpan = kCacheBlock / 2;

// Runs body(i) for i in [0, count): on this thread alone for short work, else over the arena.
template <typename Body>
void ForEach(std::size_t count, bool parallel, const Body& body) {
  if (!parallel || count < 2) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
  });
}

// One level above the cache blocks: size/2 butterflies in blocks of len, shared out in runs.
template <typename Span>
void TopLevel(std::uint32_t* a, std::size_t size, std::size_t len, const std::uint32_t* roots,
              ConcurrentMeter* meter, const Span& span) {
  const std::size_t runs = len / kSpan;  // per block; len > kSpan here
  ForEach(size / (2 * len) * runs, size >= kParallelMinSize, [&](std::size_t i) {
    if (Stopped(meter)) return;
    const std::size_t block = i / runs;
    std::uint32_t* x = a + block * 2 * len + (i % runs) * kSpan;
    span(x, x + len, roots[block]);
    Count(meter, kSpan);
  });
}

// The roots of the low kernels for the part of a transform that starts at value base: the
// blocks of the level of len l are numbered from base / (2l) in the whole vector. A part never
// straddles two stretches of `stored` roots, as both are powers of two and the part's blocks at
// one level are at most `stored`.
LowRoots LowRootsAt(const PrimeRoots& roots, std::size_t base) {
  auto at = [&](std::size_t l) { return roots.low + base / (2 * l) % roots.stored; };
  auto scale = [&](std::size_t l) {
    const std::size_t q = base / (2 * l) / roots.stored;
    return q == 0 ? 0u : roots.high[q];
  };
  return LowRoots{at(4), at(2), at(1), scale(2), scale(1)};
}

}  // namespace

std::uint64_t TransformUnits(std::size_t size) {
  return size < 2 ? 0 : std::uint64_t{size} / 2 * static_cast<unsigned>(std::countr_zero(size));
}

// The levels of one transform: the top levels across the whole vector, then each cache block
// through all its lower levels. Within a block that starts at value `base`, the sub-blocks of the
// level of len l are numbered from base / (2l) in the whole vector.
void ForwardTransform(std::uint32_t* a, std::size_t size, const Field& f, const PrimeRoots& table,
                      const Kernels& kernels, ConcurrentMeter* meter) {
  if (size < 2) return;
  const Kernels& k = size >= kernels.min_size ? kernels : PortableKernels();
  // Every level above the two lowest reads only the kept stretch of the table.
  const std::uint32_t* const roots = table.low;
  std::size_t len = size / 2;
  for (; 2 * len > kCacheBlock; len /= 2) {
    TopLevel(a, size, len, roots, meter, [&](std::uint32_t* x, std::uint32_t* y, std::uint32_t w) {
      k.forward_span(x, y, kSpan, w, f);
    });
  }
  const std::size_t block = 2 * len;
  const std::uint64_t units = TransformUnits(block);
  ForEach(size / block, size >= kParallelMinSize, [&](std::size_t i) {
    if (Stopped(meter)) return;
    const std::size_t base = i * block;
    if (block < 16) {
      for (std::size_t l = len; l >= 1; l /= 2)
        k.forward_level(a + base, block, l, f, roots + base / (2 * l));
    } else {
      for (std::size_t l = len; l >= 8; l /= 2)
        k.forward_level(a + base, block, l, f, roots + base / (2 * l));
      k.forward_low(a + base, block, f, LowRootsAt(table, base));
    }
    Count(meter, units);
  });
}

void InverseTransform(std::uint32_t* a, std::size_t size, const Field& f, const PrimeRoots& table,
                      const Kernels& kernels, ConcurrentMeter* meter) {
  if (size < 2) return;
  const Kernels& k = size >= kernels.min_size ? kernels : PortableKernels();
  // Every level above the two lowest reads only the kept stretch of the table.
  const std::uint32_t* const roots = table.low;
  const std::size_t block = std::min(size, kCacheBlock);
  const std::uint64_t units = TransformUnits(block);
  ForEach(size / block, size >= kParallelMinSize, [&](std::size_t i) {
    if (Stopped(meter)) return;
    const std::size_t base = i * block;
    if (block < 16) {
      for (std::size_t l = 1; 2 * l <= block; l *= 2)
        k.inverse_level(a + base, block, l, f, roots + base / (2 * l));
    } else {
      k.inverse_low(a + base, block, f, LowRootsAt(table, base));
      for (std::size_t l = 8; 2 * l <= block; l *= 2)
        k.inverse_level(a + base, block, l, f, roots + base / (2 * l));
    }
    Count(meter, units);
  });
  for (std::size_t len = block; len < size; len *= 2) {
    TopLevel(a, size, len, roots, meter, [&](std::uint32_t* x, std::uint32_t* y, std::uint32_t w) {
      k.inverse_span(x, y, kSpan, w, f);
    });
  }
}

}  // namespace poly::zmod32
