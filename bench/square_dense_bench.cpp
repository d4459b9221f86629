// The dense square of the largest list whose square fits the term limit (2^23 terms), list to
// list, beside FLINT's fastest route for it: Kronecker substitution on FLINT's threaded integer
// FFT (flint_mpn_mul_fft_main), packing and unpacking included, vector to vector. Both run with
// the same number of threads, range(0) (ours in a oneTBB arena of that many threads, FLINT through
// flint_set_num_threads); pin the process (taskset) to at least that many cores. Counters:
//   threads, ms (ours), flint_ms, ratio_vs_flint (ours over FLINT's, in the same iterations).
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "poly/multiply/square.h"
#include "poly/term_list.h"

#ifdef POLYCALC_HAVE_FLINT
#include "bench/flint_peers.h"
#endif

namespace {

constexpr std::int64_t kTerms = std::int64_t{1} << 23;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Exponents n-1 down to 0, full-range coefficients.
std::vector<std::uint32_t> DenseCoefs(std::int64_t n) {
  std::mt19937 rng(1);
  std::vector<std::uint32_t> coefs(static_cast<std::size_t>(n));
  for (auto& c : coefs) c = static_cast<std::uint32_t>(rng());
  return coefs;
}

#ifdef POLYCALC_HAVE_FLINT
using bench::Kronecker;
#endif

void BM_SquareDenseLargest(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
  tbb::task_arena arena(threads);
  const std::vector<std::uint32_t> coefs = DenseCoefs(kTerms);
  poly::PolyGuard P;
  {
    poly::TermAppender tail(P.Get());
    for (std::int64_t e = kTerms - 1; e >= 0; --e)
      tail.Append(static_cast<std::int32_t>(coefs[static_cast<std::size_t>(e)]),
                  static_cast<std::int32_t>(e));
  }
#ifdef POLYCALC_HAVE_FLINT
  flint_set_num_threads(threads);
  Kronecker peer(coefs, coefs);
  bool checked = false;
#endif
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    poly::TPoly R = nullptr;
    auto start = std::chrono::steady_clock::now();
    arena.execute([&] { poly::SquarePoly(P.Get(), R); });
    ours += Seconds(std::chrono::steady_clock::now() - start);
    state.PauseTiming();
#ifdef POLYCALC_HAVE_FLINT
    start = std::chrono::steady_clock::now();
    peer.Run();
    theirs += Seconds(std::chrono::steady_clock::now() - start);
    if (!checked) {
      // R lists the square from the highest exponent down.
      std::size_t k = 2 * static_cast<std::size_t>(kTerms) - 1;
      for (const poly::TTermNode* t = R->Next; t != nullptr; t = t->Next) {
        --k;
        if (static_cast<std::uint32_t>(t->Coef) != peer.At(k) ||
            t->Exp != static_cast<std::int32_t>(k)) {
          state.SkipWithError("FLINT's square differs");
          break;
        }
      }
      checked = true;
    }
#endif
    poly::FreePoly(R);
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["ms"] = ours / runs * 1e3;
#ifdef POLYCALC_HAVE_FLINT
  flint_set_num_threads(1);
  state.counters["flint_ms"] = theirs / runs * 1e3;
  state.counters["ratio_vs_flint"] = ours / theirs;
#endif
}

BENCHMARK(BM_SquareDenseLargest)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
