// The typed line read back, against the least a reader of its numbers costs: std::from_chars over
// the same line, stepping over each term's '*', letter and '^' by knowing where they stand, into
// an array (no checks, no list). Counters:
//   ms, bound_ms     ParsePoly's time per line (into a fresh list) and the bound's;
//   ratio_vs_bound   the first over the second;
//   mb_per_s         ParsePoly's bytes of line a second;
//   terms            the terms of the line.
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "poly/poly_parse.h"
#include "poly/poly_text.h"
#include "poly/term_list.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Full-range coefficients and exponents, none zero and none 0, 1 or -1 as an exponent, so every
// term is written "c*x^e" and the bound may step over the letter blindly.
std::vector<poly::TTerm> FullRange(std::size_t n) {
  std::mt19937 rng(20261225);
  std::vector<poly::TTerm> terms(n);
  for (auto& t : terms) {
    do t.Coef = static_cast<std::int32_t>(rng());
    while (t.Coef == 0 || t.Coef == 1);
    do t.Exp = static_cast<std::int32_t>(rng());
    while (t.Exp >= -1 && t.Exp <= 1);
  }
  return terms;
}

std::size_t Bound(const std::string& line, std::vector<poly::TTerm>& out) {
  const char* p = line.data() + 4;  // "P = "
  const char* const end = line.data() + line.size();
  std::size_t k = 0;
  while (p < end) {
    if (*p == '+') ++p;
    std::int32_t c = 0;
    std::int32_t e = 0;
    p = std::from_chars(p, end, c).ptr + 3;  // "*x^"
    p = std::from_chars(p, end, e).ptr;
    out[k++] = poly::TTerm{c, e};
  }
  return k;
}

void BM_ParsePolyVsFromChars(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<poly::TTerm> terms = FullRange(n);
  poly::PolyGuard source;
  poly::TermAppender(source.Get()).AppendMany(terms);
  const std::string line = poly::PolyText(source.Get(), U'x', 'P');
  std::vector<poly::TTerm> array(n);
  double ours = 0;
  double bound = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      poly::PolyGuard list;
      poly::ParsePoly(line, U'x', list.Get());
      ours += Seconds(std::chrono::steady_clock::now() - start);
      state.PauseTiming();
      if (poly::TermCount(list.Get()) != static_cast<std::int32_t>(n))
        state.SkipWithError("the line read back as another list");
    }
    start = std::chrono::steady_clock::now();
    const std::size_t read = Bound(line, array);
    bound += Seconds(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(array.data());
    if (read != n || array.back() != terms.back())
      state.SkipWithError("the bound read another list");
    ++runs;
    state.ResumeTiming();
  }
  state.counters["ms"] = ours / runs * 1e3;
  state.counters["bound_ms"] = bound / runs * 1e3;
  state.counters["ratio_vs_bound"] = ours / bound;
  state.counters["mb_per_s"] = static_cast<double>(line.size()) / (ours / runs) / 1e6;
  state.counters["terms"] = static_cast<double>(n);
}

BENCHMARK(BM_ParsePolyVsFromChars)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
