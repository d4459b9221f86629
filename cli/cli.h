// polycalc-cli: the window's commands from a shell. Prints exactly the lines the window would
// append to its output area, one per line, and fails with the error box's text on stderr.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cli {

// Exit statuses: 0 done, 1 a command failed, 2 the command line was not understood.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command line (without the program name) and returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cli
