#include "poly/buffer_pool.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "support/thread_testing.h"

namespace {

// Each outer task marks its lease with its own number, then waits in a nested parallel loop,
// where the parallel library may hand its thread another outer task. The mark must still be its
// own afterwards: a buffer kept per thread would have been overwritten by the task taken up.
TEST(BufferPool, ALeaseHeldAcrossANestedParallelCallStaysItsTasksOwn) {
  testing_support::ForEachThreadCount([](int) {
    poly::BufferPool<std::vector<std::size_t>> pool;
    std::atomic<int> overwritten{0};
    tbb::parallel_for(std::size_t{0}, std::size_t{256}, [&](std::size_t task) {
      const auto lease = pool.Take();
      lease->assign(64, task);
      tbb::parallel_for(std::size_t{0}, std::size_t{64}, [&](std::size_t i) {
        volatile std::size_t sink = 0;
        for (std::size_t k = 0; k < 2000; ++k) sink = sink + k * i;
      });
      for (const std::size_t mark : *lease)
        if (mark != task) ++overwritten;
    });
    EXPECT_EQ(overwritten.load(), 0);
  });
}

TEST(BufferPool, ABufferGivenBackIsLentAgainWithItsStorage) {
  poly::BufferPool<std::vector<int>> pool;
  const int* storage = nullptr;
  {
    const auto lease = pool.Take();
    lease->resize(1000);
    storage = lease->data();
  }
  const auto again = pool.Take();
  EXPECT_EQ(again->data(), storage);
  EXPECT_EQ(again->size(), 1000u);
  // Another lease while that one is held gets a buffer of its own.
  const auto other = pool.Take();
  EXPECT_TRUE(other->empty());
}

}  // namespace
