// The batch front end's whole commands, run as the user runs them (the built polycalc-cli, its
// output into a file), against the sum of their parts measured alone in the same run and against
// `cat` of the same bytes. Each command runs on 1, 2 and 8 cores: the program with its CPU
// affinity set to the first of this process's cores, its parts in an arena of as many threads
// pinned to the same cores. Dense P (exponents 0 to n-1, full-range coefficients, ten terms a
// line); Q is as long as P for the sum and one term otherwise. Counters, medians of the runs:
//   wall_ms          the program's wall time, from the end of its exec to its exit;
//   parts_ms         reading P and Q, the operation, the text of P, Q and R, and the write of the
//                    program's output bytes (read(2) and write(2) of a file held in memory),
//                    each measured alone;
//   whole_vs_parts   the first over the second (the target is 1.2 at most);
//   cat_ms           `cat P Q > /dev/null` and `cat OUT > FILE`, the same bytes read and written
//                    by two processes on the same cores;
//   (every write, the program's, the part's and cat's, starts with the writes before it settled
//   on the disk, out of its time: the system would hold back a writer behind another's backlog);
//   whole_vs_cat     wall_ms over that (the target from 8 cores is 2 at most);
//   read_ms, op_ms, text_ms, write_ms   the parts;
//   peak_rss_mb      the program's peak resident memory (the high-water mark of its own address
//                    space, read as it exits: ru_maxrss would also count this process's memory,
//                    which a child keeps as its peak across the exec);
//   whole_sys_ms, parts_sys_ms   the kernel's time in the program and in the parts, all threads
//                    summed, most of it page faults: a machine that is slow to hand a new process
//                    its memory shows here, where the parts meet memory just given back;
//   threads          the cores the program and the parts were given.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "poly/derivative.h"
#include "poly/multiply/square.h"
#include "poly/poly_text.h"
#include "poly/shift/difference.h"
#include "poly/sum.h"
#include "poly/term_list.h"
#include "polyfile/reader.h"

namespace {

using bench::DenseFile;
using bench::FirstCores;
using bench::KernelSeconds;
using bench::ScratchFile;
using bench::SecondsOf;

// The writes of earlier runs reach the disk first, so that no run is held back while the system
// catches up with another's output: each then writes into the cache alone.
void SettleWrites() { ::sync(); }

// Every thread that works in the arena runs on the given cores while it is there, as the
// program's threads do under its affinity.
class PinnedArena : public tbb::task_scheduler_observer {
 public:
  PinnedArena(tbb::task_arena& arena, const cpu_set_t& cores)
      : tbb::task_scheduler_observer(arena), cores_(cores) {
    observe(true);
  }
  PinnedArena(const PinnedArena&) = delete;
  PinnedArena& operator=(const PinnedArena&) = delete;
  ~PinnedArena() override { observe(false); }

  void on_scheduler_entry(bool /*worker*/) override {
    ::sched_getaffinity(0, sizeof before_, &before_);
    ::sched_setaffinity(0, sizeof cores_, &cores_);
  }
  void on_scheduler_exit(bool /*worker*/) override {
    ::sched_setaffinity(0, sizeof before_, &before_);
  }

 private:
  cpu_set_t cores_;
  static thread_local cpu_set_t before_;
};

thread_local cpu_set_t PinnedArena::before_;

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
  double kernelSeconds = 0;
  long peak_kb = 0;
};

// Runs argv[0] on the given cores with its output into `out`, traced so that it stops once as it
// exits, while its address space still stands, to read its own peak.
Run RunTraced(std::vector<std::string> args, const std::string& out, const cpu_set_t& cores) {
  // The output emptied and the writes before settled, out of the program's time.
  if (const int emptied = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); emptied >= 0)
    ::close(emptied);
  SettleWrites();
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Run run;
  const pid_t child = ::fork();
  if (child < 0) return run;
  if (child == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
    if (::sched_setaffinity(0, sizeof cores, &cores) != 0) ::_exit(125);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  int status = 0;
  // The first stop is the end of the exec, before the program's loading and linking: the clock
  // starts there, as copying this process's address space for the fork is not the program's.
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return run;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
  const auto start = std::chrono::steady_clock::now();
  ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) == child) {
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
  run.kernelSeconds = SecondsOf(usage.ru_stime);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.peak_kb > 0;
  return run;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes written to a file just emptied, in blocks of 1 MiB, as a program that has them writes
// them; the emptying is left out, as the program's output is emptied before it starts.
void WriteBytes(const std::string& path, const std::string& bytes, double* seconds = nullptr) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  SettleWrites();
  const auto start = std::chrono::steady_clock::now();
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t written = ::write(fd, bytes.data() + at, std::min(kBlock, bytes.size() - at));
    if (written <= 0) std::abort();
    at += static_cast<std::size_t>(written);
  }
  ::close(fd);
  if (seconds != nullptr)
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Memory this process has freed goes back to the system, so that a part meets fresh pages as the
// program, which starts with none, does: the allocator of the libraries linked in (tcmalloc, which
// FLINT brings) and the C library's own.
void ReleaseFreeMemory() {
  using Release = void (*)();
  if (auto* release =
          reinterpret_cast<Release>(::dlsym(RTLD_DEFAULT, "MallocExtension_ReleaseFreeMemory")))
    release();
  ::malloc_trim(0);
}

enum Op : std::int64_t { kSquare, kDiff, kDerivative, kSum };
constexpr std::array<const char*, 4> kOpWords = {"square", "diff", "derivative", "sum"};

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Parts {
  double read = 0;
  double op = 0;
  double text = 0;
  double write = 0;
  double Sum() const { return read + op + text + write; }
};

// Each part alone, in the order the program runs them: the lists read, the operation on them,
// the three lines made (and dropped), the program's output written; each from memory given back
// to the system.
Parts MeasureParts(Op op, const std::string& p, const std::string& q, const std::string& bytes,
                   const std::string& out) {
  Parts parts;
  ReleaseFreeMemory();
  auto start = std::chrono::steady_clock::now();
  poly::PolyGuard listP;
  poly::PolyGuard listQ;
  polyfile::ReadPoly(p, listP.Get());
  polyfile::ReadPoly(q, listQ.Get());
  parts.read = Seconds(start);

  ReleaseFreeMemory();
  start = std::chrono::steady_clock::now();
  poly::PolyGuard listR(nullptr);
  if (op == kSquare || op == kDiff) {
    poly::TPoly fresh = nullptr;
    if (op == kSquare) {
      poly::SquarePoly(listP.Get(), fresh);
    } else {
      poly::DiffPoly(listP.Get(), fresh);
    }
    listR = poly::PolyGuard(fresh);
  } else {
    listR = poly::PolyGuard();
    if (op == kDerivative) {
      poly::Derivative(listP.Get(), listR.Get());
    } else {
      poly::SumPoly(listP.Get(), listQ.Get(), listR.Get());
    }
  }
  parts.op = Seconds(start);

  ReleaseFreeMemory();
  start = std::chrono::steady_clock::now();
  std::size_t made = 0;
  for (const auto& [list, name] :
       {std::pair{listP.Get(), 'P'}, std::pair{listQ.Get(), 'Q'}, std::pair{listR.Get(), 'R'}}) {
    const poly::PolyLine line(list, U'x', name, poly::PolyLine::Making::kPieces);
    line.WritePieces([&](std::string_view piece) {
      benchmark::DoNotOptimize(piece.data());
      made += piece.size();
    });
  }
  parts.text = Seconds(start);
  benchmark::DoNotOptimize(made);

  WriteBytes(out, bytes, &parts.write);
  return parts;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_CliCommand(benchmark::State& state) {
  const auto op = static_cast<Op>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  const auto threads = static_cast<int>(state.range(2));
  state.SetLabel(kOpWords[op]);
  const std::string p = DenseFile(n, 20261224);
  const std::string q = op == kSum ? DenseFile(n, 20261225) : ScratchFile("q.txt");
  if (op != kSum) std::ofstream(q, std::ios::binary) << "1 1 ";
  const std::string out = ScratchFile("out.txt");
  const std::string copy = ScratchFile("copy.txt");
  const std::string program = std::string(POLYCALC_BIN_DIR) + "/polycalc-cli";
  const cpu_set_t cores = FirstCores(threads);
  if (CPU_COUNT(&cores) < threads) {
    state.SkipWithError("fewer cores than threads");
    return;
  }

  tbb::task_arena arena(threads);
  const PinnedArena pinned(arena, cores);
  std::vector<double> walls, parts, cats, reads, ops, texts, writes, wholeKernel, partsKernel;
  long peakKb = 0;
  std::string bytes;
  for (auto _ : state) {
    const Run run = RunTraced({program, p, q, kOpWords[op]}, out, cores);
    if (!run.ok) {
      state.SkipWithError("polycalc-cli failed, or its peak could not be read");
      return;
    }
    walls.push_back(run.seconds);
    wholeKernel.push_back(run.kernelSeconds);
    peakKb = std::max(peakKb, run.peak_kb);
    if (bytes.empty()) {
      bytes = ReadAll(out);
      WriteBytes(copy, bytes);
    }
    Parts measured;
    const double kernel = KernelSeconds();
    arena.execute([&] { measured = MeasureParts(op, p, q, bytes, out); });
    partsKernel.push_back(KernelSeconds() - kernel);
    parts.push_back(measured.Sum());
    reads.push_back(measured.read);
    ops.push_back(measured.op);
    texts.push_back(measured.text);
    writes.push_back(measured.write);
    const Run readCat = RunTraced({"/bin/cat", p, q}, "/dev/null", cores);
    const Run writeCat = RunTraced({"/bin/cat", copy}, out, cores);
    if (!readCat.ok || !writeCat.ok) {
      state.SkipWithError("cat failed");
      return;
    }
    cats.push_back(readCat.seconds + writeCat.seconds);
  }
  const double wall = Median(walls);
  const double sum = Median(parts);
  const double cat = Median(cats);
  state.counters["wall_ms"] = wall * 1e3;
  state.counters["parts_ms"] = sum * 1e3;
  state.counters["whole_vs_parts"] = wall / sum;
  state.counters["cat_ms"] = cat * 1e3;
  state.counters["whole_vs_cat"] = wall / cat;
  state.counters["read_ms"] = Median(reads) * 1e3;
  state.counters["op_ms"] = Median(ops) * 1e3;
  state.counters["text_ms"] = Median(texts) * 1e3;
  state.counters["write_ms"] = Median(writes) * 1e3;
  state.counters["peak_rss_mb"] = peakKb / 1024.0;
  state.counters["whole_sys_ms"] = Median(wholeKernel) * 1e3;
  state.counters["parts_sys_ms"] = Median(partsKernel) * 1e3;
  state.counters["threads"] = threads;
}

// The square of 10^7 terms would pass the most terms a list may hold; 2^23 is the largest whose
// square fits.
void CommandArgs(benchmark::internal::Benchmark* b) {
  for (const std::int64_t op : {kSquare, kDiff, kDerivative, kSum}) {
    for (const std::int64_t n :
         {std::int64_t{1000000}, op == kSquare ? std::int64_t{1} << 23 : std::int64_t{10000000}}) {
      for (const std::int64_t threads : {1, 2, 8}) b->Args({op, n, threads});
    }
  }
}

BENCHMARK(BM_CliCommand)
    ->Apply(CommandArgs)
    ->ArgNames({"op", "n", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The start of the batch front end with nothing to do, `polycalc-cli --version`, against
// /bin/true on the same core, each timed from the end of its exec to its exit: what every command
// pays before its work. The roots' libraries are loaded only when roots are sought, so no start
// pays for them.
void BM_CliStart(benchmark::State& state) {
  const std::string program = std::string(POLYCALC_BIN_DIR) + "/polycalc-cli";
  const std::string out = ScratchFile("version.txt");
  const cpu_set_t cores = FirstCores(1);
  std::vector<double> starts, trues;
  long peakKb = 0;
  for (auto _ : state) {
    const Run run = RunTraced({program, "--version"}, out, cores);
    const Run bound = RunTraced({"/bin/true"}, "/dev/null", cores);
    if (!run.ok || !bound.ok) {
      state.SkipWithError("polycalc-cli --version or /bin/true failed");
      return;
    }
    starts.push_back(run.seconds);
    trues.push_back(bound.seconds);
    peakKb = std::max(peakKb, run.peak_kb);
  }
  const double start = Median(starts);
  const double bound = Median(trues);
  state.counters["start_ms"] = start * 1e3;
  state.counters["true_ms"] = bound * 1e3;
  state.counters["start_vs_true"] = start / bound;
  state.counters["peak_rss_mb"] = peakKb / 1024.0;
}

BENCHMARK(BM_CliStart)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
