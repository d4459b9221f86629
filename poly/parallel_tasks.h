// Running the tasks of one stage of work on the threads of the current arena (oneTBB's, which
// follows the process's CPU affinity), for work that counts through a ParallelMeter.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <cstddef>
#include <exception>
#include <mutex>

#include "poly/progress.h"

namespace poly {

// Runs body(k) for every k in 0..count, each k a task of its own. The first failure is the one
// thrown, once every task has ended; it stops the others at their next count on meter. The
// parallel library passes on whichever exception reaches it first, which may be a Cancelled that
// the stop made on another thread, so the first failure is kept here and thrown in its place.
template <class Body>
void RunTasks(std::size_t count, ParallelMeter& meter, const Body& body) {
  std::exception_ptr first;
  std::mutex keeping;
  try {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t k = range.begin(); k != range.end(); ++k) {
                          try {
                            body(k);
                          } catch (...) {
                            {
                              const std::lock_guard<std::mutex> lock(keeping);
                              if (!first) first = std::current_exception();
                            }
                            meter.Stop();
                            throw;
                          }
                        }
                      });
  } catch (...) {
    if (first) std::rethrow_exception(first);
    throw;
  }
}

}  // namespace poly
