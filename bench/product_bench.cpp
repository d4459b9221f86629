// The product P*Q list to list, beside FLINT on the same input and the same number of threads,
// range(0) (ours in a oneTBB arena of that many threads, FLINT through flint_set_num_threads);
// pin the process (taskset) to at least that many cores. Three shapes:
//   dense 2^22 x 2^22: against Kronecker substitution on FLINT's threaded integer FFT
//     (flint_mpn_mul_fft_main), packing and unpacking included, vector to vector;
//   sparse 5000 x 5000 (exponents of range(1) bits: with 23, most of the 25 million products are
//     terms of their own and the result stays within the term limit; with 22 a third of them):
//     against nmod_mpoly_mul modulo 2^32;
//   unbalanced 2^22 x 2^10: against our own balanced product of the same output size,
//     2^21+2^9 x 2^21+2^9 (range(1) 0), and of the nearest output that fills a transform,
//     2^21 x 2^21 (range(1) 1), in the same iterations.
// Counters: threads, ms (ours), peer_ms, ratio (ours over the peer's), target (the ratio aimed at).
// BM_ProductPaths is the switch-over point of the dense path: the dense product over the
// streaming one, on one thread, on near-dense factors of range(0) and range(1) terms
// (dense_over_streaming < 1 where the dense path should be taken, kDenseMinProducts);
// BM_ProductPathsWithHoles the same for a dense factor of range(0) terms times one of range(1)
// terms spread over range(2) times as many exponents, where the products crowd into the result's
// span (kDenseCrowding).
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "poly/multiply/paths.h"
#include "poly/multiply/product.h"
#include "poly/term_list.h"

#ifdef POLYCALC_HAVE_FLINT
#include "bench/flint_peers.h"
#endif

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Exponents n-1 down to 0, full-range coefficients.
std::vector<std::uint32_t> DenseCoefs(std::int64_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> coefs(static_cast<std::size_t>(n));
  for (auto& c : coefs) c = static_cast<std::uint32_t>(rng());
  return coefs;
}

poly::PolyGuard DenseList(const std::vector<std::uint32_t>& coefs) {
  poly::PolyGuard list;
  poly::TermAppender tail(list.Get());
  for (std::size_t e = coefs.size(); e-- > 0;)
    tail.Append(static_cast<std::int32_t>(coefs[e]), static_cast<std::int32_t>(e));
  return list;
}

// n terms of full-range coefficients and random exponents of `bits` bits.
std::vector<poly::TTerm> SparseTerms(std::int64_t n, int bits, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<poly::TTerm> terms;
  for (std::int64_t i = 0; i < n; ++i)
    terms.push_back(
        {static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng() >> (32 - bits))});
  return terms;
}

poly::PolyGuard ListOf(const std::vector<poly::TTerm>& terms) {
  poly::PolyGuard list;
  poly::TermAppender(list.Get()).AppendMany(terms);
  return list;
}

// Times ours (P*Q in the arena) and the peer in the same iterations; check compares R with the
// peer's result once.
void TimeAgainst(benchmark::State& state, tbb::task_arena& arena, poly::TPoly P, poly::TPoly Q,
                 const std::function<void()>& peer, const std::function<bool(poly::TPoly R)>& check,
                 double target) {
  double ours = 0;
  double theirs = 0;
  bool checked = false;
  for (auto _ : state) {
    poly::TPoly R = nullptr;
    auto start = std::chrono::steady_clock::now();
    arena.execute([&] { poly::ProductPoly(P, Q, R); });
    ours += Seconds(std::chrono::steady_clock::now() - start);
    state.PauseTiming();
    if (peer) {
      start = std::chrono::steady_clock::now();
      peer();
      theirs += Seconds(std::chrono::steady_clock::now() - start);
      if (!checked && check && !check(R)) state.SkipWithError("the peer's product differs");
      checked = true;
    }
    poly::FreePoly(R);
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / runs * 1e3;
  if (peer) {
    state.counters["peer_ms"] = theirs / runs * 1e3;
    state.counters["ratio"] = ours / theirs;
  }
  state.counters["target"] = target;
}

// The threads of both sides set to range(0) for the benchmark's run.
struct Threads {
  explicit Threads(int count)
      : limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(count)),
        arena(count) {
#ifdef POLYCALC_HAVE_FLINT
    flint_set_num_threads(count);
#endif
  }
  ~Threads() {
#ifdef POLYCALC_HAVE_FLINT
    flint_set_num_threads(1);
#endif
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  tbb::global_control limit;
  tbb::task_arena arena;
};

#ifdef POLYCALC_HAVE_FLINT
using bench::FlintSparseMod;
using bench::Kronecker;
#endif

constexpr std::int64_t kDenseTerms = std::int64_t{1} << 22;

void BM_ProductDense(benchmark::State& state) {
  Threads threads(static_cast<int>(state.range(0)));
  const std::vector<std::uint32_t> a = DenseCoefs(kDenseTerms, 1);
  const std::vector<std::uint32_t> b = DenseCoefs(kDenseTerms, 2);
  const poly::PolyGuard P = DenseList(a);
  const poly::PolyGuard Q = DenseList(b);
  std::function<void()> peer;
  std::function<bool(poly::TPoly)> check;
#ifdef POLYCALC_HAVE_FLINT
  auto kronecker = std::make_shared<Kronecker>(a, b);
  peer = [kronecker] { kronecker->Run(); };
  // R lists the product from the highest exponent down.
  check = [kronecker](poly::TPoly R) {
    std::size_t k = 2 * static_cast<std::size_t>(kDenseTerms) - 1;
    for (const poly::TTermNode* t = R->Next; t != nullptr; t = t->Next) {
      --k;
      if (static_cast<std::uint32_t>(t->Coef) != kronecker->At(k) ||
          t->Exp != static_cast<std::int32_t>(k))
        return false;
    }
    return k == 0;
  };
#endif
  TimeAgainst(state, threads.arena, P.Get(), Q.Get(), peer, check, 0.5);
  state.counters["threads"] = static_cast<double>(state.range(0));
}

void BM_ProductSparse(benchmark::State& state) {
  Threads threads(static_cast<int>(state.range(0)));
  const auto bits = static_cast<int>(state.range(1));
  const std::vector<poly::TTerm> p = SparseTerms(5000, bits, 3);
  const std::vector<poly::TTerm> q = SparseTerms(5000, bits, 4);
  const poly::PolyGuard P = ListOf(p);
  const poly::PolyGuard Q = ListOf(q);
  std::function<void()> peer;
#ifdef POLYCALC_HAVE_FLINT
  auto fp = std::make_shared<FlintSparseMod>(p);
  auto fq = std::make_shared<FlintSparseMod>(q);
  peer = [fp, fq] {
    nmod_mpoly_t out;
    nmod_mpoly_init(out, fp->ctx);
    nmod_mpoly_mul(out, fp->poly, fq->poly, fp->ctx);
    benchmark::DoNotOptimize(out->coeffs);
    nmod_mpoly_clear(out, fp->ctx);
  };
#endif
  TimeAgainst(state, threads.arena, P.Get(), Q.Get(), peer, nullptr, 0.5);
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// 2^22 x 2^10 against 2^21+2^9 x 2^21+2^9, the same 2^22 + 2^10 - 1 terms of output, or against
// 2^21 x 2^21, whose 2^22 - 1 terms fill a transform of half the size.
void BM_ProductUnbalanced(benchmark::State& state) {
  Threads threads(static_cast<int>(state.range(0)));
  const poly::PolyGuard P = DenseList(DenseCoefs(kDenseTerms, 5));
  const poly::PolyGuard Q = DenseList(DenseCoefs(1 << 10, 6));
  const std::int64_t half = (std::int64_t{1} << 21) + (state.range(1) == 0 ? 1 << 9 : 0);
  const poly::PolyGuard A = DenseList(DenseCoefs(half, 7));
  const poly::PolyGuard B = DenseList(DenseCoefs(half, 8));
  const std::function<void()> balanced = [&] {
    poly::TPoly R = nullptr;
    threads.arena.execute([&] { poly::ProductPoly(A.Get(), B.Get(), R); });
    poly::FreePoly(R);
  };
  TimeAgainst(state, threads.arena, P.Get(), Q.Get(), balanced, nullptr, 1.0);
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// n terms over a span of 1.6 n, a fifth of them like terms, shuffled.
std::vector<poly::TTerm> NearDense(std::int64_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<poly::TTerm> terms;
  const auto span = static_cast<std::uint32_t>(n + n * 3 / 5);
  for (std::int64_t i = 0; i < n; ++i)
    terms.push_back({static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng() % span)});
  return terms;
}

// The dense path over the streaming one, on one thread.
void DenseOverStreaming(benchmark::State& state, const std::vector<poly::TTerm>& p,
                        const std::vector<poly::TTerm>& q) {
  tbb::task_arena one(1);
  double dense = 0;
  double streaming = 0;
  for (auto _ : state) {
    poly::PolyGuard a, b;
    bool taken = false;
    auto start = std::chrono::steady_clock::now();
    one.execute([&] { taken = poly::multiply_detail::ProductDense(p, q, a.Get()); });
    dense += Seconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    one.execute([&] { poly::multiply_detail::ProductStreaming(p, q, b.Get()); });
    streaming += Seconds(std::chrono::steady_clock::now() - start);
    if (!taken) state.SkipWithError("dense path refused");
  }
  state.counters["dense_over_streaming"] = dense / streaming;
  state.counters["products"] = static_cast<double>(p.size()) * static_cast<double>(q.size());
}

void BM_ProductPaths(benchmark::State& state) {
  DenseOverStreaming(state, NearDense(state.range(0), 9), NearDense(state.range(1), 10));
}

// Direct addressing over the hash, on one thread, for sparse factors of range(0) and range(1)
// terms with exponents random in [0, 2^range(2)): the result's offsets against its products
// (offsets_per_product) decides where it pays (kAddressedSpanPerProduct).
void BM_ProductAddressedOverHashed(benchmark::State& state) {
  const std::vector<poly::TTerm> p =
      SparseTerms(state.range(0), static_cast<int>(state.range(2)), 13);
  const std::vector<poly::TTerm> q =
      SparseTerms(state.range(1), static_cast<int>(state.range(2)), 14);
  tbb::task_arena one(1);
  double addressed = 0;
  double hashed = 0;
  for (auto _ : state) {
    poly::PolyGuard a, b;
    bool taken = false;
    auto start = std::chrono::steady_clock::now();
    one.execute([&] { taken = poly::multiply_detail::ProductAddressed(p, q, a.Get()); });
    addressed += Seconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    one.execute([&] { poly::multiply_detail::ProductStreamingHashed(p, q, b.Get()); });
    hashed += Seconds(std::chrono::steady_clock::now() - start);
    if (!taken) state.SkipWithError("direct addressing refused");
  }
  const double products = static_cast<double>(p.size()) * static_cast<double>(q.size());
  state.counters["addressed_over_hashed"] = addressed / hashed;
  state.counters["offsets_per_product"] =
      static_cast<double>(std::int64_t{2} << state.range(2)) / products;
}

// The shards by direct addressing over the shards through the hash, on range(0) threads, for
// the sparse product of two lists of 5000 terms with exponents random in [0, 2^range(1)) and the
// square of one list of range(2) terms over [0, 2^range(1)) where range(2) is not 0: where it
// pays decides kShardsAddressedLeastThreads.
void BM_ShardsAddressedOverHashed(benchmark::State& state) {
  Threads threads(static_cast<int>(state.range(0)));
  const auto bits = static_cast<int>(state.range(1));
  const bool square = state.range(2) != 0;
  const std::vector<poly::TTerm> p = SparseTerms(square ? state.range(2) : 5000, bits, 3);
  const std::vector<poly::TTerm> q = SparseTerms(5000, bits, 4);
  using poly::multiply_detail::ShardSums;
  auto run = [&](ShardSums sums, poly::TPoly R) {
    if (square)
      poly::multiply_detail::SquareStreamingSharded(p, R, nullptr, sums);
    else
      poly::multiply_detail::ProductStreamingSharded(p, q, R, nullptr, sums);
  };
  double addressed = 0;
  double hashed = 0;
  for (auto _ : state) {
    poly::PolyGuard a, b;
    auto start = std::chrono::steady_clock::now();
    threads.arena.execute([&] { run(ShardSums::kAddressed, a.Get()); });
    addressed += Seconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    threads.arena.execute([&] { run(ShardSums::kHashed, b.Get()); });
    hashed += Seconds(std::chrono::steady_clock::now() - start);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["addressed_ms"] = 1000 * addressed / iterations;
  state.counters["hashed_ms"] = 1000 * hashed / iterations;
  state.counters["addressed_over_hashed"] = addressed / hashed;
}

void BM_ProductPathsWithHoles(benchmark::State& state) {
  const std::vector<poly::TTerm> p = NearDense(state.range(0), 11);
  std::mt19937 rng(12);
  std::vector<poly::TTerm> q;
  const auto span = static_cast<std::uint32_t>(state.range(1) * state.range(2));
  for (std::int64_t i = 0; i < state.range(1); ++i)
    q.push_back({static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng() % span)});
  DenseOverStreaming(state, p, q);
  // The products for every exponent of the result's span.
  state.counters["crowding"] = static_cast<double>(state.range(0) * state.range(1)) /
                               (1.6 * static_cast<double>(state.range(0)) + span);
}

BENCHMARK(BM_ProductDense)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProductSparse)
    ->Args({1, 23})
    ->Args({2, 23})
    ->Args({3, 23})
    ->Args({4, 23})
    ->Args({8, 23})
    ->Args({8, 22})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProductUnbalanced)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ProductPaths)
    ->Args({16, 16})
    ->Args({32, 32})
    ->Args({48, 48})
    ->Args({64, 64})
    ->Args({96, 96})
    ->Args({128, 128})
    ->Args({1000, 2})
    ->Args({1000, 4})
    ->Args({1000, 8})
    ->Args({4000, 1})
    ->Args({4000, 2})
    ->Args({300, 16})
    ->Args({300, 32});

BENCHMARK(BM_ProductAddressedOverHashed)
    ->Args({5000, 5000, 23})
    ->Args({5000, 5000, 24})
    ->Args({3000, 3000, 24})
    ->Args({3000, 3000, 25})
    ->Args({1000, 1000, 21})
    ->Args({1000, 1000, 23})
    ->Args({1000, 1000, 24})
    ->Args({1000, 1000, 25})
    ->Args({100, 100, 15})
    ->Args({100, 100, 17})
    ->Args({100, 100, 18})
    ->Args({100, 100, 19})
    ->Args({20000, 50, 21})
    ->Args({20000, 50, 23})
    ->Args({20000, 50, 24})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ShardsAddressedOverHashed)
    ->Args({3, 23, 0})
    ->Args({4, 23, 0})
    ->Args({8, 23, 0})
    ->Args({3, 22, 10000})
    ->Args({4, 22, 10000})
    ->Args({8, 22, 10000})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ProductPathsWithHoles)
    ->Args({200, 200, 6})
    ->Args({1000, 100, 10})
    ->Args({1000, 50, 20})
    ->Args({4000, 100, 10})
    ->Args({4000, 30, 10})
    ->Args({4000, 20, 10})
    ->Args({4000, 12, 10})
    ->Args({4000, 8, 10})
    ->Args({1000, 30, 30})
    ->Args({1000, 20, 40})
    ->Args({10000, 500, 10})
    ->Args({65536, 500, 10})
    ->Args({65536, 64, 100})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
