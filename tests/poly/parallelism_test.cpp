#include "poly/parallelism.h"

#include <gtest/gtest.h>

#include <cstddef>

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

}  // namespace
