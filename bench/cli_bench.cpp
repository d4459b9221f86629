// The batch front end's square of a dense P of 10^6 terms, run as the user runs it: the built
// polycalc-cli, its output into a file. Counters, per run:
//   wall_ms          the program's wall time, start to exit (the target is 250 ms at most);
//   peak_rss_mb      its peak resident memory (the high-water mark of its own address space,
//                    read as it exits: ru_maxrss would also count this process's memory, which
//                    a child keeps as its peak across the exec);
//   lists_mb         the data of its input and result lists: P, Q and R, 16 bytes a node;
//   rss_over_lists   the first over the second (the target is 1.5 at most);
//   threads          the threads the program may use (this process's CPU affinity, inherited).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "rt/int_text.h"

namespace {

class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/polycalc-cli-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string File(const std::string& name) const { return folder_ + "/" + name; }

 private:
  std::string folder_;
};

// Dense P: exponents 0 to n-1, full-range coefficients, ten terms a line.
void WriteDense(const std::string& path, std::int32_t n) {
  std::mt19937 rng(20261224);
  std::string text;
  for (std::int32_t e = 0; e < n; ++e) {
    rt::AppendInt(text, static_cast<std::int32_t>(rng()));
    text += ' ';
    rt::AppendInt(text, e);
    text += e % 10 == 9 ? " \n" : " ";
  }
  std::ofstream(path, std::ios::binary) << text;
}

// The high-water mark of resident memory of a stopped process, in KiB (0 if unknown).
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct Run {
  bool ok = false;
  double seconds = 0;
  long peak_kb = 0;
};

// Runs the program with its output into `out`, traced so that it stops once as it exits, while
// its address space still stands, to read its own peak.
Run RunTraced(const std::string& program, std::vector<char*>& argv, const std::string& out) {
  Run run;
  const pid_t child = ::fork();
  if (child < 0) return run;
  if (child == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  int status = 0;
  // The first stop is the end of the exec, before the program's loading and linking: the clock
  // starts there, as copying this process's address space for the fork is not the program's.
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return run;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
  const auto start = std::chrono::steady_clock::now();
  ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
  while (::waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    int deliver = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      run.peak_kb = PeakKb(child);
    } else {
      deliver = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, child, nullptr, deliver);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.peak_kb > 0;
  return run;
}

void BM_CliSquareDense(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  static Scratch scratch;
  const std::string p = scratch.File("p.txt");
  const std::string q = scratch.File("q.txt");
  const std::string out = scratch.File("out.txt");
  WriteDense(p, n);
  std::ofstream(q, std::ios::binary) << "1 1 ";
  const std::string program = std::string(POLYCALC_BIN_DIR) + "/polycalc-cli";
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(p.c_str()),
                          const_cast<char*>(q.c_str()), const_cast<char*>("square"), nullptr};
  std::vector<double> walls;
  long peakKb = 0;
  for (auto _ : state) {
    const Run run = RunTraced(program, argv, out);
    if (!run.ok) {
      state.SkipWithError("polycalc-cli failed, or its peak could not be read");
      break;
    }
    walls.push_back(run.seconds);
    peakKb = std::max(peakKb, run.peak_kb);
  }
  if (walls.empty()) return;
  std::sort(walls.begin(), walls.end());
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ::sched_getaffinity(0, sizeof cpus, &cpus);
  // P, Q (one term) and R (2n - 1 terms), with their headers.
  const double lists = 16.0 * (n + 1 + 2.0 * n - 1 + 3);
  state.counters["wall_ms"] = walls[walls.size() / 2] * 1e3;
  state.counters["peak_rss_mb"] = peakKb / 1024.0;
  state.counters["lists_mb"] = lists / (1 << 20);
  state.counters["rss_over_lists"] = peakKb * 1024.0 / lists;
  state.counters["threads"] = CPU_COUNT(&cpus);
}

BENCHMARK(BM_CliSquareDense)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
