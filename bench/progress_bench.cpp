// The cost of telling progress: each long operation on large input run with no Progress and with
// one that counts its calls and always goes on, alternately in the same iterations. Counters:
//   ms, with_progress_ms  the time per run of each;
//   with_over_without     their ratio (1 means the reports cost nothing measurable);
//   reports               the calls the Progress got in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "poly/multiply/square.h"
#include "poly/poly_text.h"
#include "poly/progress.h"
#include "poly/shift/difference.h"
#include "poly/term_list.h"
#include "polyfile/reader.h"
#include "rt/int_text.h"
#include "support/file_testing.h"
#include "support/poly_testing.h"

namespace {

using testing_support::MakePoly;
using testing_support::Terms;

class CountingProgress : public poly::Progress {
 public:
  bool Continue(double) override {
    ++calls;
    return true;
  }
  std::int64_t calls = 0;
};

// One run of the operation, given a Progress or none.
using Run = std::function<void(poly::Progress*)>;

void Compare(benchmark::State& state, const Run& run) {
  double without = 0;
  double with = 0;
  CountingProgress counting;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    run(nullptr);
    without += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    counting.calls = 0;
    start = std::chrono::steady_clock::now();
    run(&counting);
    with += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ms"] = without / runs * 1e3;
  state.counters["with_progress_ms"] = with / runs * 1e3;
  state.counters["with_over_without"] = with / without;
  state.counters["reports"] = static_cast<double>(counting.calls);
}

Terms Dense(std::int64_t n) {
  std::mt19937 rng(1);
  Terms terms;
  for (std::int64_t i = n - 1; i >= 0; --i)
    terms.push_back({static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(i)});
  return terms;
}

Terms Sparse(std::int64_t n) {
  std::mt19937 rng(2);
  Terms terms;
  for (std::int64_t i = 0; i < n; ++i)
    terms.push_back({static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng() >> 2)});
  return terms;
}

// Replaces a result of its own, released outside the operation's share of the time only when the
// next run replaces it: both runs pay the same.
Run Replacing(const Terms& terms, void (*operation)(poly::TPoly, poly::TPoly&, poly::Progress*)) {
  auto P = std::make_shared<poly::PolyGuard>(MakePoly(terms));
  return [P, operation](poly::Progress* progress) {
    poly::TPoly R = nullptr;
    operation(P->Get(), R, progress);
    poly::PolyGuard release(R);
  };
}

void BM_SquareDenseProgress(benchmark::State& state) {
  Compare(state, Replacing(Dense(state.range(0)), poly::SquarePoly));
}
void BM_SquareSparseProgress(benchmark::State& state) {
  Compare(state, Replacing(Sparse(state.range(0)), poly::SquarePoly));
}
void BM_DiffDenseProgress(benchmark::State& state) {
  Compare(state, Replacing(Dense(state.range(0) + 1), poly::DiffPoly));
}
void BM_PolyTextProgress(benchmark::State& state) {
  auto P = std::make_shared<poly::PolyGuard>(MakePoly(Dense(state.range(0))));
  Compare(state, [P](poly::Progress* progress) {
    benchmark::DoNotOptimize(poly::PolyText(P->Get(), U'x', 'P', progress).data());
  });
}
void BM_ReadPolyProgress(benchmark::State& state) {
  std::string text;
  for (const poly::TTerm& t : Dense(state.range(0))) {
    rt::AppendInt(text, t.Coef);
    text += ' ';
    rt::AppendInt(text, t.Exp);
    text += ' ';
    if (t.Exp % 10 == 0) text += '\n';
  }
  testing_support::TempDir dir;
  const std::string path = dir.Write("p.txt", text);
  Compare(state, [&path](poly::Progress* progress) {
    poly::PolyGuard list;
    polyfile::ReadPoly(path, list.Get(), progress);
  });
}

BENCHMARK(BM_SquareDenseProgress)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareSparseProgress)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffDenseProgress)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolyTextProgress)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPolyProgress)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
