// One number-theoretic transform modulo the first prime, forward or inverse, in place on a warm
// buffer of random residues, through the kernels the processor would use: range(0) 0 forward,
// 1 inverse; range(1) the size's log2; range(2) threads (a oneTBB arena of that many; pin the
// process with taskset to at least that many cores). The squares, products and the difference
// spend most of their time here. Counters: threads, ns_per_value_level (one thread's time per
// value and level, i.e. wall time times threads over size * log2 size).
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "poly/zmod32/kernels.h"
#include "poly/zmod32/roots.h"
#include "poly/zmod32/transform.h"

namespace {

void BM_Transform(benchmark::State& state) {
  const bool inverse = state.range(0) != 0;
  const int log_size = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  const std::size_t size = std::size_t{1} << log_size;
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
  tbb::task_arena arena(threads);
  const auto tables = poly::zmod32::RootsFor(size);
  const poly::zmod32::PrimeRoots roots = tables->Of(0);
  const poly::zmod32::Field& f = poly::zmod32::kFields[0];
  const poly::zmod32::Kernels& kernels = poly::zmod32::ActiveKernels();
  std::vector<std::uint32_t> a(size);
  std::mt19937 rng(20261226);
  for (auto& v : a) v = static_cast<std::uint32_t>(rng() % f.p);
  // Either way the values stay residues, so the buffer is transformed again and again.
  auto run = [&] {
    if (inverse)
      poly::zmod32::InverseTransform(a.data(), size, f, roots, kernels);
    else
      poly::zmod32::ForwardTransform(a.data(), size, f, roots, kernels);
  };
  arena.execute(run);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    arena.execute(run);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = threads;
  state.counters["ns_per_value_level"] =
      seconds * 1e9 * threads /
      (static_cast<double>(state.iterations()) * static_cast<double>(size) * log_size);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

void TransformArgs(benchmark::internal::Benchmark* b) {
  for (const std::int64_t inverse : {0, 1})
    for (std::int64_t log_size = 12; log_size <= 25; ++log_size)
      for (const std::int64_t threads : {1, 2, 8}) b->Args({inverse, log_size, threads});
}

BENCHMARK(BM_Transform)
    ->Apply(TransformArgs)
    ->ArgNames({"inverse", "log2", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
