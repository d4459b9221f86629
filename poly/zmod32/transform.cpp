#include "poly/zmod32/transform.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <bit>

namespace poly::zmod32 {
namespace {

// Regions of at most this many values do all their levels at once, while they sit in the first
// level cache (48 KiB here, with room for the roots); larger ones first make passes of up to
// three levels each over the whole region, down to regions of kMinRegion values or more.
constexpr std::size_t kRegion = std::size_t{1} << 13;
constexpr std::size_t kMinRegion = std::size_t{1} << 12;
// The columns of a pass over a long region are shared out in runs of this many.
constexpr std::size_t kColumnRun = std::size_t{1} << 11;
// The most levels of one pass (see Kernels::forward_levels).
constexpr unsigned kMaxGroup = 3;

unsigned Log2(std::size_t n) { return static_cast<unsigned>(std::countr_zero(n)); }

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
  return LowRoots{at(8), at(4), at(2), at(1), scale(2), scale(1)};
}

// The levels of a region are done as passes of up to kMaxGroup levels each: a pass reads and
// writes each value once, where a level at a time would do so at every level. A region that fits
// the cache splits its levels above the low kernels' into groups of three from the lowest, the
// rest at the top; a larger one makes the pass that leaves regions of kMinRegion values or more,
// the largest such pass (at most kMaxGroup levels), then its parts in turn, each while it sits in
// the cache. A transform of 2^21 values so makes one pass over the whole vector, one over each
// region of 2^18 values (a megabyte, the second-level cache), one over each of 2^15, and then does
// the last twelve levels of each region of 2^12 values at once.
unsigned TopGroup(std::size_t n) {
  const unsigned above = Log2(n) - Log2(kMinRegion);
  return above < kMaxGroup ? above : kMaxGroup;
}

// One transform's walk over its regions. Every level above the two lowest reads only the kept
// stretch of the table (see roots.h); a region at value base numbers its blocks at the level of
// len l from base / (2l).
class Walk {
 public:
  Walk(std::uint32_t* a, const Field& f, const PrimeRoots& table, const Kernels& kernels,
       ConcurrentMeter* meter)
      : a_(a), f_(f), table_(table), k_(kernels), meter_(meter) {}

  void Forward(std::size_t base, std::size_t n, bool parallel) const {
    if (Stopped(meter_)) return;
    if (n <= kRegion) {
      std::uint32_t* const v = a_ + base;
      if (n < 16) {
        for (std::size_t len = n / 2; len >= 1; len /= 2)
          k_.forward_levels(v, len, 1, n / (2 * len), base / (2 * len), 0, len, f_, table_.low);
      } else {
        // Groups of three above the low kernels' levels, what is left over at the top.
        unsigned levels = Log2(n) - k_.low_levels;
        for (std::size_t len = n / 2; levels > 0;) {
          const unsigned group = levels % kMaxGroup == 0 ? kMaxGroup : levels % kMaxGroup;
          k_.forward_levels(v, len, group, n / (2 * len), base / (2 * len), 0, len >> (group - 1),
                            f_, table_.low);
          len >>= group;
          levels -= group;
        }
        k_.forward_low(v, n, f_, LowRootsAt(table_, base));
      }
      Count(meter_, TransformUnits(n));
      return;
    }
    const unsigned group = TopGroup(n);
    Pass(base, n, group, parallel, k_.forward_levels);
    const std::size_t part = n >> group;
    ForEach(std::size_t{1} << group, parallel, [&](std::size_t i) {
      Forward(base + i * part, part, parallel && part >= kParallelMinSize);
    });
  }

  void Inverse(std::size_t base, std::size_t n, bool parallel) const {
    if (Stopped(meter_)) return;
    if (n <= kRegion) {
      std::uint32_t* const v = a_ + base;
      if (n < 16) {
        for (std::size_t len = 1; 2 * len <= n; len *= 2)
          k_.inverse_levels(v, len, 1, n / (2 * len), base / (2 * len), 0, len, f_, table_.low);
      } else {
        k_.inverse_low(v, n, f_, LowRootsAt(table_, base));
        // The mirror of the forward walk: groups of three from the low kernels' levels up, the
        // rest at the top.
        unsigned levels = Log2(n) - k_.low_levels;
        for (std::size_t low = std::size_t{1} << k_.low_levels; levels > 0;) {
          const unsigned group = levels >= kMaxGroup ? kMaxGroup : levels;
          const std::size_t len = low << (group - 1);
          k_.inverse_levels(v, len, group, n / (2 * len), base / (2 * len), 0, low, f_, table_.low);
          low <<= group;
          levels -= group;
        }
      }
      Count(meter_, TransformUnits(n));
      return;
    }
    const unsigned group = TopGroup(n);
    const std::size_t part = n >> group;
    ForEach(std::size_t{1} << group, parallel, [&](std::size_t i) {
      Inverse(base + i * part, part, parallel && part >= kParallelMinSize);
    });
    Pass(base, n, group, parallel, k_.inverse_levels);
  }

 private:
  using LevelsKernel = decltype(Kernels::forward_levels);

  // The group of levels whose highest has len n / 2 over the region of n values at base: one
  // block, its columns shared out in runs.
  void Pass(std::size_t base, std::size_t n, unsigned group, bool parallel,
            LevelsKernel kernel) const {
    const std::size_t columns = n >> group;
    const std::size_t runs = (columns + kColumnRun - 1) / kColumnRun;
    const std::uint64_t units_per_column = (std::uint64_t{1} << (group - 1)) * group;
    ForEach(runs, parallel, [&](std::size_t r) {
      if (Stopped(meter_)) return;
      const std::size_t begin = r * kColumnRun;
      const std::size_t end = std::min(columns, begin + kColumnRun);
      kernel(a_ + base, n / 2, group, 1, base / n, begin, end, f_, table_.low);
      Count(meter_, units_per_column * (end - begin));
    });
  }

  std::uint32_t* a_;
  const Field& f_;
  const PrimeRoots& table_;
  const Kernels& k_;
  ConcurrentMeter* meter_;
};

}  // namespace

std::uint64_t TransformUnits(std::size_t size) {
  return size < 2 ? 0 : std::uint64_t{size} / 2 * static_cast<unsigned>(std::countr_zero(size));
}

void ForwardTransform(std::uint32_t* a, std::size_t size, const Field& f, const PrimeRoots& table,
                      const Kernels& kernels, ConcurrentMeter* meter) {
  if (size < 2) return;
  const Kernels& k = size >= kernels.min_size ? kernels : PortableKernels();
  Walk(a, f, table, k, meter).Forward(0, size, size >= kParallelMinSize);
}

void InverseTransform(std::uint32_t* a, std::size_t size, const Field& f, const PrimeRoots& table,
                      const Kernels& kernels, ConcurrentMeter* meter) {
  if (size < 2) return;
  const Kernels& k = size >= kernels.min_size ? kernels : PortableKernels();
  Walk(a, f, table, k, meter).Inverse(0, size, size >= kParallelMinSize);
}

}  // namespace poly::zmod32
