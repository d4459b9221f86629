// The parallel library's threads under an address-space limit (`ulimit -v`). Each worker thread
// takes a stack and, once it allocates, a heap arena of its own; a worker that cannot be started
// ends the whole process inside the library, where no failure can be caught. A program that may
// run under such a limit holds a ThreadsWithinLimit for its whole run.
#pragma once

#include <oneapi/tbb/global_control.h>

#include <cstddef>
#include <memory>
#include <optional>

namespace poly {

// The threads (the calling one included) that fit a quarter of an address-space limit of
// `limit` bytes, at most `available`, at least 1.
std::size_t ThreadsWithin(std::size_t limit, std::size_t available) noexcept;

// Without a limit, changes nothing. Under one, allows only ThreadsWithin(limit, cores) threads
// and starts their workers at once, while memory is still free, so that parallel work started
// when the lists have filled the space finds its workers already running.
class ThreadsWithinLimit {
 public:
  ThreadsWithinLimit();
  ThreadsWithinLimit(const ThreadsWithinLimit&) = delete;
  ThreadsWithinLimit& operator=(const ThreadsWithinLimit&) = delete;
  ~ThreadsWithinLimit();

 private:
  std::optional<tbb::global_control> control_;
};

}  // namespace poly
