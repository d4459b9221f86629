// The value at a point of 10^6 terms: the evaluation that shares the squares of X between terms,
// against the power formed afresh for every term (the same binary method, rt::IntPower) and
// against the literal reference model. The "ratio" counters are the shared-squares time over each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

#include "poly/term_list.h"
#include "poly/value.h"
#include "rt/errors.h"
#include "rt/power.h"
#include "support/reference_value.h"

namespace {

constexpr std::int32_t kTerms = 1000000;

// Full-range coefficients; exponents from kTerms - 1 down to 0 (dense), or the 10^4 exponents
// 0, -1, ..., -9999 over and over, where every power of 3 stays inside the extended range.
poly::PolyGuard MakeList(bool negativeCycle) {
  std::mt19937 random(42);
  poly::PolyGuard list;
  poly::TermAppender tail(list.Get());
  for (std::int32_t i = 0; i < kTerms; ++i) {
    const std::int32_t e = negativeCycle ? -(i % 10000) : kTerms - 1 - i;
    tail.Append(static_cast<std::int32_t>(random()), e);
  }
  return list;
}

struct Shape {
  bool negativeCycle;
  std::int32_t x;
};
const Shape kShapes[] = {{false, -1}, {true, 3}};

const poly::PolyGuard& List(const Shape& shape) {
  static const poly::PolyGuard dense = MakeList(false);
  static const poly::PolyGuard cycle = MakeList(true);
  return shape.negativeCycle ? cycle : dense;
}

// The evaluation with each power squared afresh, in the same production code.
double PerTermValue(poly::TPoly L, std::int32_t X) {
  double S = +0.0;
  for (const poly::TTermNode* node = L->Next; node != nullptr; node = node->Next) {
    const rt::Extended term = static_cast<rt::Extended>(node->Coef) * rt::IntPower(X, node->Exp);
    S = static_cast<double>(static_cast<rt::Extended>(S) + term);
    if (!std::isfinite(S)) throw rt::OverflowError();
  }
  return S;
}

void BM_ValueSharedSquares(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  const poly::TPoly list = List(shape).Get();
  for (auto _ : state) benchmark::DoNotOptimize(poly::PolyValue(list, shape.x));
  state.SetItemsProcessed(state.iterations() * kTerms);
}

void BM_ValuePerTermPower(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  const poly::TPoly list = List(shape).Get();
  for (auto _ : state) benchmark::DoNotOptimize(PerTermValue(list, shape.x));
  state.SetItemsProcessed(state.iterations() * kTerms);
}

void BM_ValueReferenceModel(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  const poly::TPoly list = List(shape).Get();
  for (auto _ : state) benchmark::DoNotOptimize(testing_support::ReferencePolyValue(list, shape.x));
  state.SetItemsProcessed(state.iterations() * kTerms);
}

template <class F>
double Seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(f());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// All three in every iteration, so the ratios come from one run on the same machine state; the
// reported time is the shared-squares evaluation's. Fails the run if the results differ.
void BM_ValueRatios(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  const poly::TPoly list = List(shape).Get();
  double fast = 0, perTerm = 0, reference = 0;
  for (auto _ : state) {
    double a = 0, b = 0, c = 0;
    const double tFast = Seconds([&] { return a = poly::PolyValue(list, shape.x); });
    perTerm += Seconds([&] { return b = PerTermValue(list, shape.x); });
    reference += Seconds([&] { return c = testing_support::ReferencePolyValue(list, shape.x); });
    fast += tFast;
    state.SetIterationTime(tFast);
    if (a != b || a != c) state.SkipWithError("the evaluations differ");
  }
  state.counters["ratio_vs_per_term"] = fast / perTerm;
  state.counters["ratio_vs_reference"] = fast / reference;
}

BENCHMARK(BM_ValueSharedSquares)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValuePerTermPower)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueReferenceModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueRatios)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
