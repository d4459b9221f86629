/*
 * Turns a finite soft address-space limit into a one-thread cap on oneTBB.
 */
#include "poly/parallel_setup.h"

#include <sys/resource.h>

namespace poly {

ParallelSetup::ParallelSetup() {
  rlimit space{};
  // A failed query leaves limit_ empty, just as an unlimited space does.
  if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
    limit_.emplace(tbb::global_control::max_allowed_parallelism, 1);
}

}  // namespace poly
