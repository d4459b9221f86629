// The algebra on large lists: the square of dense and sparse polynomials, the forward
// difference, the derivative. Each benchmark times the whole operation, R's list included, and
// reports as counters its time in ms, the time of the slow reference model on the same input
// where that finishes (ratio_vs_reference) and the peak heap use of the operation over the heap
// use of its input and result lists (peak_over_lists).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <vector>

#include "poly/derivative.h"
#include "poly/difference.h"
#include "poly/square.h"
#include "poly/term_list.h"
#include "support/reference_algebra.h"

// Heap accounting for peak_over_lists: every allocation of the program passes through here, so
// the live byte count and its peak can be read around one operation.
namespace {
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

[[gnu::noinline]] void* Allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  const std::int64_t now =
      live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(block))) +
      static_cast<std::int64_t>(malloc_usable_size(block));
  std::int64_t peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block;
}
[[gnu::noinline]] void Release(void* block) noexcept {
  if (block == nullptr) return;
  live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)));
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

namespace {

using testing_support::MakePoly;
using testing_support::Terms;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Exponents n-1 down to 0, full-range coefficients.
Terms Dense(std::int64_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Terms terms;
  for (std::int64_t i = n - 1; i >= 0; --i)
    terms.push_back({static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(i)});
  return terms;
}

// n random exponents below 2^bits, full-range coefficients. With 30 bits nearly every pairwise
// sum is a term of its own.
Terms Sparse(std::int64_t n, int bits, unsigned seed = 2) {
  std::mt19937 rng(seed);
  Terms terms;
  for (std::int64_t i = 0; i < n; ++i)
    terms.push_back(
        {static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng() >> (32 - bits))});
  return terms;
}

Terms Monomial(std::int64_t degree) { return {{1, static_cast<std::int32_t>(degree)}}; }

using Replacing = std::function<void(poly::TPoly P, poly::TPoly& R)>;

// Peak heap use of one run of op over the heap use of its input and result lists.
double PeakOverLists(const Replacing& op, poly::TPoly P) {
  const std::int64_t before_input = live_bytes.load();
  poly::PolyGuard copy = MakePoly(testing_support::TermsOf(P));
  const std::int64_t input = live_bytes.load() - before_input;
  poly::TPoly R = nullptr;
  const std::int64_t base = live_bytes.load();
  peak_bytes.store(base);
  op(copy.Get(), R);
  const std::int64_t result = live_bytes.load() - base;
  const std::int64_t peak = peak_bytes.load() - base;
  poly::PolyGuard release(R);
  return static_cast<double>(input + peak) / static_cast<double>(input + result);
}

// Times op on P in every iteration (releasing the result is not timed); runs the reference
// once on the same input when one is given.
void TimeReplacing(benchmark::State& state, const Terms& terms, const Replacing& op,
                   const Replacing& reference = nullptr) {
  poly::PolyGuard P = MakePoly(terms);
  double total = 0;
  std::int64_t result_terms = 0;
  for (auto _ : state) {
    poly::TPoly R = nullptr;
    const auto start = std::chrono::steady_clock::now();
    op(P.Get(), R);
    total += Seconds(std::chrono::steady_clock::now() - start);
    state.PauseTiming();
    result_terms = poly::TermCount(R);
    poly::FreePoly(R);
    state.ResumeTiming();
  }
  const double ours = total / static_cast<double>(state.iterations());
  state.counters["ms"] = ours * 1e3;
  state.counters["result_terms"] = static_cast<double>(result_terms);
  if (reference) {
    poly::TPoly R = nullptr;
    const auto start = std::chrono::steady_clock::now();
    reference(P.Get(), R);
    const double slow = Seconds(std::chrono::steady_clock::now() - start);
    poly::FreePoly(R);
    state.counters["reference_ms"] = slow * 1e3;
    state.counters["ratio_vs_reference"] = ours / slow;
  }
  state.counters["peak_over_lists"] = PeakOverLists(op, P.Get());
}

void Square(poly::TPoly P, poly::TPoly& R) { poly::SquarePoly(P, R); }
void ReferenceSquare(poly::TPoly P, poly::TPoly& R) { testing_support::ReferenceSquarePoly(P, R); }
void Diff(poly::TPoly P, poly::TPoly& R) { poly::DiffPoly(P, R); }
void ReferenceDiff(poly::TPoly P, poly::TPoly& R) { testing_support::ReferenceDiffPoly(P, R); }
void Derive(poly::TPoly P, poly::TPoly& R) {
  poly::PolyGuard fresh;
  poly::Derivative(P, fresh.Get());
  poly::ReplacePoly(R, fresh);
}
void ReferenceDerive(poly::TPoly P, poly::TPoly& R) {
  poly::PolyGuard fresh;
  testing_support::ReferenceDerivative(P, fresh.Get());
  poly::ReplacePoly(R, fresh);
}

// The reference model builds its n^2 raw terms with AddTerm: it is run only where it ends in
// seconds.
constexpr std::int64_t kReferenceSquareTerms = 100;
constexpr std::int64_t kReferenceDiffDegree = 1000;
constexpr std::int64_t kReferenceDerivativeTerms = 20000;

void BM_SquareDense(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  TimeReplacing(state, Dense(n), Square, n <= kReferenceSquareTerms ? ReferenceSquare : nullptr);
}
// range(1): bits of the exponents; 10^4 terms need a narrower range to keep the result within
// MaxTerms.
void BM_SquareSparse(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  TimeReplacing(state, Sparse(n, static_cast<int>(state.range(1))), Square,
                n <= kReferenceSquareTerms ? ReferenceSquare : nullptr);
}
void BM_DiffMonomial(benchmark::State& state) {
  const std::int64_t d = state.range(0);
  TimeReplacing(state, Monomial(d), Diff, d <= kReferenceDiffDegree ? ReferenceDiff : nullptr);
}
void BM_DiffDense(benchmark::State& state) {
  const std::int64_t d = state.range(0);
  TimeReplacing(state, Dense(d + 1), Diff, d <= kReferenceDiffDegree / 4 ? ReferenceDiff : nullptr);
}
void BM_Derivative(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  TimeReplacing(state, Dense(n), Derive,
                n <= kReferenceDerivativeTerms ? ReferenceDerive : nullptr);
}

BENCHMARK(BM_SquareDense)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareSparse)
    ->Args({100, 30})
    ->Args({1000, 30})
    ->Args({3000, 30})
    ->Args({10000, 22})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffMonomial)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffDense)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Derivative)->Arg(20000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
