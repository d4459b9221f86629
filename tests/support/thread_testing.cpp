#include "support/thread_testing.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

namespace testing_support {

void WithThreads(int threads, const std::function<void()>& body) {
  // The global limit lets the arena have more threads than the machine's cores.
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
  tbb::task_arena arena(threads);
  arena.execute(body);
}

void ForEachThreadCount(const std::function<void(int threads)>& body) {
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    WithThreads(threads, [&] { body(threads); });
  }
}

}  // namespace testing_support
