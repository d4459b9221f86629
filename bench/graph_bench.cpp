// The graph's sampling: a redraw after a zoom (three curves of 10^4 terms at two points per pixel
// of an 800-pixel plot) and the first graph of a 10^6-term P (copy of the list, sort, bounds,
// sampling, y scale and range), each on 4 threads and on every thread the machine has; the first
// graph of P of 2^23 dense terms beside Q and R = P^2, with the choice of the y scale and the
// turning away of the long curves from the roots on their own. Targets: 30 ms for the redraw, 1 s
// for the first graph on 4 cores, and the scale and the roots' refusal a few milliseconds of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include "analysis/curve_roots.h"
#include "analysis/graph_curve.h"
#include "analysis/view_ranges.h"
#include "poly/term_list.h"

namespace {

constexpr std::size_t kPoints = 1601;

// Full-range coefficients over exponents 0..terms-1 (dense, highest first, as results come), or
// the same terms shuffled over exponents spread across -10^6..10^6 (gaps, a pole, no order).
std::vector<poly::TTerm> MakeTerms(std::int32_t terms, bool spread, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<poly::TTerm> result(static_cast<std::size_t>(terms));
  std::uniform_int_distribution<std::int32_t> exp(-1000000, 1000000);
  for (std::int32_t i = 0; i < terms; ++i) {
    result[static_cast<std::size_t>(i)] = {static_cast<std::int32_t>(random()),
                                           spread ? exp(random) : terms - 1 - i};
  }
  return result;
}

int Threads(const benchmark::State& state) {
  return state.range(1) == 0 ? tbb::info::default_concurrency() : static_cast<int>(state.range(1));
}

template <typename Body>
void InArena(int threads, Body&& body) {
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
  tbb::task_arena arena(threads);
  arena.execute(body);
}

void BM_GraphRedrawAfterZoom(benchmark::State& state) {
  const bool spread = state.range(0) != 0;
  std::vector<analysis::GraphCurve> curves;
  for (std::uint64_t seed = 1; seed <= 3; ++seed)
    curves.emplace_back(MakeTerms(10000, spread, seed));
  std::vector<std::vector<double>> values(3, std::vector<double>(kPoints));
  InArena(Threads(state), [&] {
    for (auto _ : state) {
      for (std::size_t i = 0; i < curves.size(); ++i) curves[i].Sample(-0.9, 0.7, values[i]);
      benchmark::DoNotOptimize(values.data());
    }
  });
  state.counters["threads"] = Threads(state);
}
BENCHMARK(BM_GraphRedrawAfterZoom)
    ->ArgsProduct({{0, 1}, {1, 4, 0}})
    ->ArgNames({"spread", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GraphFirstOfMillionTerms(benchmark::State& state) {
  const bool spread = state.range(0) != 0;
  const std::vector<poly::TTerm> terms = MakeTerms(1000000, spread, 7);
  poly::PolyGuard list;
  poly::TermAppender(list.Get()).AppendMany(terms);
  std::vector<double> values(kPoints);
  InArena(Threads(state), [&] {
    for (auto _ : state) {
      const analysis::GraphCurve curve(analysis::CopyTerms(list.Get()));
      const analysis::GraphCurve* shown[] = {&curve};
      const analysis::GraphInterval x = analysis::FirstXRange(shown);
      curve.Sample(x.lo, x.hi, values);
      const std::span<const double> sampled[] = {values};
      const analysis::YScale scale = analysis::ChooseYScale(sampled);
      benchmark::DoNotOptimize(analysis::ScaledYRange(sampled, scale));
    }
  });
  state.counters["threads"] = Threads(state);
}
BENCHMARK(BM_GraphFirstOfMillionTerms)
    ->ArgsProduct({{0, 1}, {1, 4, 0}})
    ->ArgNames({"spread", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// P of 2^23 dense terms, Q = x^3 - x + 1 and R = P^2 (as a curve of 2^24 dense terms, which is
// the size it has) as the first graph makes them: range 0 the whole first frame, range 1 only
// the choice of the y scale and range from the sampled values, range 2 only the roots' turning
// the long curves away.
void BM_GraphFirstOfTwoTo23Terms(benchmark::State& state) {
  const std::vector<poly::TTerm> p = MakeTerms(1 << 23, false, 11);
  const std::vector<poly::TTerm> r = MakeTerms(1 << 24, false, 12);
  const std::vector<poly::TTerm> q = {{1, 3}, {-1, 1}, {1, 0}};
  poly::PolyGuard pList;
  poly::TermAppender(pList.Get()).AppendMany(p);
  const analysis::GraphCurve pCurve(p);
  const analysis::GraphCurve qCurve(q);
  const analysis::GraphCurve rCurve(r);
  const analysis::GraphCurve* curves[] = {&pCurve, &qCurve, &rCurve};
  const analysis::GraphInterval x = analysis::FirstXRange(curves);
  std::vector<std::vector<double>> values(3, std::vector<double>(kPoints));
  for (std::size_t i = 0; i < 3; ++i) curves[i]->Sample(x.lo, x.hi, values[i]);
  const std::vector<std::span<const double>> sampled(values.begin(), values.end());
  InArena(Threads(state), [&] {
    for (auto _ : state) {
      switch (state.range(0)) {
        case 0: {
          const analysis::GraphCurve curve(analysis::CopyTerms(pList.Get()));
          const analysis::GraphCurve* shown[] = {&curve, &qCurve, &rCurve};
          const analysis::GraphInterval first = analysis::FirstXRange(shown);
          for (std::size_t i = 0; i < 3; ++i) shown[i]->Sample(first.lo, first.hi, values[i]);
          const analysis::YScale scale = analysis::ChooseYScale(sampled);
          benchmark::DoNotOptimize(analysis::ScaledYRange(sampled, scale));
          break;
        }
        case 1: {
          const analysis::YScale scale = analysis::ChooseYScale(sampled);
          benchmark::DoNotOptimize(analysis::ScaledYRange(sampled, scale));
          break;
        }
        default:
          benchmark::DoNotOptimize(analysis::CurveRealRoots(pCurve));
          benchmark::DoNotOptimize(analysis::CurveRealRoots(rCurve));
      }
    }
  });
  state.counters["threads"] = Threads(state);
}
BENCHMARK(BM_GraphFirstOfTwoTo23Terms)
    ->ArgsProduct({{0, 1, 2}, {4, 0}})
    ->ArgNames({"part", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
