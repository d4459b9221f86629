#include "poly/parallelism.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Workers take about 80 MiB of address space each and may have a quarter of the limit; the
// calling thread is always there, and the machine's threads are the most there can be.
TEST(ThreadsWithin, KeepsTheWorkersToAQuarterOfTheLimit) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  const struct {
    std::size_t limit, available, threads;
  } cases[] = {
      {0, 8, 1},
      {64 * MiB, 8, 1},
      {319 * MiB, 8, 1},
      {320 * MiB, 8, 2},
      {1024 * MiB, 8, 4},
      {1024 * MiB, 2, 2},
      {std::size_t{64} * 1024 * MiB, 15, 15},
      {1024 * MiB, 0, 1},
      {~std::size_t{0}, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit / MiB << " MiB, " << c.available << " threads");
    EXPECT_EQ(poly::ThreadsWithin(c.limit, c.available), c.threads);
  }
}

// The cores this process may use, in order.
std::vector<int> OwnCores() {
  cpu_set_t all;
  CPU_ZERO(&all);
  EXPECT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) cores.push_back(cpu);
  }
  return cores;
}

// Every thread that takes part in parallel work runs on the core of its place in the work, no
// two on one, and each task sees it there; once the holder is gone, the thread that made it may
// run on all its cores again.
TEST(ThreadsOnOwnCores, EachThreadOfTheWorkRunsOnACoreOfItsOwn) {
  const std::vector<int> cores = OwnCores();
  if (cores.size() < 2) GTEST_SKIP() << "one core: nothing is pinned";
  if (static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()) != cores.size())
    GTEST_SKIP() << "the parallel library runs fewer threads than there are cores";
  {
    const poly::ThreadsOnOwnCores pinned;
    std::mutex mutex;
    std::set<std::pair<int, int>> seen;  // (place in the work, core)
    std::atomic<std::size_t> begun{0};
    // Each task waits a moment for the others, so that several threads take part.
    tbb::parallel_for(std::size_t{0}, 64 * cores.size(), [&](std::size_t) {
      begun.fetch_add(1);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
      const int slot = tbb::this_task_arena::current_thread_index();
      cpu_set_t mine;
      CPU_ZERO(&mine);
      ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
      const int cpu = ::sched_getcpu();
      const std::lock_guard lock(mutex);
      ASSERT_GE(slot, 0);
      ASSERT_LT(static_cast<std::size_t>(slot), cores.size());
      EXPECT_EQ(CPU_COUNT(&mine), 1) << "place " << slot;
      EXPECT_TRUE(CPU_ISSET(cores[static_cast<std::size_t>(slot)], &mine)) << "place " << slot;
      seen.insert({slot, cpu});
    });
    for (const auto& [slot, cpu] : seen)
      EXPECT_EQ(cpu, cores[static_cast<std::size_t>(slot)]) << "place " << slot;
  }
  EXPECT_EQ(OwnCores(), cores);
}

// Where the library may run fewer threads than there are cores, as under an address-space limit,
// no thread is pinned.
TEST(ThreadsOnOwnCores, FewerThreadsThanCoresPinNothing) {
  const std::vector<int> cores = OwnCores();
  if (cores.size() < 2) GTEST_SKIP() << "one core: nothing is pinned";
  const tbb::global_control fewer(tbb::global_control::max_allowed_parallelism, cores.size() - 1);
  const poly::ThreadsOnOwnCores pinned;
  std::atomic<bool> allFree{true};
  tbb::parallel_for(std::size_t{0}, std::size_t{1000}, [&](std::size_t) {
    if (OwnCores() != cores) allFree = false;
  });
  EXPECT_TRUE(allFree);
}

}  // namespace
