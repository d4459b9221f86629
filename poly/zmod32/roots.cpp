#include "poly/zmod32/roots.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <mutex>

namespace poly::zmod32 {
namespace {

// Levels with at least this many new entries are made in parallel runs.
constexpr std::size_t kParallelLevel = std::size_t{1} << 15;

// Extends one table from `from` entries (a power of two, 1 or more, already filled) to `half`:
// r[k + m] = r[k] * w_(4m), as bit-reversing k + m adds the lowest bit; w is the primitive root
// of unity of order 4m of the prime, or its inverse for the inverse table.
void Extend(std::size_t prime, bool inverse, std::size_t from, std::size_t half, std::uint32_t* r) {
  const Field& f = kFields[prime];
  const std::uint32_t g = f.ToMont(kPrimes[prime].generator);
  for (std::size_t m = from; m < half; m *= 2) {
    std::uint32_t w = f.Pow(g, (f.p - 1) / (4 * m));
    if (inverse) w = f.Inverse(w);
    auto run = [&, w, m](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) r[k + m] = f.Mul(r[k], w);
    };
    if (m < kParallelLevel) {
      run(0, m);
    } else {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m, kParallelLevel / 2),
                        [&](const auto& range) { run(range.begin(), range.end()); });
    }
  }
}

std::shared_ptr<const RootTables> Grow(const RootTables* old, std::size_t half) {
  auto tables = std::make_shared<RootTables>();
  tables->half = half;
  // Allocated here, so that running out of memory fails on the calling thread, before any task.
  for (std::size_t i = 0; i < kPrimeCount; ++i) {
    tables->forward[i].resize(half + 8);
    tables->inverse[i].resize(half + 8);
  }
  // The six tables, forward and inverse for each prime, are made at once. The caller holds the
  // lock of the kept tables meanwhile: isolated, its thread waits for these tasks only, never
  // taking up outer work that might ask for the tables again.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, 2 * kPrimeCount, [&](std::size_t t) {
      const std::size_t i = t / 2;
      const bool inverse = t % 2 == 1;
      auto& table = inverse ? tables->inverse[i] : tables->forward[i];
      std::size_t from = 1;
      if (old != nullptr) {
        const auto& kept = inverse ? old->inverse[i] : old->forward[i];
        std::copy_n(kept.begin(), old->half, table.begin());
        from = old->half;
      } else {
        table[0] = kFields[i].ToMont(1);
      }
      Extend(i, inverse, from, half, table.data());
    });
  });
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
