#include "poly/parallelism.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace poly {
namespace {

// A worker's share of the address space: its stack (4 MiB in the parallel library) and the
// 64 MiB the C library reserves for a thread's heap arena, with some room.
constexpr std::size_t kPerThread = std::size_t{80} << 20;

}  // namespace

std::size_t ThreadsWithin(std::size_t limit, std::size_t available) noexcept {
  return std::clamp<std::size_t>(1 + limit / 4 / kPerThread, 1,
                                 std::max<std::size_t>(available, 1));
}

ThreadsWithinLimit::ThreadsWithinLimit() : scheduler_(tbb::attach{}) {
  rlimit space{};
  if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return;
  const auto available = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  const std::size_t threads = ThreadsWithin(static_cast<std::size_t>(space.rlim_cur), available);
  control_.emplace(tbb::global_control::max_allowed_parallelism, threads);
  if (threads == 1) return;
  // One task per thread, each waiting until all have begun, brings every worker up. A worker the
  // library does not start within a moment is left to start later.
  std::atomic<std::size_t> begun{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  tbb::parallel_for(std::size_t{0}, threads, [&](std::size_t) {
    begun.fetch_add(1);
    while (begun.load() < threads && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  });
}

ThreadsWithinLimit::~ThreadsWithinLimit() { tbb::finalize(scheduler_, std::nothrow); }

}  // namespace poly
