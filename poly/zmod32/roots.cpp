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

// The primitive root of unity of order 4m of the prime, in Montgomery form: r[k + m] = r[k] * it
// for k < m, as bit-reversing k + m adds the lowest bit.
std::uint32_t StepRoot(std::size_t prime, std::size_t m) {
  const Field& f = kFields[prime];
  return f.Pow(f.ToMont(kPrimes[prime].generator), (f.p - 1) / (4 * m));
}

// Extends one table from `from` entries (a power of two, 1 or more, already filled) to `to`.
void Extend(std::size_t prime, std::size_t from, std::size_t to, std::uint32_t* r) {
  const Field& f = kFields[prime];
  for (std::size_t m = from; m < to; m *= 2) {
    const std::uint32_t w = StepRoot(prime, m);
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

// A quarter of half is kept, but never less than the whole of small tables.
std::size_t StoredFor(std::size_t half) { return std::max(half / 4, std::min(half, kWholeRoots)); }

std::shared_ptr<const RootTables> Grow(const RootTables* old, std::size_t half,
                                       std::size_t primes) {
  auto tables = std::make_shared<RootTables>();
  tables->half = half;
  tables->primes = primes;
  tables->stored = StoredFor(half);
  const std::size_t stored = tables->stored;
  // Allocated here, so that running out of memory fails on the calling thread, before any task.
  for (std::size_t i = 0; i < primes; ++i) {
    tables->low[i].resize(stored + 8);
    tables->high[i].resize(half / stored);
  }
  // The tables are made at once. The caller holds the lock of the kept tables meanwhile:
  // isolated, its thread waits for these tasks only, never taking up outer work that might ask
  // for the tables again.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, primes, [&](std::size_t i) {
      const Field& f = kFields[i];
      RootTables::Table& low = tables->low[i];
      std::fill(low.begin() + static_cast<std::ptrdiff_t>(stored), low.end(), 0u);
      std::size_t from = 1;
      if (old != nullptr && i < old->primes) {
        std::copy_n(old->low[i].begin(), old->stored, low.begin());
        from = old->stored;
      } else {
        low[0] = f.ToMont(1);
      }
      Extend(i, from, stored, low.data());
      // high[q] = r[stored * q] by the same rule: r[stored * (q + m)] = r[stored * q] times the
      // root of order 4 * stored * m.
      RootTables::Table& high = tables->high[i];
      high[0] = f.ToMont(1);
      for (std::size_t m = 1; m < high.size(); m *= 2) {
        const std::uint32_t w = StepRoot(i, stored * m);
        for (std::size_t q = 0; q < m; ++q) high[q + m] = f.Mul(high[q], w);
      }
    });
  });
  return tables;
}

}  // namespace

std::shared_ptr<const RootTables> RootsFor(std::size_t size, std::size_t primes) {
  static std::mutex lock;
  static std::shared_ptr<const RootTables> kept;
  std::size_t half = std::max<std::size_t>(size / 2, 8);
  const std::lock_guard<std::mutex> guard(lock);
  if (kept != nullptr && kept->half >= half && kept->primes >= primes) return kept;
  // The kept tables only ever grow, in length and in primes alike.
  if (kept != nullptr) {
    half = std::max(half, kept->half);
    primes = std::max(primes, kept->primes);
  }
  kept = Grow(kept.get(), half, primes);
  return kept;
}

}  // namespace poly::zmod32
