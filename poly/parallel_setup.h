// The limits parallel work runs under in a program, held for as long as the program runs; each
// program's entry makes one before any work.
#pragma once

#include <oneapi/tbb/global_control.h>

#include <optional>

namespace poly {

// Under a cap on the address space (ulimit -v) work runs on the calling thread alone. The parallel
// library starts its threads only when work first needs them, by then the cap may leave no room for
// a thread's stack, and a thread that cannot start ends the program instead of failing the command
// with "Out of memory.". Without a cap every core of the process's affinity is used.
class ParallelSetup {
 public:
  ParallelSetup();
  ParallelSetup(const ParallelSetup&) = delete;
  ParallelSetup& operator=(const ParallelSetup&) = delete;

  // True when the address space is capped and work runs on one thread.
  bool SingleThreaded() const noexcept { return limit_.has_value(); }

 private:
  std::optional<tbb::global_control> limit_;
};

}  // namespace poly
