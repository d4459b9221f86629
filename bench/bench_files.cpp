/*
 * Gives benchmarks their input files, core sets and time readings. Paths come from one folder made
 * on the first request, and DenseFile writes its polynomials there, reusing a file already
 * present. The core and time helpers keep no state and can be called in any order.
 */
#include "bench/bench_files.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "rt/int_text.h"

namespace bench {
namespace {

class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/polycalc-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // Runs at normal exit, as the one instance is static; a forked child that execs or leaves
  // through _exit skips it, so the folder stays for the parent.
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string File(const std::string& name) const { return folder_ + "/" + name; }

 private:
  std::string folder_;
};

}  // namespace

std::string ScratchFile(const std::string& name) {
  static const Scratch scratch;
  return scratch.File(name);
}

std::string DenseFile(std::int32_t n, std::uint32_t seed) {
  std::string path =
      ScratchFile("dense-" + std::to_string(n) + "-" + std::to_string(seed) + ".txt");
  if (std::filesystem::exists(path)) return path;
  std::mt19937 rng(seed);
  std::string text;
  text.reserve(static_cast<std::size_t>(n) * 20);
  for (std::int32_t e = 0; e < n; ++e) {
    // The cast keeps all 32 random bits: a draw of 4294967295 is written as -1.
    rt::AppendInt(text, static_cast<std::int32_t>(rng()));
    text += ' ';
    rt::AppendInt(text, e);
    text += e % 10 == 9 ? " \n" : " ";
  }
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  return path;
}

cpu_set_t FirstCores(int count) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ::sched_getaffinity(0, sizeof mine, &mine);
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  // With cores 2, 3 and 5 allowed, a count of 2 picks 2 and 3; with fewer allowed than asked, the
  // set comes out smaller.
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  return chosen;
}

double SecondsOf(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

double KernelSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return SecondsOf(usage.ru_stime);
}

}  // namespace bench
