#include "poly/zmod32/roots.h"

#include <algorithm>
#include <mutex>

namespace poly::zmod32 {
namespace {

// Extends one prime's tables from `from` entries (a power of two, 1 or more, already filled) to
// `half`: r[k + m] = r[k] * w_(4m), as bit-reversing k + m adds the lowest bit.
void Extend(std::size_t prime, std::size_t from, std::size_t half, std::uint32_t* r,
            std::uint32_t* ir) {
  const Field& f = kFields[prime];
  const std::uint32_t g = f.ToMont(kPrimes[prime].generator);
  for (std::size_t m = from; m < half; m *= 2) {
    const std::uint32_t w = f.Pow(g, (f.p - 1) / (4 * m));
    const std::uint32_t iw = f.Inverse(w);
    for (std::size_t k = 0; k < m; ++k) {
      r[k + m] = f.Mul(r[k], w);
      ir[k + m] = f.Mul(ir[k], iw);
    }
  }
}

std::shared_ptr<const RootTables> Grow(const RootTables* old, std::size_t half) {
  auto tables = std::make_shared<RootTables>();
  tables->half = half;
  for (std::size_t i = 0; i < kPrimeCount; ++i) {
    auto& r = tables->forward[i];
    auto& ir = tables->inverse[i];
    r.assign(half + 8, 0);
    ir.assign(half + 8, 0);
    std::size_t from = 1;
    if (old != nullptr) {
      std::copy_n(old->forward[i].begin(), old->half, r.begin());
      std::copy_n(old->inverse[i].begin(), old->half, ir.begin());
      from = old->half;
    } else {
      r[0] = ir[0] = kFields[i].ToMont(1);
    }
    Extend(i, from, half, r.data(), ir.data());
  }
  return tables;
}

}  // namespace

std::shared_ptr<const RootTables> RootsFor(std::size_t size) {
  static std::mutex lock;
  static std::shared_ptr<const RootTables> kept;
  const std::size_t half = std::max<std::size_t>(size / 2, 8);
  const std::lock_guard<std::mutex> guard(lock);
  if (kept == nullptr || kept->half < half) kept = Grow(kept.get(), half);
  return kept;
}

}  // namespace poly::zmod32
