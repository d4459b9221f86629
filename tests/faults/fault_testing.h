// Helpers for the fault tests: a snapshot of the calculator's whole state to show that a failed
// command changed nothing, an output that keeps its lines, a child process with lowered limits,
// and a run of the built polycalc-cli.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/calculator.h"
#include "poly/poly_text.h"
#include "support/poly_testing.h"

namespace fault_testing {

// Keeps every line written to it.
class LineOutput : public poly::TextOutput {
 public:
  void AppendLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Everything a command could change: the three lists (handles and terms), the letter, the paths.
struct CalculatorState {
  poly::TPoly P = nullptr;
  poly::TPoly Q = nullptr;
  poly::TPoly R = nullptr;
  testing_support::Terms p, q, r;
  char32_t letter = 0;
  std::string fileP, fileQ;
  friend bool operator==(const CalculatorState&, const CalculatorState&) = default;
};
CalculatorState StateOf(const calc::Calculator& calculator);

// The message of the failure command() ends with, or "" when it succeeds.
std::string FailureOf(const std::function<void()>& command);

// Runs action in a child process with the resource limit lowered to limit (SIGXFSZ ignored, so a
// file grown past RLIMIT_FSIZE fails its write with EFBIG instead of ending the process) and
// returns what the action returned there; a crash or an exception comes back as text.
std::string RunWithLimit(int resource, rlim_t limit, const std::function<std::string()>& action);

// The address space this process holds now, from /proc/self/status: limits on it are set above
// this, so that what the sanitizers and the libraries have mapped already does not count.
rlim_t AddressSpaceNow();

// The outcome of running the built polycalc-cli.
struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs polycalc-cli with args under LC_ALL=C; its streams are kept in files inside folder.
CliResult RunCli(const std::vector<std::string>& args, const std::string& folder);

// Splits text into its "\n"-ended lines.
std::vector<std::string> LinesOf(const std::string& text);

}  // namespace fault_testing
