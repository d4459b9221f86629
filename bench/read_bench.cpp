// Reading polynomial files: ReadPoly against the plainest fast parse of the same bytes (read(2)
// of the whole file, then std::from_chars into a reserved vector, on one thread), on files of
// 10^6 and 10^7 terms with full-range values. ReadPoly runs with the thread counts given. Then
// every byte pattern a file can hold (long tokens, runs of carriage returns, zero bytes, Ctrl-Z,
// blanks, line feeds) at two sizes eight times apart: each reads at a rate in bytes per second
// that does not fall with the size, near that of short lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/stat.h>

#include "poly/term_list.h"
#include "polyfile/reader.h"
#include "rt/errors.h"
#include "rt/int_text.h"

namespace {

// The generated files live in one scratch folder, removed when the program ends.
class BenchFiles {
 public:
  ~BenchFiles() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // A file of terms pairs, ten to a line; line_end is "\n" or "\r\n".
  const std::string& Get(std::int64_t terms, const std::string& line_end) {
    const std::string key = std::to_string(terms) + line_end;
    auto found = paths_.find(key);
    if (found != paths_.end()) return found->second;
    std::mt19937_64 rng(20261222);
    std::uniform_int_distribution<std::int32_t> full(INT32_MIN, INT32_MAX);
    std::string text;
    text.reserve(static_cast<std::size_t>(terms) * 24);
    for (std::int64_t k = 0; k < terms; ++k) {
      rt::AppendInt(text, full(rng));
      text += ' ';
      rt::AppendInt(text, full(rng));
      text += ' ';
      if (k % 10 == 9) text += line_end;
    }
    return Keep(key, text);
  }

  // The file that make gives, made once under key.
  template <typename Make>
  const std::string& Get(const std::string& key, const Make& make) {
    auto found = paths_.find(key);
    if (found != paths_.end()) return found->second;
    return Keep(key, make());
  }

 private:
  const std::string& Keep(const std::string& key, const std::string& text) {
    if (folder_.empty()) {
      const char* base = std::getenv("TMPDIR");
      std::string pattern =
          std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/polycalc-bench-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      folder_ = pattern;
    }
    const std::string path = folder_ + "/" + std::to_string(paths_.size()) + ".txt";
    std::ofstream(path, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    return paths_.emplace(key, path).first->second;
  }

  std::string folder_;
  std::map<std::string, std::string> paths_;
};

BenchFiles& Files() {
  static BenchFiles files;
  return files;
}

// The file read whole with read(2) and parsed with std::from_chars, pairs pushed into a vector
// reserved for them: the cost of parsing, without a list or any of the format's byte rules.
std::vector<poly::TTerm> ParseWithFromChars(const std::string& path, std::size_t expected) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  struct stat status {};
  ::fstat(fd, &status);
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  std::vector<poly::TTerm> terms;
  terms.reserve(expected);
  const char* p = text.data();
  const char* const end = p + text.size();
  std::int32_t pair[2];
  int filled = 0;
  while (p < end) {
    if (*p == ' ' || *p == '\n' || *p == '\r') {
      ++p;
      continue;
    }
    const auto result = std::from_chars(p, end, pair[filled]);
    if (result.ec != std::errc()) break;
    p = result.ptr;
    if (++filled == 2) {
      terms.push_back({pair[0], pair[1]});
      filled = 0;
    }
  }
  return terms;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void SetTermRate(benchmark::State& state, std::int64_t terms) {
  state.counters["terms/s"] =
      benchmark::Counter(static_cast<double>(terms), benchmark::Counter::kIsIterationInvariantRate);
}

// ReadPoly on the file of state.range(0) terms with the given line ends.
void TimeReadPoly(benchmark::State& state, const std::string& line_end) {
  const std::string& path = Files().Get(state.range(0), line_end);
  for (auto _ : state) {
    poly::PolyGuard list;
    polyfile::ReadPoly(path, list.Get());
    benchmark::DoNotOptimize(list.Get()->Next);
    // Releasing the list is not part of reading it.
    state.PauseTiming();
    poly::TPoly read = list.Release();
    poly::FreePoly(read);
    state.ResumeTiming();
  }
  SetTermRate(state, state.range(0));
}

void BM_ReadPoly(benchmark::State& state) { TimeReadPoly(state, "\n"); }
void BM_ReadPolyWindowsLines(benchmark::State& state) { TimeReadPoly(state, "\r\n"); }

void BM_FromCharsIntoVector(benchmark::State& state) {
  const std::string& path = Files().Get(state.range(0), "\n");
  for (auto _ : state) {
    auto terms = ParseWithFromChars(path, static_cast<std::size_t>(state.range(0)));
    benchmark::DoNotOptimize(terms.data());
    state.PauseTiming();
    terms = {};
    state.ResumeTiming();
  }
  SetTermRate(state, state.range(0));
}

// Both readers on the same file in each iteration; "ratio" is ReadPoly's time, with
// state.range(1) threads (0: all the process may use), over from_chars' on one thread.
void BM_ReadPolyOverFromChars(benchmark::State& state) {
  const std::string& path = Files().Get(state.range(0), "\n");
  const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1))
                                         : tbb::this_task_arena::max_concurrency();
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
  tbb::task_arena arena(threads);
  double read_poly = 0;
  double from_chars = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      poly::PolyGuard list;
      arena.execute([&] { polyfile::ReadPoly(path, list.Get()); });
      benchmark::DoNotOptimize(list.Get()->Next);
      read_poly += Seconds(std::chrono::steady_clock::now() - start);
      // Releasing the list is not part of reading it.
      poly::TPoly read = list.Release();
      poly::FreePoly(read);
    }
    // The parallel library's threads spin a while after their work; the peer's one thread
    // is timed once they have gone to sleep, so they take no core from it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    start = std::chrono::steady_clock::now();
    auto terms = ParseWithFromChars(path, static_cast<std::size_t>(state.range(0)));
    benchmark::DoNotOptimize(terms.data());
    from_chars += Seconds(std::chrono::steady_clock::now() - start);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ReadPoly_ms"] = read_poly / runs * 1e3;
  state.counters["from_chars_ms"] = from_chars / runs * 1e3;
  state.counters["ratio"] = from_chars > 0 ? read_poly / from_chars : 0;
  state.counters["threads"] = threads;
}

// The byte patterns, each a file of about the given size.
struct Pattern {
  const char* name;
  std::string (*make)(std::size_t size);
};

std::string Repeated(const std::string& unit, std::size_t size) {
  std::string text;
  text.reserve(size + unit.size());
  while (text.size() < size) text += unit;
  return text;
}

const Pattern kPatterns[] = {
    {"short_lines", [](std::size_t n) { return Repeated("12345 -678 90 1 \n", n); }},
    {"word_never_ended", [](std::size_t n) { return "1 2 " + std::string(n, 'z'); }},
    {"bad_word", [](std::size_t n) { return "1 2 " + std::string(n, 'z') + " 3 4 "; }},
    {"leading_zeros", [](std::size_t n) { return "1 " + std::string(n, '0') + "7 "; }},
    {"digits", [](std::size_t n) { return "1 2 " + std::string(n, '9') + " "; }},
    {"returns_in_a_token", [](std::size_t n) { return "1 2" + std::string(n, '\r') + "3 4 "; }},
    {"returns_after_a_blank", [](std::size_t n) { return "1 2 " + std::string(n, '\r') + "3 4 "; }},
    {"returns_between_zeros", [](std::size_t n) { return "1 " + Repeated("0\r", n) + "5 "; }},
    {"return_line_ends", [](std::size_t n) { return Repeated("12345 -678 90 1 \r\n", n); }},
    {"zero_bytes", [](std::size_t n) { return std::string(n, '\0'); }},
    {"ctrl_z_in_lines",
     [](std::size_t n) { return Repeated(std::string("1 2 \x1A") + "abc\n", n); }},
    {"line_feeds", [](std::size_t n) { return std::string(n, '\n'); }},
    {"blanks", [](std::size_t n) { return "1 2 \n" + std::string(n, ' '); }},
};

// ReadPoly on pattern state.range(0) at state.range(1) MiB, with all the threads it may use; bad
// tokens end the reading as they should.
void BM_ReadPattern(benchmark::State& state) {
  const Pattern& pattern = kPatterns[state.range(0)];
  const auto size = static_cast<std::size_t>(state.range(1)) << 20;
  const std::string& path = Files().Get(std::string(pattern.name) + std::to_string(size),
                                        [&] { return pattern.make(size); });
  state.SetLabel(pattern.name);
  for (auto _ : state) {
    poly::PolyGuard list;
    try {
      polyfile::ReadPoly(path, list.Get());
    } catch (const rt::Error&) {
    }
    benchmark::DoNotOptimize(list.Get()->Next);
    state.PauseTiming();
    poly::TPoly read = list.Release();
    poly::FreePoly(read);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

void PatternArgs(benchmark::internal::Benchmark* bench) {
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(std::size(kPatterns)); ++k) {
    for (const std::int64_t mib : {8, 64}) bench->Args({k, mib});
  }
}

BENCHMARK(BM_ReadPattern)->Apply(PatternArgs)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ReadPoly)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsIntoVector)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPolyOverFromChars)
    ->ArgsProduct({{1000000, 10000000}, {1, 2, 4, 8, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPolyWindowsLines)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
