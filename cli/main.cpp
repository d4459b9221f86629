#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "poly/parallelism.h"

int main(int argc, char** argv) {
  const poly::ThreadsWithinLimit threads;
  std::ios::sync_with_stdio(false);
  return cli::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
