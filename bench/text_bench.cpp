// The text line of long lists against the one-buffer bound, on 1, 2 and 8 threads (an arena of
// that many): the same line written with std::to_chars into one buffer, large enough from the
// start, straight from an array of terms (no list, no measuring pass); on more than one thread
// the bound is split between them, each writing its share of the array into its own region of one
// buffer sized for the longest terms, the regions left apart (the least any threaded writer
// costs). Counters, per line:
//   whole_ms, bound_ms     PolyLine made whole (the window's line) and the bound;
//   ratio_vs_bound         the first over the second (the target is 1.2 at most on every count);
//   pieces_ms              PolyLine handed over in pieces (the batch front end's line, each piece
//                          dropped), and pieces_vs_bound;
//   string_ms              PolyText, a string, and string_vs_bound (a string is filled by one
//                          thread before it is written where threads share the work);
//   threads                the arena's threads.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "poly/poly_text.h"
#include "poly/term_list.h"

namespace {

using poly::TTerm;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Full-range coefficients and exponents, a tenth of each drawn from 0, 1 and -1.
const std::vector<TTerm>& FullRange(std::size_t n) {
  static std::vector<TTerm> terms;
  if (terms.size() != n) {
    std::mt19937 rng(20261223);
    terms.resize(n);
    auto draw = [&] {
      return rng() % 10 == 0 ? static_cast<std::int32_t>(rng() % 3) - 1
                             : static_cast<std::int32_t>(rng());
    };
    for (auto& t : terms) t = {draw(), draw()};
  }
  return terms;
}

// The longest text one term can take: '+' or '-', ten digits, '*', the letter, '^', eleven.
constexpr std::size_t kLongestTerm = 25;

char* WriteTerm(char* p, char* end, const TTerm& t, bool first) {
  const auto [c, e] = t;
  if (c == 0) return p;
  if (c > 0 && !first) *p++ = '+';
  if (c != 1 || e == 0) p = std::to_chars(p, end, c).ptr;
  if (e == 0) return p;
  if (c != 1) *p++ = '*';
  *p++ = 'x';
  if (e >= 2 || e < 0) {
    *p++ = '^';
    p = std::to_chars(p, end, e).ptr;
  }
  return p;
}

std::size_t OneBuffer(const std::vector<TTerm>& terms, char* out) {
  char* p = out;
  char* const end = out + 4 + terms.size() * kLongestTerm;
  *p++ = 'P';
  *p++ = ' ';
  *p++ = '=';
  *p++ = ' ';
  for (std::size_t k = 0; k < terms.size(); ++k) p = WriteTerm(p, end, terms[k], k == 0);
  return static_cast<std::size_t>(p - out);
}

void SplitBuffer(const std::vector<TTerm>& terms, char* out) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, terms.size(), 2048),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      char* p = out + r.begin() * kLongestTerm;
                      char* const end = out + r.end() * kLongestTerm;
                      for (std::size_t k = r.begin(); k < r.end(); ++k)
                        p = WriteTerm(p, end, terms[k], k == 0);
                      benchmark::DoNotOptimize(p);
                    });
}

void Measure(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const std::vector<TTerm>& terms = FullRange(n);
  poly::PolyGuard list;
  poly::TermAppender(list.Get()).AppendMany(terms);
  double ours = 0;
  double bound = 0;
  double whole = 0;
  double pieces = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string line = poly::PolyText(list.Get(), U'x', 'P');
    ours += Seconds(std::chrono::steady_clock::now() - start);
    state.PauseTiming();
    const std::size_t ourSize = line.size();
    std::string().swap(line);
    {
      start = std::chrono::steady_clock::now();
      const poly::PolyLine made(list.Get(), U'x', 'P', poly::PolyLine::Making::kWhole);
      benchmark::DoNotOptimize(made.Held()->data());
      whole += Seconds(std::chrono::steady_clock::now() - start);
    }
    {
      start = std::chrono::steady_clock::now();
      const poly::PolyLine later(list.Get(), U'x', 'P', poly::PolyLine::Making::kPieces);
      std::size_t size = 0;
      later.WritePieces([&](std::string_view piece) {
        benchmark::DoNotOptimize(piece.data());
        size += piece.size();
      });
      pieces += Seconds(std::chrono::steady_clock::now() - start);
      if (size != ourSize) state.SkipWithError("the pieces make another line");
    }
    {
      // A fresh buffer each time, as the line's is: its pages are met while it is written.
      start = std::chrono::steady_clock::now();
      auto buffer = std::make_unique_for_overwrite<char[]>(4 + n * kLongestTerm);
      if (threads == 1) {
        const std::size_t size = OneBuffer(terms, buffer.get());
        if (size != ourSize) state.SkipWithError("the bound wrote another line");
      } else {
        SplitBuffer(terms, buffer.get());
      }
      bound += Seconds(std::chrono::steady_clock::now() - start);
    }
    ++runs;
    state.ResumeTiming();
  }
  state.counters["whole_ms"] = whole / runs * 1e3;
  state.counters["bound_ms"] = bound / runs * 1e3;
  state.counters["ratio_vs_bound"] = whole / bound;
  state.counters["pieces_ms"] = pieces / runs * 1e3;
  state.counters["pieces_vs_bound"] = pieces / bound;
  state.counters["string_ms"] = ours / runs * 1e3;
  state.counters["string_vs_bound"] = ours / bound;
  state.counters["threads"] = tbb::this_task_arena::max_concurrency();
}

void BM_PolyTextVsOneBuffer(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(1)));
  arena.execute([&] { Measure(state); });
}

BENCHMARK(BM_PolyTextVsOneBuffer)
    ->ArgsProduct({{1000000, 10000000}, {1, 2, 8}})
    ->ArgNames({"n", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
