// The window's path from "Открыть файл" to the painted lines, and from Квадрат to R shown,
// against the batch front end doing the same: a dense P of 2^23 terms (full-range coefficients,
// ten terms a line) and a Q of one term, loaded by TForm1::LoadFiles (what the dialogs' answers
// lead to) until Memo1 has painted P and Q; and Квадрат clicked on a loaded P of 2^20 terms until
// Memo1 has painted R, at once and three seconds after the load (pause_s), as a user clicks. Each
// on 1, 2 and 8 threads: the parallel
// library limited to that many and the window's thread (whose work threads inherit it) on that
// many cores; the program on as many cores by its CPU affinity. Counters, medians of the runs:
//   open_ms, cli_open_ms   the window's load with its lines painted, and `polycalc-cli P Q`
//                          with its output into a file (its load and print);
//   open_vs_cli            the first over the second (the target is 1.5 at most);
//   square_ms, cli_square_ms, square_vs_cli   the same for Квадрат on a P of 2^20 terms, from the
//                          click to R painted, against `polycalc-cli P Q square` less its load
//                          and print;
//   open_sys_ms, cli_open_sys_ms, square_sys_ms, cli_square_sys_ms   the kernel's time in each
//                          of those (the window's process, or the program), most of it page
//                          faults: where it is high, fresh memory is what the run waited for;
//   threads                the threads given; pause_s, the seconds between load and click.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <QTest>

#include "bench/bench_files.h"
#include "ui/Unit1.h"
#include "ui/output/output_view.h"

namespace {

using bench::DenseFile;
using bench::FirstCores;
using bench::KernelSeconds;
using bench::ScratchFile;
using bench::SecondsOf;

std::string OneTermFile() {
  std::string path = ScratchFile("q.txt");
  std::ofstream(path, std::ios::binary) << "1 1 ";
  return path;
}

struct CliRun {
  double wall = -1;  // negative on failure
  double kernel = 0;
};

// The program's wall time, from the fork to its exit, on the given cores, and its kernel time.
CliRun RunCli(std::vector<std::string> args, const cpu_set_t& cores) {
  const std::string program = std::string(POLYCALC_BIN_DIR) + "/polycalc-cli";
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string out = ScratchFile("out.txt");
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
    if (::sched_setaffinity(0, sizeof cores, &cores) != 0) ::_exit(125);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          SecondsOf(usage.ru_stime)};
}

// The window's thread on the given cores for a scope; the threads it starts inherit them. The
// parallel library counts its threads once, from the cores of the thread that first asks it: it is
// asked before the first pinning, so that it has every core, and a run on more cores than the run
// before finds them (asked first from a thread pinned to one core, it would keep one thread for
// the rest of the process).
class PinnedThread {
 public:
  explicit PinnedThread(const cpu_set_t& cores) {
    static_cast<void>(tbb::this_task_arena::max_concurrency());
    ::sched_getaffinity(0, sizeof before_, &before_);
    ::sched_setaffinity(0, sizeof cores, &cores);
  }
  PinnedThread(const PinnedThread&) = delete;
  PinnedThread& operator=(const PinnedThread&) = delete;
  ~PinnedThread() { ::sched_setaffinity(0, sizeof before_, &before_); }

 private:
  cpu_set_t before_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A shown window as the user has it, in a scope of its own.
std::unique_ptr<ui::TForm1> ShownForm() {
  auto form = std::make_unique<ui::TForm1>();
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) qWarning("the window was not exposed");
  return form;
}

void BM_WindowOpenVsCli(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const std::string p = DenseFile(1 << 23, 20261224);
  const std::string q = OneTermFile();
  const cpu_set_t cores = FirstCores(threads);
  if (CPU_COUNT(&cores) < threads) {
    state.SkipWithError("fewer cores than threads");
    return;
  }
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
  std::vector<double> opens, clis, openKernel, cliKernel;
  for (auto _ : state) {
    {
      auto form = ShownForm();
      const PinnedThread pinned(cores);
      const double kernel = KernelSeconds();
      const auto start = std::chrono::steady_clock::now();
      form->LoadFiles(QString::fromStdString(p), QString::fromStdString(q));
      form->Memo1->viewport()->repaint();
      opens.push_back(Since(start));
      openKernel.push_back(KernelSeconds() - kernel);
    }
    const CliRun cli = RunCli({p, q}, cores);
    if (cli.wall < 0) {
      state.SkipWithError("polycalc-cli failed");
      return;
    }
    clis.push_back(cli.wall);
    cliKernel.push_back(cli.kernel);
  }
  state.counters["open_ms"] = Median(opens) * 1e3;
  state.counters["cli_open_ms"] = Median(clis) * 1e3;
  state.counters["open_vs_cli"] = Median(opens) / Median(clis);
  state.counters["open_sys_ms"] = Median(openKernel) * 1e3;
  state.counters["cli_open_sys_ms"] = Median(cliKernel) * 1e3;
  state.counters["threads"] = threads;
}
BENCHMARK(BM_WindowOpenVsCli)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WindowSquareVsCli(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auto pause = static_cast<int>(state.range(1));
  const std::string p = DenseFile(1 << 20, 20261224);
  const std::string q = OneTermFile();
  const cpu_set_t cores = FirstCores(threads);
  if (CPU_COUNT(&cores) < threads) {
    state.SkipWithError("fewer cores than threads");
    return;
  }
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
  std::vector<double> squares, clis, squareKernel, cliKernel;
  for (auto _ : state) {
    {
      auto form = ShownForm();
      const PinnedThread pinned(cores);
      form->LoadFiles(QString::fromStdString(p), QString::fromStdString(q));
      // A user clicks a while after the load, by when a machine that hands free memory back to
      // its host has given it what the load freed.
      std::this_thread::sleep_for(std::chrono::seconds(pause));
      // What a click on Квадрат runs (the application's own event loop would run it so).
      const double kernel = KernelSeconds();
      const auto start = std::chrono::steady_clock::now();
      form->Button8Click();
      form->Memo1->viewport()->repaint();
      squares.push_back(Since(start));
      squareKernel.push_back(KernelSeconds() - kernel);
    }
    const CliRun whole = RunCli({p, q, "square"}, cores);
    const CliRun load = RunCli({p, q}, cores);
    if (whole.wall < 0 || load.wall < 0) {
      state.SkipWithError("polycalc-cli failed");
      return;
    }
    clis.push_back(whole.wall - load.wall);
    cliKernel.push_back(whole.kernel - load.kernel);
  }
  state.counters["square_ms"] = Median(squares) * 1e3;
  state.counters["cli_square_ms"] = Median(clis) * 1e3;
  state.counters["square_vs_cli"] = Median(squares) / Median(clis);
  state.counters["square_sys_ms"] = Median(squareKernel) * 1e3;
  state.counters["cli_square_sys_ms"] = Median(cliKernel) * 1e3;
  state.counters["threads"] = threads;
  state.counters["pause_s"] = pause;
}
BENCHMARK(BM_WindowSquareVsCli)
    ->ArgNames({"threads", "pause_s"})
    ->ArgsProduct({{1, 2, 8}, {0, 3}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
