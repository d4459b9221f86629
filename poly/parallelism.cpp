#include "poly/parallelism.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <utility>
#include <vector>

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

// Moves each thread, as it enters the work, to the core of its place there, then lets it run on
// every core of the process again: the system may still move it, as it would any thread, where
// another process keeps that core busy.
class ThreadsOnOwnCores::Placing : public tbb::task_scheduler_observer {
 public:
  Placing(const cpu_set_t& all, std::vector<int> cores) : all_(all), cores_(std::move(cores)) {
    observe(true);
  }
  Placing(const Placing&) = delete;
  Placing& operator=(const Placing&) = delete;
  ~Placing() override { observe(false); }

  void on_scheduler_entry(bool /*worker*/) override {
    const int slot = tbb::this_task_arena::current_thread_index();
    if (slot < 0 || static_cast<std::size_t>(slot) >= cores_.size()) return;
    cpu_set_t own;
    CPU_ZERO(&own);
    CPU_SET(cores_[static_cast<std::size_t>(slot)], &own);
    // A core the system refuses leaves the thread where it is, as it would be without this.
    if (::sched_setaffinity(0, sizeof own, &own) == 0) ::sched_setaffinity(0, sizeof all_, &all_);
  }

 private:
  cpu_set_t all_;
  std::vector<int> cores_;  // the process's cores in order
};

ThreadsOnOwnCores::ThreadsOnOwnCores() {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (::sched_getaffinity(0, sizeof all, &all) != 0) return;
  std::vector<int> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) cores.push_back(cpu);
  }
  const std::size_t threads =
      std::min(static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())),
               tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
  if (cores.size() < 2 || threads != cores.size()) return;
  placing_ = std::make_unique<Placing>(all, std::move(cores));
}

ThreadsOnOwnCores::~ThreadsOnOwnCores() = default;

}  // namespace poly
