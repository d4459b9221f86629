#include "poly/parallel_setup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Sets the soft cap on the address space for a scope, and puts the old one back.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(rlim_t soft) {
    ::getrlimit(RLIMIT_AS, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_AS, &lowered) == 0;
  }
  ~AddressSpaceCap() { ::setrlimit(RLIMIT_AS, &saved_); }
  bool ok() const noexcept { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

std::size_t Parallelism() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

TEST(ParallelSetup, ACappedAddressSpaceRunsWorkOnOneThreadAndOnlyWhileTheSetupLives) {
  rlimit current{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &current), 0);
  if (current.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "the tests themselves run under a cap";
  const std::size_t uncapped = Parallelism();
  {
    const poly::ParallelSetup setup;
    EXPECT_FALSE(setup.SingleThreaded());
    EXPECT_EQ(Parallelism(), uncapped);
  }
  {
    // A cap that nothing can reach (the sanitizers' shadow maps terabytes), so nothing else here
    // feels it.
    const AddressSpaceCap cap(RLIM_INFINITY - 1);
    ASSERT_TRUE(cap.ok());
    const poly::ParallelSetup setup;
    EXPECT_TRUE(setup.SingleThreaded());
    EXPECT_EQ(Parallelism(), 1u);
  }
  EXPECT_EQ(Parallelism(), uncapped);
}

}  // namespace
