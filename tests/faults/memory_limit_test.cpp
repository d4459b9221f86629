// Memory that really runs out: a child process whose address space is capped a little above what
// it already uses, as `ulimit -v` caps a shell's programs. Lists then fail with "Out of memory.",
// stay as they were, and once released give back every byte they took. The sanitizers reserve
// terabytes of address space for themselves, so these tests run in the plain builds only.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "faults/fault_testing.h"
#include "poly/term_list.h"
#include "rt/errors.h"
#include "rt/int_text.h"
#include "support/file_testing.h"
#include "support/poly_testing.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define POLYCALC_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define POLYCALC_SANITIZER 1
#endif
#endif

namespace {

using testing_support::Terms;
using testing_support::TermsOf;

bool UnderSanitizer() {
#ifdef POLYCALC_SANITIZER
  return true;
#else
  return false;
#endif
}

// The address space this process maps now, in bytes.
rlim_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return static_cast<rlim_t>(pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

// Bytes the heap has handed out and not had back, small blocks and mapped ones alike.
std::size_t HeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::string LeakOf(std::size_t before) {
  const std::size_t after = HeapInUse();
  return after == before ? "" : " (" + std::to_string(after - before) + " bytes kept)";
}

constexpr rlim_t kHeadroom = rlim_t{48} << 20;

// Appends term after term to a fresh list until memory runs out; returns the failure's text,
// with a note if the list lost or miscounted the terms appended before it, and releases the list.
std::string FillUntilExhausted() {
  poly::TPoly L = nullptr;
  poly::NewPoly(L);
  std::string message = "no failure";
  std::int64_t appended = 0;
  try {
    poly::TermAppender tail(L);
    for (std::int32_t k = 0; k < poly::MaxTerms; ++k, ++appended) tail.Append(k, -k);
  } catch (const rt::OutOfMemoryError& e) {
    message = rt::ErrorBoxText(e.what());
  }
  if (poly::TermCount(L) != appended) message += " (count changed)";
  const poly::TTermNode* last = L;
  while (last->Next != nullptr) last = last->Next;
  if (appended > 0 && last->Coef != appended - 1) message += " (last term lost)";
  poly::FreePoly(L);
  return message;
}

// Appending until the capped address space is full: the last append fails with the
// out-of-memory text, the list keeps every term appended before it, and releasing the list
// returns the heap to where it stood. The allocator keeps a little of its own the first time its
// system calls fail, so the heap is counted from the second exhaustion on.
TEST(MemoryLimit, ExhaustingThePoolFailsAndLeaksNothing) {
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizer's own mappings need the space";
  const std::string outcome =
      fault_testing::RunWithLimit(RLIMIT_AS, AddressSpaceInUse() + kHeadroom, [] {
        const std::string first = FillUntilExhausted();
        const std::size_t before = HeapInUse();
        const std::string second = FillUntilExhausted();
        return first + " / " + second + LeakOf(before);
      });
  EXPECT_EQ(outcome, "Out of memory. / Out of memory.");
}

// Offers a list of three terms a run too long for the capped space, then a short one; returns
// the failure's text, with a note if the first run changed the list or the short one was refused.
std::string AppendTooLongARun(const Terms& run) {
  const Terms start{{3, 3}, {4, 4}, {5, 5}};
  auto list = testing_support::MakePoly(start);
  poly::TermAppender tail(list.Get());
  std::string message = "no failure";
  try {
    tail.AppendMany(run);
  } catch (const rt::OutOfMemoryError& e) {
    message = rt::ErrorBoxText(e.what());
  }
  if (TermsOf(list.Get()) != start || tail.Count() != 3) message += " (list changed)";
  tail.AppendMany(std::span(run).first(1000));
  if (tail.Count() != 1003) message += " (short run refused)";
  return message;
}

// A run too long for the capped space is not appended at all and costs nothing once refused; a
// short run appended afterwards still fits. Counted from the second round, as above.
TEST(MemoryLimit, ARunThatDoesNotFitAddsNothing) {
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizer's own mappings need the space";
  const Terms run(std::size_t{8} << 20, poly::TTerm{1, 2});  // 128 MiB of nodes
  const std::string outcome =
      fault_testing::RunWithLimit(RLIMIT_AS, AddressSpaceInUse() + kHeadroom, [&] {
        const std::string first = AppendTooLongARun(run);
        const std::size_t before = HeapInUse();
        const std::string second = AppendTooLongARun(run);
        return first + " / " + second + LeakOf(before);
      });
  EXPECT_EQ(outcome, "Out of memory. / Out of memory.");
}

// Runs polycalc-cli with args, its address space capped at limit, its output kept in folder;
// returns its status, whether its output ends with a whole line, and its error output.
std::string RunCliWithin(rlim_t limit, const std::vector<std::string>& args,
                         const std::string& folder) {
  const std::string program = std::string(POLYCALC_BIN_DIR) + "/polycalc-cli";
  const std::string outPath = folder + "/limited.stdout";
  const std::string errPath = folder + "/limited.stderr";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit lowered{limit, limit};
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::setrlimit(RLIMIT_AS, &lowered) != 0)
      ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream out(outPath, std::ios::binary | std::ios::ate);
  bool wholeLines = out.tellg() == 0;
  if (!wholeLines) {
    out.seekg(-1, std::ios::end);
    wholeLines = out.get() == '\n';
  }
  const std::string verdict = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status))
                                                : "signal " + std::to_string(WTERMSIG(status));
  return verdict + (wholeLines ? " " : " (a part line) ") + testing_support::ReadBytes(errPath);
}

// The batch front end under `ulimit -v`: a polynomial too large for the cap ends with the
// out-of-memory text and status 1, with whole lines only written before it; a small one in the
// same cap works.
TEST(MemoryLimit, TheBatchFrontEndReportsOutOfMemory) {
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizer's own mappings need the space";
  testing_support::TempDir dir;
  {
    std::mt19937 rng(17);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    std::string text;
    for (std::int32_t e = 0; e < 1000000; ++e) {
      rt::AppendInt(text, any(rng));
      text += ' ';
      rt::AppendInt(text, e);
      text += e % 10 == 9 ? " \n" : " ";
    }
    dir.Write("big.txt", text);
  }
  const std::string big = dir.File("big.txt");
  const std::string small = dir.Write("small.txt", "3 2 -5 1 7 0 ");
  constexpr rlim_t kCap = rlim_t{64} << 20;
  EXPECT_EQ(RunCliWithin(kCap, {small, small, "square"}, dir.path()), "0 ");
  EXPECT_EQ(RunCliWithin(kCap, {big, small, "square"}, dir.path()),
            "1 polycalc-cli: Out of memory.\n");
}

}  // namespace
