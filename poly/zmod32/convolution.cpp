#include "poly/zmod32/convolution.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <vector>

#include "poly/zmod32/transform.h"

namespace poly::zmod32 {
namespace {

// Pointwise work and Garner go in runs of this many values.
constexpr std::size_t kRun = std::size_t{1} << 14;

// body(begin, end) over [0, n) in runs, on this thread alone for short work.
template <typename Body>
void ForRuns(std::size_t n, const Body& body) {
  if (n < kParallelMinSize) {
    body(std::size_t{0}, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (n + kRun - 1) / kRun),
                    [&](const auto& range) {
                      for (std::size_t r = range.begin(); r != range.end(); ++r)
                        body(r * kRun, std::min(n, (r + 1) * kRun));
                    });
}

// body(prime) for every prime, at once where the work is long.
template <typename Body>
void ForPrimes(std::size_t size, const Body& body) {
  if (size < kParallelMinSize) {
    for (std::size_t i = 0; i < kPrimeCount; ++i) body(i);
    return;
  }
  tbb::parallel_for(std::size_t{0}, kPrimeCount, body);
}

// The factors go into the transforms turned around, a[j] at -j modulo the size: the inverse
// reads the forward table (see roots.h), which turns the product around once more, so the
// product comes out in natural order with no table of inverse roots kept.
//
// Fills out[begin, end) with the residues of a (len values, len <= size) placed so: out[0] =
// a[0], out[size - j] = a[j] for 0 < j < len, zero elsewhere.
void PlaceTurned(std::span<const std::uint32_t> a, std::size_t size, std::uint32_t* out,
                 std::size_t begin, std::size_t end, const Field& f, const Kernels& kernels,
                 ConcurrentMeter* meter) {
  Count(meter, end - begin);
  const std::size_t len = a.size();
  const std::size_t turned = len == 0 ? size : size - len + 1;  // where the turned values start
  if (begin == 0) {
    out[0] = len == 0 ? 0u : f.Reduce(a[0]);
    begin = 1;
  }
  const std::size_t zeros_end = std::clamp(turned, begin, end);
  std::fill(out + begin, out + zeros_end, 0u);
  if (zeros_end < end) {
    // a[size - end + 1 .. size - zeros_end] reduced in ascending order, then reversed in place.
    const std::size_t count = end - zeros_end;
    kernels.reduce(a.data() + (size - end + 1), count, out + zeros_end, f);
    std::reverse(out + zeros_end, out + end);
  }
}

// The same for a factor of len values at the front of out itself (len >= 1), the rest of out
// anything. Counts out.size() units in all.
void TurnInPlace(std::span<std::uint32_t> out, std::size_t len, const Field& f,
                 const Kernels& kernels, ConcurrentMeter* meter) {
  const std::size_t size = out.size();
  std::uint32_t* const v = out.data();
  v[0] = f.Reduce(v[0]);
  if (2 * len - 1 <= size) {
    // a[j] for 0 < j < len goes to v[size - j], past the factor, and its place becomes zero:
    // two values each.
    ForRuns(len, [&](std::size_t begin, std::size_t end) {
      begin = std::max<std::size_t>(begin, 1);
      if (begin >= end) return;
      std::uint32_t* const to = v + (size - end + 1);
      kernels.reduce(v + begin, end - begin, to, f);
      std::reverse(to, to + (end - begin));
      std::fill(v + begin, v + end, 0u);
      Count(meter, 2 * (end - begin));
    });
    const std::size_t middle = size - 2 * len + 1;
    ForRuns(middle, [&](std::size_t begin, std::size_t end) {
      std::fill(v + len + begin, v + len + end, 0u);
      Count(meter, end - begin);
    });
    Count(meter, 1);
    return;
  }
  // The turned factor overlaps itself: reduced where it stands, then v[1, size) reversed; half a
  // unit a value each time.
  ForRuns(size, [&](std::size_t begin, std::size_t end) {
    const std::size_t filled = std::clamp(len, begin, end);
    kernels.reduce(v + begin, filled - begin, v + begin, f);
    std::fill(v + filled, v + end, 0u);
    Count(meter, (end - begin) / 2);
  });
  ForRuns(size / 2, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i)
      std::swap(v[i], v[size - i]);
    Count(meter, end - begin);
  });
}

}  // namespace

std::uint64_t PrimeForwardUnits(std::size_t size) { return size + TransformUnits(size); }
std::uint64_t ForwardUnits(std::size_t size) { return kPrimeCount * PrimeForwardUnits(size); }
std::uint64_t PointwiseUnits(std::size_t size) { return kPrimeCount * std::uint64_t{size}; }
std::uint64_t InverseUnits(std::size_t size, std::size_t n) {
  return kPrimeCount * TransformUnits(size) + n;
}

void ForwardPrime(const RootTables& roots, std::size_t prime, std::span<const std::uint32_t> a,
                  std::span<std::uint32_t> out, const Kernels& kernels, ConcurrentMeter* meter) {
  const std::size_t size = out.size();
  std::uint32_t* r = out.data();
  const Field& f = kFields[prime];
  if (!a.empty() && a.data() == r) {
    TurnInPlace(out, a.size(), f, kernels, meter);
  } else {
    // Reduced and zero-padded in runs, so the pages are first touched by the threads that
    // transform them.
    ForRuns(size, [&](std::size_t begin, std::size_t end) {
      PlaceTurned(a, size, r, begin, end, f, kernels, meter);
    });
  }
  ForwardTransform(r, size, f, roots.Of(prime), kernels, meter);
}

void ForwardPlacedPrime(const RootTables& roots, std::size_t prime, std::span<std::uint32_t> out,
                        const Kernels& kernels, ConcurrentMeter* meter) {
  ForwardTransform(out.data(), out.size(), kFields[prime], roots.Of(prime), kernels, meter);
}

void ForwardAll(const RootTables& roots, std::span<const std::uint32_t> a, std::size_t size,
                Transform& out, const Kernels& kernels, ConcurrentMeter* meter) {
  out.size = size;
  out.residues.resize(kPrimeCount * size);
  ForPrimes(size, [&](std::size_t i) {
    ForwardPrime(roots, i, a, std::span(out.residues).subspan(i * size, size), kernels, meter);
  });
}

void PointwisePrime(std::size_t prime, std::span<std::uint32_t> x, const std::uint32_t* y,
                    const Kernels& given, ConcurrentMeter* meter) {
  const std::size_t size = x.size();
  const Kernels& kernels = size >= 8 ? given : PortableKernels();
  const Field& f = kFields[prime];
  // Mul leaves a factor 1/R and the inverse a factor size; one more Mul by R^2/size undoes both.
  const std::uint32_t scale = f.Mul(f.Inverse(f.ToMont(static_cast<std::uint32_t>(size))), f.r2);
  std::uint32_t* a = x.data();
  ForRuns(size, [&](std::size_t begin, std::size_t end) {
    if (Stopped(meter)) return;
    kernels.scaled_product(a + begin, y + begin, end - begin, scale, f);
    Count(meter, end - begin);
  });
}

void PointwiseAll(Transform& x, const Transform& y, const Kernels& kernels,
                  ConcurrentMeter* meter) {
  ForPrimes(x.size, [&](std::size_t i) {
    PointwisePrime(i, std::span(x.residues).subspan(i * x.size, x.size),
                   y.residues.data() + i * x.size, kernels, meter);
  });
}

void InversePrime(const RootTables& roots, std::size_t prime, std::span<std::uint32_t> x,
                  const Kernels& kernels, ConcurrentMeter* meter) {
  InverseTransform(x.data(), x.size(), kFields[prime], roots.Of(prime), kernels, meter);
}

void GarnerAdd(const std::uint32_t* r0, const std::uint32_t* r1, const std::uint32_t* r2,
               std::span<std::uint32_t> out, const Kernels& kernels, ConcurrentMeter* meter) {
  ForRuns(out.size(), [&](std::size_t begin, std::size_t end) {
    if (Stopped(meter)) return;
    kernels.garner_add(r0 + begin, r1 + begin, r2 + begin, end - begin, out.data() + begin);
    Count(meter, end - begin);
  });
}

void InverseAddAll(const RootTables& roots, Transform& x, std::span<std::uint32_t> out,
                   const Kernels& kernels, ConcurrentMeter* meter) {
  ForPrimes(x.size, [&](std::size_t i) {
    InversePrime(roots, i, std::span(x.residues).subspan(i * x.size, x.size), kernels, meter);
  });
  if (Stopped(meter)) return;
  const std::uint32_t* r = x.residues.data();
  GarnerAdd(r, r + x.size, r + 2 * x.size, out.first(std::min(out.size(), x.size)), kernels, meter);
}

namespace {

// The product of the factor at the front of a (a_len values) and of b, or the factor's square
// where square is set, made in a: the residues modulo the first prime in a itself, those modulo
// the others in two buffers of a's length, and b's modulo each prime in one more buffer a prime.
void MultiplyInPlace(const RootTables& roots, std::span<std::uint32_t> a, std::size_t a_len,
                     std::span<const std::uint32_t> b, bool square, std::size_t n,
                     const Kernels& given, ConcurrentMeter* meter) {
  const std::size_t size = a.size();
  const Kernels& kernels = size >= 8 ? given : PortableKernels();
  using Residues = std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>>;
  Residues second(size);
  Residues third(size);
  std::array<std::uint32_t*, kPrimeCount> r = {a.data(), second.data(), third.data()};
  const std::span<const std::uint32_t> factor = a.first(a_len);
  // The others first, as the first prime's residues replace the coefficients. In runs, so the
  // new buffers' pages are first touched by the threads that go on to transform them.
  ForRuns(size, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = 1; i < kPrimeCount; ++i)
      PlaceTurned(factor, size, r[i], begin, end, kFields[i], kernels, meter);
  });
  // The first prime's residues turned around in place.
  if (!factor.empty()) TurnInPlace(a, factor.size(), kFields[0], kernels, meter);
  ForPrimes(size, [&](std::size_t i) {
    const Field& f = kFields[i];
    ForwardTransform(r[i], size, f, roots.Of(i), kernels, meter);
    if (Stopped(meter)) return;
    Residues other;
    const std::uint32_t* y = r[i];
    if (!square) {
      other.resize(size);
      ForRuns(size, [&](std::size_t begin, std::size_t end) {
        PlaceTurned(b, size, other.data(), begin, end, f, kernels, meter);
      });
      ForwardTransform(other.data(), size, f, roots.Of(i), kernels, meter);
      if (Stopped(meter)) return;
      y = other.data();
    }
    const std::uint32_t scale = f.Mul(f.Inverse(f.ToMont(static_cast<std::uint32_t>(size))), f.r2);
    ForRuns(size, [&](std::size_t begin, std::size_t end) {
      if (Stopped(meter)) return;
      kernels.scaled_product(r[i] + begin, y + begin, end - begin, scale, f);
      Count(meter, end - begin);
    });
    other = Residues();
    InverseTransform(r[i], size, f, roots.Of(i), kernels, meter);
  });
  if (Stopped(meter)) return;
  ForRuns(std::min(n, size), [&](std::size_t begin, std::size_t end) {
    if (Stopped(meter)) return;
    kernels.garner_store(r[0] + begin, r[1] + begin, r[2] + begin, end - begin, r[0] + begin);
    Count(meter, end - begin);
  });
}

}  // namespace

void SquareInPlaceAll(const RootTables& roots, std::span<std::uint32_t> a, std::size_t n,
                      const Kernels& given, ConcurrentMeter* meter) {
  // The factor, turned around as above, holds the first (n + 1) / 2 values.
  MultiplyInPlace(roots, a, (n + 1) / 2, {}, true, n, given, meter);
}

void MultiplyInPlaceAll(const RootTables& roots, std::span<std::uint32_t> a, std::size_t a_len,
                        std::span<const std::uint32_t> b, const Kernels& given,
                        ConcurrentMeter* meter) {
  MultiplyInPlace(roots, a, a_len, b, false, a_len + b.size() - 1, given, meter);
}

}  // namespace poly::zmod32
