#include <oneapi/tbb/global_control.h>

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "poly/parallelism.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // The parallel library's threads are waited for before the program ends, so none is cut off
  // while it still holds memory.
  tbb::task_scheduler_handle scheduler{tbb::attach{}};
  // Run keeps its threads within an address-space limit; the limit holds here too until the
  // threads are waited for, as lifting it would start workers that then find no memory left.
  const poly::ThreadsWithinLimit threads;
  const int status =
      cli::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  tbb::finalize(scheduler, std::nothrow);
  return status;
}
