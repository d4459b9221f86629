// Running the tasks of one stage of work on the threads of the current arena (oneTBB's, which
// follows the process's CPU affinity), for work that counts through a ParallelMeter.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <cstddef>

#include "poly/progress.h"

namespace poly {

// Runs body(k) for every k in 0..count, each k a task of its own. The first failure is the one
// thrown, once every task has ended; it stops the others at their next count on meter.
template <class Body>
void RunTasks(std::size_t count, ParallelMeter& meter, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t k = range.begin(); k != range.end(); ++k) {
                        try {
                          body(k);
                        } catch (...) {
                          meter.Stop();
                          throw;
                        }
                      }
                    });
}

}  // namespace poly
