// The cost of telling progress: each long operation on large input run with no Progress and with
// one that counts its calls and always goes on, alternately in the same iterations. Counters:
//   ms, with_progress_ms  the time per run of each;
//   with_over_without     their ratio (1 means the reports cost nothing measurable);
//   reports               the calls the Progress got in one run.
// And how soon a stop is heard: each long operation and shape on one thread, its reports timed,
// asked to stop after a second where a whole run would take too long. Counters:
//   longest_gap_ms        the longest time between two reports, or from the start to the first
//                         or from the last to the end: a stop waits that long at worst (the
//                         target is 100 ms);
//   reports               the reports timed;
//   ns_per_work           time over the work the meters counted (1 when the costs the stages
//                         state are right).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "analysis/graph_curve.h"
#include "poly/derivative.h"
#include "poly/multiply/square.h"
#include "poly/poly_text.h"
#include "poly/progress.h"
#include "poly/shift/difference.h"
#include "poly/sum.h"
#include "poly/term_list.h"
#include "poly/value.h"
#include "polyfile/poly_writer.h"
#include "polyfile/reader.h"
#include "rt/int_text.h"
#include "support/file_testing.h"
#include "support/poly_testing.h"
#include "support/thread_testing.h"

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

// The terms as a polynomial file, ten terms a line.
std::string FileText(const Terms& terms) {
  std::string text;
  for (const poly::TTerm& t : terms) {
    rt::AppendInt(text, t.Coef);
    text += ' ';
    rt::AppendInt(text, t.Exp);
    text += ' ';
    if (t.Exp % 10 == 0) text += '\n';
  }
  return text;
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
  const std::string text = FileText(Dense(state.range(0)));
  testing_support::TempDir dir;
  const std::string path = dir.Write("p.txt", text);
  Compare(state, [&path](poly::Progress* progress) {
    poly::PolyGuard list;
    polyfile::ReadPoly(path, list.Get(), progress);
  });
}

// ---- The longest gap between reports -----------------------------------------------------------

// Times each report, and asks to stop at the first report once `budget` has passed.
class TimingProgress : public poly::Progress {
 public:
  explicit TimingProgress(std::chrono::milliseconds budget) : budget_(budget) {}
  bool Continue(double) override {
    const auto now = std::chrono::steady_clock::now();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
    ++calls_;
    return now - start_ < budget_;
  }
  void Counted(std::uint64_t work) override { work_ += work; }
  // After the run: the gap from the last report to the end counts too.
  void End() {
    const auto now = std::chrono::steady_clock::now();
    longest_ = std::max(longest_, now - last_);
    elapsed_ = now - start_;
  }
  double LongestMs() const { return std::chrono::duration<double, std::milli>(longest_).count(); }
  double ElapsedNs() const { return std::chrono::duration<double, std::nano>(elapsed_).count(); }
  std::size_t Calls() const { return calls_; }
  std::uint64_t Work() const { return work_; }

 private:
  std::chrono::milliseconds budget_;
  std::size_t calls_ = 0;
  std::uint64_t work_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
  std::chrono::steady_clock::duration longest_{};
  std::chrono::steady_clock::duration elapsed_{};
};

// Runs the operation on one thread (or `threads`), asked to stop once `budget` has passed (or
// whole), and tells the longest gap of the slowest iteration.
void Gaps(benchmark::State& state, const Run& run, std::chrono::milliseconds budget,
          int threads = 1) {
  double longest = 0;
  double calls = 0;
  double ns_per_work = 0;
  for (auto _ : state) {
    testing_support::WithThreads(threads, [&] {
      TimingProgress timing(budget);
      // Stopped, or failed on its own (a sparse square passing the term limit): either way
      // its last report is timed to the end.
      try {
        run(&timing);
      } catch (const std::exception&) {
      }
      timing.End();
      longest = std::max(longest, timing.LongestMs());
      calls = static_cast<double>(timing.Calls());
      ns_per_work =
          timing.Work() == 0 ? 0 : timing.ElapsedNs() / static_cast<double>(timing.Work());
    });
  }
  state.counters["longest_gap_ms"] = longest;
  state.counters["reports"] = calls;
  state.counters["ns_per_work"] = ns_per_work;
}

constexpr std::chrono::milliseconds kWhole = std::chrono::hours{24 * 365};
// As a user would: a stop asked for after a second.
constexpr std::chrono::milliseconds kSecond{1000};

// Exponents floor(4.5 i): the streaming square's own shape, most sums new.
Terms StreamingShape(std::int64_t n) {
  std::mt19937 rng(3);
  Terms terms;
  for (std::int64_t i = 0; i < n; ++i)
    terms.push_back({static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(i * 9 / 2)});
  return terms;
}

// The streaming square is stopped after a second: whole, its largest sizes take hours.
void BM_GapSquareStreaming(benchmark::State& state) {
  Gaps(state, Replacing(StreamingShape(state.range(0)), poly::SquarePoly), kSecond);
}
// As in the window: on all of eight threads, the square by shards.
void BM_GapSquareStreamingThreads(benchmark::State& state) {
  Gaps(state, Replacing(StreamingShape(state.range(0)), poly::SquarePoly), kSecond,
       static_cast<int>(state.range(1)));
}
void BM_GapSquareSparse(benchmark::State& state) {
  Gaps(state, Replacing(Sparse(state.range(0)), poly::SquarePoly), kSecond);
}
void BM_GapSquareDense(benchmark::State& state) {
  Gaps(state, Replacing(Dense(state.range(0)), poly::SquarePoly), kWhole);
}
void BM_GapDiffDense(benchmark::State& state) {
  Gaps(state, Replacing(Dense(state.range(0) + 1), poly::DiffPoly), kWhole);
}
void BM_GapDiffSparse(benchmark::State& state) {
  Terms terms = Sparse(state.range(0));
  for (poly::TTerm& t : terms) t.Exp &= (1 << 24) - 1;
  Gaps(state, Replacing(terms, poly::DiffPoly), kWhole);
}
// A few terms up to a high degree: the shift goes term by term, each a row of binomials as long
// as its exponent, made afresh or reached from the row before by Pascal's rule.
void BM_GapDiffFewTerms(benchmark::State& state) {
  Terms terms = Sparse(state.range(0));
  for (std::size_t i = 0; i < terms.size(); ++i)
    terms[i].Exp = static_cast<std::int32_t>((1 << 24) - 1 - (i % 2 == 0 ? i * 100000 : i * 10));
  Gaps(state, Replacing(terms, poly::DiffPoly), kWhole);
}
void BM_GapDerivative(benchmark::State& state) {
  auto P = std::make_shared<poly::PolyGuard>(MakePoly(Dense(state.range(0))));
  Gaps(
      state,
      [P](poly::Progress* progress) {
        poly::PolyGuard R;
        poly::Derivative(P->Get(), R.Get(), progress);
      },
      kWhole);
}
void BM_GapSum(benchmark::State& state) {
  auto P = std::make_shared<poly::PolyGuard>(MakePoly(Dense(state.range(0))));
  Gaps(
      state,
      [P](poly::Progress* progress) {
        poly::PolyGuard R;
        poly::SumPoly(P->Get(), P->Get(), R.Get(), progress);
      },
      kWhole);
}
void BM_GapPolyText(benchmark::State& state) {
  auto P = std::make_shared<poly::PolyGuard>(MakePoly(Dense(state.range(0))));
  Gaps(
      state,
      [P](poly::Progress* progress) {
        benchmark::DoNotOptimize(poly::PolyText(P->Get(), U'x', 'P', progress).data());
      },
      kWhole);
}
void BM_GapWritePoly(benchmark::State& state) {
  auto P = std::make_shared<poly::PolyGuard>(MakePoly(Dense(state.range(0))));
  auto dir = std::make_shared<testing_support::TempDir>();
  Gaps(
      state,
      [P, dir](poly::Progress* progress) {
        polyfile::WritePoly(dir->File("r.txt"), P->Get(), progress);
      },
      kWhole);
}
void BM_GapReadPoly(benchmark::State& state) {
  const std::string text = FileText(Dense(state.range(0)));
  auto dir = std::make_shared<testing_support::TempDir>();
  const std::string path = dir->Write("p.txt", text);
  Gaps(
      state,
      [dir, path](poly::Progress* progress) {
        poly::PolyGuard list;
        polyfile::ReadPoly(path, list.Get(), progress);
      },
      kWhole);
}
// Work with no Progress at all, timed whole: the value at a point, and the graph's sampling
// between two looks at its cancel flag (one group of four points).
void BM_GapValue(benchmark::State& state) {
  auto P = std::make_shared<poly::PolyGuard>(MakePoly(Sparse(state.range(0))));
  Gaps(
      state,
      [P](poly::Progress* progress) {
        progress->Continue(0);
        benchmark::DoNotOptimize(poly::PolyValue(P->Get(), 1));
      },
      kWhole);
}
void BM_GapGraphGroup(benchmark::State& state) {
  const analysis::GraphCurve curve(Dense(state.range(0)));
  std::vector<double> values(4);
  Gaps(
      state,
      [&curve, &values](poly::Progress* progress) {
        progress->Continue(0);
        curve.Sample(-0.9, 0.7, values);
      },
      kWhole);
}

BENCHMARK(BM_GapSquareStreaming)
    ->Arg(1 << 16)
    ->Arg(1 << 18)
    ->Arg(1 << 20)
    ->Arg(1 << 23)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_GapSquareStreamingThreads)
    ->Args({1 << 20, 8})
    ->Args({1 << 23, 8})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_GapSquareSparse)->Arg(1 << 15)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GapSquareDense)
    ->Arg(1 << 20)
    ->Arg(1 << 23)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_GapDiffDense)
    ->Arg(1 << 20)
    ->Arg(1 << 23)
    ->Arg((1 << 24) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_GapDiffSparse)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GapDiffFewTerms)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GapDerivative)->Arg(1 << 23)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GapSum)->Arg(1 << 23)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GapPolyText)->Arg(1 << 23)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GapWritePoly)->Arg(1 << 22)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GapReadPoly)->Arg(1 << 22)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GapValue)->Arg(1 << 23)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GapGraphGroup)->Arg(1 << 23)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_SquareDenseProgress)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareSparseProgress)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffDenseProgress)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolyTextProgress)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPolyProgress)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
