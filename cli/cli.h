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

// How a run that loaded P and Q ends once every line is written: by returning its exit status,
// or, for a program that has nothing left to do, by ending the process there, leaving the lists
// to the system (freeing ten million terms and waiting for the worker threads take longer than
// many a command).
enum class Ending { kReturn, kEndProcess };

// Runs one command line (without the program name) and returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        Ending ending = Ending::kReturn);

}  // namespace cli
