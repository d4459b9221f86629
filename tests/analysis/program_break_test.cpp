#include "analysis/program_break.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "analysis/roots.h"
#include "analysis/roots_loader.h"
#include "support/poly_testing.h"

namespace {

// The break as the kernel has it, whoever moved it.
std::intptr_t Break() { return static_cast<std::intptr_t>(syscall(SYS_brk, 0)); }

// The bytes the C library's malloc holds from the break (and, were there threads, from their
// arenas: these tests run on one thread).
std::intptr_t AllocatorHeap() { return static_cast<std::intptr_t>(::mallinfo2().arena); }

// Code outside the C library gets the break as it stands and can move it neither way; the
// allocator's own moves are not counted.
TEST(ProgramBreak, ForeignMovesAreRefusedAndQueriesAnswered) {
  ASSERT_TRUE(analysis::BreakKeptToMalloc());
  const std::uint64_t refusedBefore = analysis::RefusedBreakMoves();
  const std::intptr_t before = Break();
  // Nothing between the calls allocates, so that the allocator leaves the break where it is.
  constexpr std::array<std::intptr_t, 3> kMoves = {4096, std::intptr_t{1} << 23, -4096};
  std::array<std::intptr_t, kMoves.size()> answers{};
  std::array<int, kMoves.size()> errors{};
  const auto queried = reinterpret_cast<std::intptr_t>(sbrk(0));
  for (std::size_t i = 0; i < kMoves.size(); ++i) {
    errno = 0;
    answers[i] = reinterpret_cast<std::intptr_t>(sbrk(kMoves[i]));
    errors[i] = errno;
  }
  const std::intptr_t after = Break();
  EXPECT_EQ(queried, before);
  EXPECT_EQ(after, before);
  for (std::size_t i = 0; i < kMoves.size(); ++i) {
    SCOPED_TRACE(kMoves[i]);
    EXPECT_EQ(answers[i], -1);
    EXPECT_EQ(errors[i], ENOMEM);
  }
  EXPECT_EQ(analysis::RefusedBreakMoves(), refusedBefore + kMoves.size());

  // The allocator still grows its heap from the break.
  const std::intptr_t heapBefore = AllocatorHeap();
  std::array<std::unique_ptr<char[]>, 64> blocks;
  for (auto& block : blocks) {
    block = std::make_unique<char[]>(64 << 10);
    block[0] = 1;
  }
  EXPECT_EQ(Break() - before, AllocatorHeap() - heapBefore);
  EXPECT_EQ(analysis::RefusedBreakMoves(), refusedBefore + kMoves.size());
}

// Loading the roots module, in a process that has not loaded it yet, moves the break only as far
// as the allocator's heap grows: the libraries it brings (tcmalloc) take their memory elsewhere,
// and their request for the break is refused. Before, tcmalloc took 9 MiB after the allocator's
// heap, racing with its next move on another thread.
TEST(ProgramBreak, TheRootsModuleLoadsWithoutMovingTheBreak) {
  // A fresh process, where the module is not loaded yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::intptr_t breakBefore = Break();
        const std::intptr_t heapBefore = AllocatorHeap();
        const std::uint64_t refusedBefore = analysis::RefusedBreakMoves();
        analysis::RootsModule();
        const std::intptr_t moved = Break() - breakBefore;
        const std::intptr_t grew = AllocatorHeap() - heapBefore;
        const std::uint64_t refused = analysis::RefusedBreakMoves() - refusedBefore;
        std::fprintf(stderr, "break moved %td bytes, the allocator's heap grew %td, %llu refused\n",
                     moved, grew, static_cast<unsigned long long>(refused));
        // The module serves as before.
        const poly::PolyGuard list = testing_support::MakePoly({{1, 2}, {-1, 0}});
        const bool found = analysis::RealRoots(list.Get()).size() == 2;
        std::exit(moved == grew && refused > 0 && found ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "break moved");
}

// The programs that seek roots export their sbrk ahead of the C library's, which their loading of
// the module checks.
TEST(ProgramBreak, TheProgramsExportTheirSbrk) {
  for (const char* program : {"polycalc-cli", "polycalc"}) {
    SCOPED_TRACE(program);
    const std::filesystem::path path = std::filesystem::path(POLYCALC_BIN_DIR) / program;
    if (!std::filesystem::exists(path)) continue;  // the window is not built everywhere
    const std::string command = "nm -D --defined-only '" + path.string() + "'";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    std::array<char, 4096> block{};
    while (const std::size_t n = std::fread(block.data(), 1, block.size(), pipe.get()))
      symbols.append(block.data(), n);
    EXPECT_NE(symbols.find(" T sbrk\n"), std::string::npos) << symbols.substr(0, 2000);
  }
}

}  // namespace
