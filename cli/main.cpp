/*
 * Hands the shell's arguments to Run, with standard output written through a descriptor buffer.
 */
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/cli.h"
#include "cli/descriptor_output.h"
#include "poly/parallelism.h"

int main(int argc, char** argv) {
  const poly::ThreadsWithinLimit threads;
  const poly::ThreadsOnOwnCores cores;
  std::ios::sync_with_stdio(false);
  // Declared before the stream that points at it, so it is destroyed after it.
  cli::DescriptorOutput buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  return cli::Run(std::vector<std::string>(argv + 1, argv + argc), out, std::cerr,
                  cli::Ending::kEndProcess);
}
