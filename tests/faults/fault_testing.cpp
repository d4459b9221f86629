/*
 * Supports fault tests by capturing calculator state, turning exceptions into text and running
 * code or the batch program in a separate process. RunWithLimit first raises the expected failures
 * in the parent, then lets the child lower its limit and act. RunCli sends the program's streams
 * to files, waits for it, then reads and removes them, so concurrent runs need different folders.
 */
#include "faults/fault_testing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "support/file_testing.h"

namespace fault_testing {

CalculatorState StateOf(const calc::Calculator& calculator) {
  CalculatorState state;
  state.P = calculator.PolyP();
  state.Q = calculator.PolyQ();
  state.R = calculator.PolyR();
  // A null handle leaves its terms empty; the handle is compared too, so a missing list still
  // differs from an existing empty one.
  if (state.P != nullptr) state.p = testing_support::TermsOf(state.P);
  if (state.Q != nullptr) state.q = testing_support::TermsOf(state.Q);
  if (state.R != nullptr) state.r = testing_support::TermsOf(state.R);
  state.letter = calculator.VarChar();
  state.fileP = calculator.FileP();
  state.fileQ = calculator.FileQ();
  return state;
}

// An exception whose message is empty looks like success, and one not derived from std::exception
// passes through to the caller.
std::string FailureOf(const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

namespace {

// UBSan settles a polymorphic type the first time it meets it, through a pipe of its own, and
// without a descriptor to spare it would report the type as invalid. The failures the limited
// child will raise are met here once, where descriptors are free, so that the child only looks
// them up.
void MeetFailureTypes() {
  calc::Calculator calculator;
  LineOutput out;
  FailureOf([&] { calculator.OpenFiles("/nonexistent/p", "/nonexistent/q", out); });
  FailureOf([&] { calculator.CreateRandomFile("/nonexistent/folder/r"); });
}

}  // namespace

std::string RunWithLimit(int resource, rlim_t limit, const std::function<std::string()>& action) {
  MeetFailureTypes();
  const auto lower = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    // Lowering the hard limit along with the soft one keeps an unprivileged child from raising it
    // again.
    const rlimit lowered{limit, limit};
    return ::setrlimit(resource, &lowered) == 0;
  };
  return testing_support::RunInChild(lower, action).value_or("setrlimit failed");
}

CliResult RunCli(const std::vector<std::string>& args, const std::string& folder) {
  const std::string outPath = folder + "/cli.stdout";
  const std::string errPath = folder + "/cli.stderr";
  const std::string program = std::string(POLYCALC_BIN_DIR) + "/polycalc-cli";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment{"LC_ALL=C"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The inherited LC_ALL is dropped so that the entry placed first is the only one.
    if (std::strncmp(*entry, "LC_ALL=", 7) != 0) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  // Pointers are taken only once environment has stopped growing, since a reallocation would leave
  // them dangling.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  CliResult result;
  pid_t child = 0;
  const int spawned =
      ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno; status stays -1 here.
  if (spawned != 0) {
    result.err = std::string("cannot start ") + program + ": " + std::strerror(spawned);
    return result;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported as shells do: signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = testing_support::ReadBytes(outPath);
  result.err = testing_support::ReadBytes(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return result;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\n\nb" gives "a", "" and "b (no line feed)"; empty text gives no lines.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start) + " (no line feed)");
  return lines;
}

rlim_t AddressSpaceNow() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      rlim_t kib = 0;
      status >> kib;
      // The kernel reports the size in units of 1024 bytes, so 2048 becomes 2097152.
      return kib * 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  // Reached when the file can't be opened or has no such entry.
  return 0;
}

}  // namespace fault_testing
