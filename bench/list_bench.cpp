// Building and releasing long lists: the node pool (term by term through TermAppender, and in one
// run through AppendMany) against a node per heap block, as the lists were made before the pool.
// Counters, per list of state.range(0) terms:
//   build_ms, free_ms                the pool, term by term, and FreePoly;
//   many_ms                          the pool, one AppendMany from arrays;
//   heap_build_ms, heap_free_ms      a heap block per node, linked as it is made, released node
//                                    by node;
//   build_ratio, many_ratio, free_ratio  the pool's times over the heap blocks';
//   threads                          the threads the parallel library may use.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cstdint>
#include <new>
#include <vector>

#include "poly/term_list.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_ListBuildAndFree(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  std::vector<std::int32_t> coefs(static_cast<std::size_t>(n));
  std::vector<std::int32_t> exps(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    coefs[static_cast<std::size_t>(i)] = i * 7 + 1;
    exps[static_cast<std::size_t>(i)] = n - i;
  }
  double build = 0, many = 0, release = 0, heapBuild = 0, heapFree = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    poly::TPoly L = nullptr;
    poly::NewPoly(L);
    {
      poly::TermAppender tail(L);
      for (std::int32_t i = 0; i < n; ++i) tail.Append(coefs[i], exps[i]);
    }
    build += Seconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    poly::FreePoly(L);
    release += Seconds(std::chrono::steady_clock::now() - start);

    start = std::chrono::steady_clock::now();
    poly::NewPoly(L);
    poly::TermAppender(L).AppendMany(coefs.data(), exps.data(), coefs.size());
    many += Seconds(std::chrono::steady_clock::now() - start);
    poly::FreePoly(L);

    start = std::chrono::steady_clock::now();
    auto* head = new poly::TTermNode{0, 0, nullptr};
    poly::TTermNode* last = head;
    for (std::int32_t i = 0; i < n; ++i) {
      last->Next = new poly::TTermNode{coefs[i], exps[i], nullptr};
      last = last->Next;
    }
    heapBuild += Seconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    while (head != nullptr) {
      poly::TTermNode* next = head->Next;
      delete head;
      head = next;
    }
    heapFree += Seconds(std::chrono::steady_clock::now() - start);
    ++runs;
  }
  state.counters["build_ms"] = build / runs * 1e3;
  state.counters["many_ms"] = many / runs * 1e3;
  state.counters["free_ms"] = release / runs * 1e3;
  state.counters["heap_build_ms"] = heapBuild / runs * 1e3;
  state.counters["heap_free_ms"] = heapFree / runs * 1e3;
  state.counters["build_ratio"] = build / heapBuild;
  state.counters["many_ratio"] = many / heapBuild;
  state.counters["free_ratio"] = release / heapFree;
  state.counters["threads"] = tbb::this_task_arena::max_concurrency();
}

BENCHMARK(BM_ListBuildAndFree)
    ->Arg(1000)
    ->Arg(1000000)
    ->Arg(16777216)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
