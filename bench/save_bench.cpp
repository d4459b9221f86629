// Saving R: WritePoly of MaxTerms (2^24) full-range terms, through the whole safe replace (new
// file, fsync, rename, folder fsync, or in place with its backup), beside the text alone into
// memory and a plain fwrite of the same bytes, the peer any save is measured against.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "poly/term_list.h"
#include "polyfile/poly_writer.h"

namespace {

poly::TPoly BigList() {
  static poly::PolyGuard list = [] {
    poly::PolyGuard fresh;
    poly::TermAppender tail(fresh.Get());
    std::mt19937 rng(5);
    for (std::int32_t k = 0; k < poly::MaxTerms; ++k)
      tail.Append(static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng()));
    return fresh;
  }();
  return list.Get();
}

std::string Target() {
  const char* base = std::getenv("TMPDIR");
  return std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/polycalc-save-bench-" +
         std::to_string(::getpid()) + ".txt";
}

class Collect final : public polyfile::ByteSink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

void BM_WritePolyMaxTerms(benchmark::State& state) {
  const poly::TPoly list = BigList();
  const std::string path = Target();
  for (auto _ : state) polyfile::WritePoly(path, list);
  ::unlink(path.c_str());
}
BENCHMARK(BM_WritePolyMaxTerms)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same save over a file of two names, rewritten in place: the content measured, the old
// content copied aside and flushed, then rewritten and flushed.
void BM_WritePolyMaxTermsInPlace(benchmark::State& state) {
  const poly::TPoly list = BigList();
  const std::string path = Target();
  const std::string other = path + ".link";
  polyfile::WritePoly(path, list);
  ::link(path.c_str(), other.c_str());
  for (auto _ : state) polyfile::WritePoly(path, list);
  ::unlink(other.c_str());
  ::unlink(path.c_str());
}
BENCHMARK(BM_WritePolyMaxTermsInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PolyTextOnlyMaxTerms(benchmark::State& state) {
  const poly::TPoly list = BigList();
  for (auto _ : state) {
    Collect sink;
    sink.text.reserve(std::size_t{400} << 20);
    polyfile::WritePolyText(list, sink);
    benchmark::DoNotOptimize(sink.text.data());
  }
}
BENCHMARK(BM_PolyTextOnlyMaxTerms)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same bytes, made beforehand, written with one fwrite and flushed to disk.
void BM_PlainWriteOfTheSameBytes(benchmark::State& state) {
  Collect sink;
  polyfile::WritePolyText(BigList(), sink);
  const std::string path = Target();
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(sink.text.data(), 1, sink.text.size(), file);
    std::fflush(file);
    ::fsync(::fileno(file));
    std::fclose(file);
  }
  ::unlink(path.c_str());
}
BENCHMARK(BM_PlainWriteOfTheSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
