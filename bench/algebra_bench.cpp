// The algebra on large lists: the square of dense and sparse polynomials, the forward
// difference, the derivative, and the switch-over points between their paths. Each benchmark
// times the whole operation, R's list included, and reports as counters:
//   ms                  its time per run;
//   ratio_vs_reference  its time over the slow reference model's on the same input, where that
//                       model ends in seconds;
//   ratio_vs_flint      its time over FLINT's on the same input (nmod_poly_mul modulo 2^32 for
//                       the dense square, fmpz_mpoly multiplication for the sparse square, a
//                       divide-and-conquer Taylor shift on nmod_poly_mul modulo 2^32 for the
//                       difference), both timed in the same iterations;
//   peak_over_lists     the peak heap use during the operation, input list included, over the
//                       heap use of its input and result lists.
// The *Threads benchmarks run ours in an arena of `threads` threads and FLINT with as many
// (flint_set_num_threads) where it has threaded code, and report the target ratio beside the
// measured one; pin the process (taskset) to as many cores for a fair count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "heap_meter.h"
#include "poly/derivative.h"
#include "poly/multiply/paths.h"
#include "poly/multiply/square.h"
#include "poly/shift/difference.h"
#include "poly/shift/taylor_shift.h"
#include "poly/sum.h"
#include "poly/term_list.h"
#include "support/reference_algebra.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#ifdef POLYCALC_HAVE_FLINT
#include <flint/fmpz_mpoly.h>
#include <flint/nmod_mpoly.h>
#include <flint/nmod_poly.h>

#include "bench/flint_peers.h"
#endif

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

// n terms over a span of about 1.6 n: a fifth of the exponents repeated, the rest shuffled, so
// the list has holes, like terms and no order.
Terms NearDense(std::int64_t n, unsigned seed = 3) {
  std::mt19937 rng(seed);
  Terms terms;
  const auto span = static_cast<std::uint32_t>(n + n * 3 / 5);
  for (std::int64_t i = 0; i < n; ++i)
    terms.push_back({static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng() % span)});
  return terms;
}

Terms Monomial(std::int64_t degree) { return {{1, static_cast<std::int32_t>(degree)}}; }

using Replacing = std::function<void(poly::TPoly P, poly::TPoly& R)>;
// A peer run on the same input: it prepares its own form of the input once, outside the timing,
// and returns the timed work.
using Peer = std::function<std::function<void()>(const Terms&)>;

// Peak heap use of one run of op over the heap use of its input and result lists.
double PeakOverLists(const Replacing& op, const Terms& terms) {
  poly::TPoly R = nullptr;
  std::int64_t input = 0;
  std::int64_t result = 0;
  std::int64_t peak = 0;
  {
    const bench_support::HeapMeter heap;
    poly::PolyGuard P = MakePoly(terms);
    input = heap.Live();
    heap.ResetPeak();
    op(P.Get(), R);
    result = heap.Live() - input;
    peak = heap.Peak();
  }
  poly::PolyGuard release(R);
  return static_cast<double>(peak) / static_cast<double>(input + result);
}

// Times op on the terms in every iteration (releasing the result is not timed), and the peer in
// the same iterations; runs the reference once on the same input when one is given.
void Time(benchmark::State& state, const Terms& terms, const Replacing& op,
          const Replacing& reference = nullptr, const Peer& peer = nullptr) {
  poly::PolyGuard P = MakePoly(terms);
  const std::function<void()> peer_run = peer ? peer(terms) : nullptr;
  double ours = 0;
  double theirs = 0;
  std::int64_t result_terms = 0;
  for (auto _ : state) {
    poly::TPoly R = nullptr;
    auto start = std::chrono::steady_clock::now();
    op(P.Get(), R);
    ours += Seconds(std::chrono::steady_clock::now() - start);
    state.PauseTiming();
    result_terms = poly::TermCount(R);
    poly::FreePoly(R);
    state.ResumeTiming();
    if (peer_run) {
      start = std::chrono::steady_clock::now();
      peer_run();
      theirs += Seconds(std::chrono::steady_clock::now() - start);
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / runs * 1e3;
  state.counters["result_terms"] = static_cast<double>(result_terms);
  if (peer_run) {
    state.counters["flint_ms"] = theirs / runs * 1e3;
    state.counters["ratio_vs_flint"] = ours / theirs;
  }
  if (reference) {
    poly::TPoly R = nullptr;
    const auto start = std::chrono::steady_clock::now();
    reference(P.Get(), R);
    const double slow = Seconds(std::chrono::steady_clock::now() - start);
    poly::FreePoly(R);
    state.counters["reference_ms"] = slow * 1e3;
    state.counters["ratio_vs_reference"] = ours / runs / slow;
  }
  state.counters["peak_over_lists"] = PeakOverLists(op, terms);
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

#ifdef POLYCALC_HAVE_FLINT
constexpr mp_limb_t kTwoTo32 = mp_limb_t{1} << 32;

// P as a dense nmod_poly modulo 2^32 (like terms summed).
struct FlintDense {
  nmod_poly_t poly;
  explicit FlintDense(const Terms& terms) {
    nmod_poly_init(poly, kTwoTo32);
    for (const auto& t : terms) {
      const mp_limb_t old = nmod_poly_get_coeff_ui(poly, static_cast<slong>(t.Exp));
      nmod_poly_set_coeff_ui(poly, static_cast<slong>(t.Exp),
                             (old + static_cast<std::uint32_t>(t.Coef)) % kTwoTo32);
    }
  }
  ~FlintDense() { nmod_poly_clear(poly); }
  FlintDense(const FlintDense&) = delete;
  FlintDense& operator=(const FlintDense&) = delete;
};

std::function<void()> FlintDenseSquare(const Terms& terms) {
  auto in = std::make_shared<FlintDense>(terms);
  return [in] {
    nmod_poly_t out;
    nmod_poly_init(out, kTwoTo32);
    nmod_poly_mul(out, in->poly, in->poly);
    benchmark::DoNotOptimize(out->coeffs);
    nmod_poly_clear(out);
  };
}

// The same terms as a univariate fmpz_mpoly with their signed coefficients.
struct FlintSparse {
  fmpz_mpoly_ctx_t ctx;
  fmpz_mpoly_t poly;
  explicit FlintSparse(const Terms& terms) {
    fmpz_mpoly_ctx_init(ctx, 1, ORD_LEX);
    fmpz_mpoly_init(poly, ctx);
    for (const auto& t : terms) {
      const ulong exp = static_cast<std::uint32_t>(t.Exp);
      fmpz_mpoly_push_term_si_ui(poly, t.Coef, &exp, ctx);
    }
    fmpz_mpoly_sort_terms(poly, ctx);
    fmpz_mpoly_combine_like_terms(poly, ctx);
  }
  ~FlintSparse() {
    fmpz_mpoly_clear(poly, ctx);
    fmpz_mpoly_ctx_clear(ctx);
  }
  FlintSparse(const FlintSparse&) = delete;
  FlintSparse& operator=(const FlintSparse&) = delete;
};

std::function<void()> FlintSparseSquare(const Terms& terms) {
  auto in = std::make_shared<FlintSparse>(terms);
  return [in] {
    fmpz_mpoly_t out;
    fmpz_mpoly_init(out, in->ctx);
    fmpz_mpoly_mul(out, in->poly, in->poly, in->ctx);
    benchmark::DoNotOptimize(out->coeffs);
    fmpz_mpoly_clear(out, in->ctx);
  };
}

using bench::FlintSparseMod;

std::function<void()> FlintSparseModSquare(const Terms& terms) {
  auto in = std::make_shared<FlintSparseMod>(terms);
  return [in] {
    nmod_mpoly_t out;
    nmod_mpoly_init(out, in->ctx);
    nmod_mpoly_mul(out, in->poly, in->poly, in->ctx);
    benchmark::DoNotOptimize(out->coeffs);
    nmod_mpoly_clear(out, in->ctx);
  };
}

// f(x+1) modulo 2^32 in place, by divide and conquer on nmod_poly_mul: blocks of 64 shifted by
// Horner's rule, then level by level lo + (x+1)^m hi, with (x+1)^m made once per level.
void FlintShift(nmod_poly_t f) {
  const slong n = f->length;
  mp_ptr a = f->coeffs;
  constexpr slong kBase = 64;
  for (slong s = 0; s < n; s += kBase)
    _nmod_poly_taylor_shift_horner(a + s, 1, std::min(kBase, n - s), f->mod);
  slong size = kBase;
  while (size < n) size *= 2;
  mp_ptr product = _nmod_vec_init(size);
  mp_ptr power = _nmod_vec_init(size / 2 + 1);
  std::vector<std::uint32_t> row(static_cast<std::size_t>(size / 2 + 1));
  for (slong m = kBase; m < size; m *= 2) {
    poly::shift_detail::BinomialRow(static_cast<std::uint32_t>(m), row.data());
    for (slong k = 0; k <= m; ++k) power[k] = row[static_cast<std::size_t>(k)];
    for (slong start = 0; start + m < n; start += 2 * m) {
      const slong hi_len = std::min(m, n - start - m);
      _nmod_poly_mul(product, power, m + 1, a + start + m, hi_len, f->mod);
      for (slong k = 0; k < hi_len; ++k) a[start + m + k] = 0;
      const slong len = std::min(m + hi_len, n - start);
      _nmod_vec_add(a + start, a + start, product, len, f->mod);
    }
  }
  _nmod_vec_clear(power);
  _nmod_vec_clear(product);
}

std::function<void()> FlintDenseShift(const Terms& terms) {
  auto in = std::make_shared<FlintDense>(terms);
  return [in] {
    nmod_poly_t work;
    nmod_poly_init(work, kTwoTo32);
    nmod_poly_set(work, in->poly);
    FlintShift(work);
    benchmark::DoNotOptimize(work->coeffs);
    nmod_poly_clear(work);
  };
}
void SetFlintThreads(int threads) { flint_set_num_threads(threads); }
#else
const Peer FlintDenseSquare = nullptr;
const Peer FlintSparseSquare = nullptr;
const Peer FlintSparseModSquare = nullptr;
const Peer FlintDenseShift = nullptr;
void SetFlintThreads(int) {}
#endif

// The reference model builds its n^2 raw terms with AddTerm: it is run only where it ends in
// seconds.
constexpr std::int64_t kReferenceSquareTerms = 100;
constexpr std::int64_t kReferenceDiffDegree = 1000;
constexpr std::int64_t kReferenceDerivativeTerms = 20000;

void BM_SquareDense(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  Time(state, Dense(n), Square, n <= kReferenceSquareTerms ? ReferenceSquare : nullptr,
       n >= 1000 ? Peer(FlintDenseSquare) : nullptr);
}
// range(1): bits of the exponents; 10^4 terms need a narrower range to keep the result within
// MaxTerms.
void BM_SquareSparse(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  Time(state, Sparse(n, static_cast<int>(state.range(1))), Square,
       n <= kReferenceSquareTerms ? ReferenceSquare : nullptr,
       n >= 1000 ? Peer(FlintSparseSquare) : nullptr);
}
void BM_SquareNearDense(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  Time(state, NearDense(n), Square, n <= kReferenceSquareTerms ? ReferenceSquare : nullptr);
}
void BM_DiffMonomial(benchmark::State& state) {
  const std::int64_t d = state.range(0);
  Time(state, Monomial(d), Diff, d <= kReferenceDiffDegree ? ReferenceDiff : nullptr);
}
void BM_DiffDense(benchmark::State& state) {
  const std::int64_t d = state.range(0);
  Time(state, Dense(d + 1), Diff, d <= kReferenceDiffDegree / 4 ? ReferenceDiff : nullptr,
       d >= 10000 ? Peer(FlintDenseShift) : nullptr);
}
void BM_Derivative(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  Time(state, Dense(n), Derive, n <= kReferenceDerivativeTerms ? ReferenceDerive : nullptr);
}

// Ours in an arena of `threads` threads, the peer with as many where it has threads (peer_threads
// false: one, as FLINT's Taylor shift has none); `target` is the ratio aimed at.
void TimeOnThreads(benchmark::State& state, const Terms& terms, const Replacing& op,
                   const Peer& peer, int threads, bool peer_threads, double target) {
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
  tbb::task_arena arena(threads);
  SetFlintThreads(peer_threads ? threads : 1);
  const Replacing in_arena = [&](poly::TPoly P, poly::TPoly& R) {
    arena.execute([&] { op(P, R); });
  };
  Time(state, terms, in_arena, nullptr, peer);
  SetFlintThreads(1);
  state.counters["threads"] = threads;
  state.counters["target"] = target;
}

// range: terms, bits of the exponents, threads. Against nmod_mpoly_mul on as many threads; 10^4
// terms over 2^23 offsets take direct addressing on one or two threads.
void BM_SquareSparseThreads(benchmark::State& state) {
  const auto threads = static_cast<int>(state.range(2));
  TimeOnThreads(state, Sparse(state.range(0), static_cast<int>(state.range(1))), Square,
                FlintSparseModSquare, threads, true, 0.5);
}
// range: degree, threads. Against the divide-and-conquer shift on nmod_poly_mul, one thread.
void BM_DiffDenseThreads(benchmark::State& state) {
  const auto threads = static_cast<int>(state.range(1));
  TimeOnThreads(state, Dense(state.range(0) + 1), Diff, FlintDenseShift, threads, false,
                0.5 / threads);
}

// range: terms of each list, threads, shape: 0 P and Q on the same exponents (the batch
// benchmark's), 1 Q's exponents between P's, so that R takes every term of both, 2 Q rising, which
// only the one-thread merge may take. P's list the same in every shape.
void BM_SumThreads(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const auto threads = static_cast<int>(state.range(1));
  const std::int64_t shape = state.range(2);
  Terms p = Dense(n, 4);
  Terms q = Dense(n, 5);
  for (std::int64_t i = 0; i < n; ++i) {
    p[static_cast<std::size_t>(i)].Exp *= 2;
    q[static_cast<std::size_t>(i)].Exp = q[static_cast<std::size_t>(i)].Exp * 2 + (shape == 1);
  }
  if (shape == 2) std::reverse(q.begin(), q.end());
  const poly::PolyGuard Q = MakePoly(q);
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
  tbb::task_arena arena(threads);
  Time(state, p, [&](poly::TPoly P, poly::TPoly& R) {
    arena.execute([&] {
      poly::PolyGuard fresh;
      poly::SumPoly(P, Q.Get(), fresh.Get());
      poly::ReplacePoly(R, fresh);
    });
  });
  state.counters["threads"] = threads;
}

// Switch-over points: the dense square over the streaming one on near-dense lists of n terms
// (dense_over_streaming < 1 where the dense path should be taken), and the divide-and-conquer
// shift over the plain one on dense coefficient vectors of length n.
void BM_SquarePathsNearDense(benchmark::State& state) {
  const Terms terms = NearDense(state.range(0));
  double dense = 0;
  double streaming = 0;
  for (auto _ : state) {
    poly::PolyGuard a, b;
    auto start = std::chrono::steady_clock::now();
    const bool taken = poly::multiply_detail::SquareDense(terms, a.Get());
    dense += Seconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    poly::multiply_detail::SquareStreaming(terms, b.Get());
    streaming += Seconds(std::chrono::steady_clock::now() - start);
    if (!taken) state.SkipWithError("dense path refused");
  }
  state.counters["dense_over_streaming"] = dense / streaming;
}
// The streaming square on range(1) threads over itself on one, on sparse lists of range(0)
// terms: sharded_over_one < 1 where the threads should be used (ParallelStreamingPairs).
void BM_StreamingSharded(benchmark::State& state) {
  const Terms terms = Sparse(state.range(0), 30);
  tbb::task_arena one(1);
  tbb::task_arena many(static_cast<int>(state.range(1)));
  double sharded = 0;
  double single = 0;
  for (auto _ : state) {
    poly::PolyGuard a, b;
    auto start = std::chrono::steady_clock::now();
    many.execute([&] { poly::multiply_detail::SquareStreamingSharded(terms, a.Get()); });
    sharded += Seconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    one.execute([&] { poly::multiply_detail::SquareStreaming(terms, b.Get()); });
    single += Seconds(std::chrono::steady_clock::now() - start);
  }
  state.counters["sharded_over_one"] = sharded / single;
  state.counters["pairs"] =
      static_cast<double>(state.range(0)) * static_cast<double>(state.range(0) + 1) / 2;
}
void BM_ShiftPaths(benchmark::State& state) {
  std::mt19937 rng(4);
  std::vector<std::uint32_t> a(static_cast<std::size_t>(state.range(0)));
  for (auto& c : a) c = static_cast<std::uint32_t>(rng());
  double plain = 0;
  double split = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(poly::shift_detail::ShiftPlain(a).data());
    plain += Seconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(poly::shift_detail::ShiftDivideAndConquer(a, 64).data());
    split += Seconds(std::chrono::steady_clock::now() - start);
  }
  state.counters["split_over_plain"] = split / plain;
}
// The one correlation over the divide and conquer on a random coefficient vector of range(0)
// values, on range(1) threads: convolution_over_split < 1 where ShiftInPlace should take it.
// Past the correlation's longest, blocks of that length by correlation under the levels above.
void BM_ShiftConvolutionOverSplit(benchmark::State& state) {
  std::mt19937 rng(5);
  std::vector<std::uint32_t> a(static_cast<std::size_t>(state.range(0)));
  for (auto& c : a) c = static_cast<std::uint32_t>(rng());
  tbb::task_arena arena(static_cast<int>(state.range(1)));
  double convolution = 0;
  double split = 0;
  for (auto _ : state) {
    std::vector<std::uint32_t> x = a;
    std::vector<std::uint32_t> y = a;
    arena.execute([&] {
      auto start = std::chrono::steady_clock::now();
      if (x.size() <= poly::shift_detail::kShiftByConvolutionMax)
        poly::shift_detail::ShiftByConvolutionInPlace(x);
      else
        poly::shift_detail::ShiftDivideAndConquerInPlace(
            x, poly::shift_detail::kShiftByConvolutionMax, nullptr,
            poly::shift_detail::BaseBlocks::kByConvolution);
      convolution += Seconds(std::chrono::steady_clock::now() - start);
      start = std::chrono::steady_clock::now();
      poly::shift_detail::ShiftDivideAndConquerInPlace(y, 64);
      split += Seconds(std::chrono::steady_clock::now() - start);
    });
    if (x != y) state.SkipWithError("the two shifts differ");
  }
  state.counters["convolution_over_split"] = convolution / split;
  state.counters["convolution_ms"] = convolution * 1e3 / static_cast<double>(state.iterations());
  state.counters["split_ms"] = split * 1e3 / static_cast<double>(state.iterations());
}

BENCHMARK(BM_SquareDense)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareSparse)
    ->Args({100, 30})
    ->Args({1000, 30})
    ->Args({3000, 30})
    ->Args({10000, 22})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareSparseThreads)
    ->Args({5000, 30, 1})
    ->Args({5000, 30, 8})
    ->Args({10000, 22, 1})
    ->Args({10000, 22, 2})
    ->Args({10000, 22, 3})
    ->Args({10000, 22, 4})
    ->Args({10000, 22, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DiffDenseThreads)
    ->Args({1000000, 1})
    ->Args({1000000, 8})
    ->Args({4000000, 1})
    ->Args({4000000, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SquareNearDense)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffMonomial)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffDense)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Derivative)->Arg(20000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// R of the shapes whose terms are both lists' stays within the most terms a list may hold.
void SumArgs(benchmark::internal::Benchmark* b) {
  for (const std::int64_t shape : {0, 1, 2}) {
    for (const std::int64_t n :
         {std::int64_t{1000000}, std::int64_t{shape == 0 ? 10000000 : 8000000}}) {
      for (const std::int64_t threads : {1, 2, 8}) b->Args({n, threads, shape});
    }
  }
}

BENCHMARK(BM_SumThreads)
    ->Apply(SumArgs)
    ->ArgNames({"n", "threads", "shape"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SquarePathsNearDense)->RangeMultiplier(2)->Range(16, 512);
BENCHMARK(BM_StreamingSharded)
    ->Args({64, 8})
    ->Args({128, 8})
    ->Args({256, 8})
    ->Args({512, 8})
    ->Args({768, 8})
    ->Args({1024, 8})
    ->Args({256, 2})
    ->Args({512, 2})
    ->Args({1024, 2})
    ->Args({2048, 2})
    ->Args({1024, 4})
    ->Args({1448, 4});
BENCHMARK(BM_ShiftPaths)->RangeMultiplier(2)->Range(64, 2048);
BENCHMARK(BM_ShiftConvolutionOverSplit)
    ->ArgsProduct({{4096,   8192,    16384,   32769,   40000,   65536,   65537,  100000,
                    140000, 262144,  262145,  300000,  400000,  524288,  524289, 600000,
                    700000, 1000000, 1048576, 1500000, 3000000, 10000000},
                   {1, 2, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
