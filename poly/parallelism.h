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

// Held by a program's entry for its whole run. Without a limit it only waits, when the program
// ends, for the library's threads to finish, so none is cut off while it still holds memory.
// Under one, it allows only ThreadsWithin(limit, cores) threads and starts their workers at once,
// while memory is still free, so that parallel work started when the lists have filled the space
// finds its workers already running; and it waits for them before it lifts the limit, since work
// the library still wanted done would otherwise start more workers then, where none fits.
class ThreadsWithinLimit {
 public:
  ThreadsWithinLimit();
  ThreadsWithinLimit(const ThreadsWithinLimit&) = delete;
  ThreadsWithinLimit& operator=(const ThreadsWithinLimit&) = delete;
  ~ThreadsWithinLimit();

 private:
  tbb::task_scheduler_handle scheduler_;
  std::optional<tbb::global_control> control_;
};

// Held by a program's entry for its whole run, after ThreadsWithinLimit: each thread of
// the parallel library, as it enters parallel work, is moved to a core of its own, the k-th
// thread of the work (the program's own first) to the k-th core the process may use, and is then
// free to run on all of them again. Some systems start a new thread, and wake a sleeping one, on
// the core of the thread that wakes it, and leave two busy threads of one process sharing that
// core for tens of milliseconds while another stands idle: a command given two cores then took
// as long as on one. Where the library runs fewer threads than there are cores (under an
// address-space limit), or there is one core, no thread is moved. Only the work of the holder's
// own thread is watched: the library keeps that of every other thread and of every task_arena
// apart, and leaves those threads to the system (moving the threads of two files read side by side
// in arenas of their own made the reading slower).
class ThreadsOnOwnCores {
 public:
  ThreadsOnOwnCores();
  ThreadsOnOwnCores(const ThreadsOnOwnCores&) = delete;
  ThreadsOnOwnCores& operator=(const ThreadsOnOwnCores&) = delete;
  ~ThreadsOnOwnCores();

 private:
  class Placing;
  std::unique_ptr<Placing> placing_;  // null where no thread is moved
};

}  // namespace poly
