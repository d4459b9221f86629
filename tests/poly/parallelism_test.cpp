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
#include <optional>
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

// Each thread that takes part in parallel work is only moved as it enters: every task, on every
// thread, may run on all the process's cores, the work gives what it gives without the holder,
// and the thread that made the holder keeps its cores once it is gone. Where the moves land is the
// system's to keep or change; the batch front end's benchmark measures what they bring.
TEST(ThreadsOnOwnCores, ThreadsAreMovedAsTheyEnterAndLeftFree) {
  const std::vector<int> cores = OwnCores();
  if (cores.size() < 2) GTEST_SKIP() << "one core: no thread is moved";
  // Held as a program holds it: the library's threads end with it, and with them what they kept
  // of the observing.
  std::optional<poly::ThreadsWithinLimit> threads(std::in_place);
  {
    const poly::ThreadsOnOwnCores placed;
    std::mutex mutex;
    std::set<int> slots;
    std::atomic<std::size_t> pinned{0};
    std::atomic<std::uint64_t> sum{0};
    // Each task waits a moment for the others, so that several threads take part.
    tbb::parallel_for(std::size_t{0}, 16 * cores.size(), [&](std::size_t k) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
      cpu_set_t mine;
      CPU_ZERO(&mine);
      if (::sched_getaffinity(0, sizeof mine, &mine) != 0 ||
          static_cast<std::size_t>(CPU_COUNT(&mine)) != cores.size())
        pinned.fetch_add(1);
      sum.fetch_add(k * k);
      const std::lock_guard lock(mutex);
      slots.insert(tbb::this_task_arena::current_thread_index());
    });
    const std::uint64_t n = 16 * cores.size();
    EXPECT_EQ(sum.load(), (n - 1) * n * (2 * n - 1) / 6);
    EXPECT_EQ(pinned.load(), 0u);
    EXPECT_FALSE(slots.empty());
  }
  threads.reset();
  EXPECT_EQ(OwnCores(), cores);
}

// Where the library may run fewer threads than there are cores, as under an address-space limit,
// no thread is moved, and every one keeps all the cores.
TEST(ThreadsOnOwnCores, FewerThreadsThanCoresMoveNothing) {
  const std::vector<int> cores = OwnCores();
  if (cores.size() < 2) GTEST_SKIP() << "one core: no thread is moved";
  const tbb::global_control fewer(tbb::global_control::max_allowed_parallelism, cores.size() - 1);
  const poly::ThreadsOnOwnCores placed;
  std::atomic<bool> allFree{true};
  tbb::parallel_for(std::size_t{0}, std::size_t{1000}, [&](std::size_t) {
    if (OwnCores() != cores) allFree = false;
  });
  EXPECT_TRUE(allFree);
}

}  // namespace
