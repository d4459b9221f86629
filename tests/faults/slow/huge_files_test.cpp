// Files of millions of terms, made at run time: ten million read whole; MaxTerms read whole, and
// one term more fails with "Слишком много членов (больше 16777216)" at that term, leaving the
// calculator as it was.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "calc/calculator.h"
#include "faults/fault_testing.h"
#include "polyfile/reader.h"
#include "rt/errors.h"
#include "rt/int_text.h"
#include "support/file_testing.h"
#include "support/thread_testing.h"

namespace {

using fault_testing::FailureOf;
using fault_testing::StateOf;
using testing_support::TempDir;

poly::TTerm TermNumber(std::int64_t k) {
  return {static_cast<std::int32_t>(k % 2001 - 1000), static_cast<std::int32_t>(k % 97 - 3)};
}

// Writes count terms, TermNumber(0) onwards, a thousand pairs to a line, then tail.
std::string WriteTerms(const TempDir& dir, const std::string& name, std::int64_t count,
                       const std::string& tail) {
  std::string path = dir.File(name);
  std::ofstream file(path, std::ios::binary);
  std::string chunk;
  for (std::int64_t k = 0; k < count; ++k) {
    const poly::TTerm t = TermNumber(k);
    rt::AppendInt(chunk, t.Coef);
    chunk += ' ';
    rt::AppendInt(chunk, t.Exp);
    chunk += k % 1000 == 999 ? " \n" : " ";
    if (chunk.size() > (1 << 20)) {
      file << chunk;
      chunk.clear();
    }
  }
  file << chunk << tail;
  file.close();
  EXPECT_TRUE(file) << "cannot write " << path;
  return path;
}

// The number of terms in L, and the index of the first that is not TermNumber(index), or -1.
struct Walk {
  std::int64_t count = 0;
  std::int64_t firstWrong = -1;
};
Walk WalkTerms(poly::TPoly L) {
  Walk walk;
  for (const poly::TTermNode* node = L->Next; node != nullptr; node = node->Next, ++walk.count) {
    const poly::TTerm expected = TermNumber(walk.count);
    if (walk.firstWrong < 0 && (node->Coef != expected.Coef || node->Exp != expected.Exp))
      walk.firstWrong = walk.count;
  }
  return walk;
}

TEST(HugeFiles, TenMillionTermsReadWhole) {
  TempDir dir;
  constexpr std::int64_t kCount = 10000000;
  const std::string path = WriteTerms(dir, "ten_million.txt", kCount, "");
  poly::PolyGuard list;
  polyfile::ReadPoly(path, list.Get());
  const Walk walk = WalkTerms(list.Get());
  EXPECT_EQ(walk.count, kCount);
  EXPECT_EQ(walk.firstWrong, -1);
}

TEST(HugeFiles, OneTermPastMaxTermsFailsAtThatTerm) {
  TempDir dir;
  // MaxTerms pairs and a coefficient still waiting for its exponent, which the end of the line
  // drops: the list is exactly full.
  const std::string path = WriteTerms(dir, "full.txt", poly::MaxTerms, "7 ");
  {
    poly::PolyGuard list;
    polyfile::ReadPoly(path, list.Get());
    const Walk walk = WalkTerms(list.Get());
    EXPECT_EQ(walk.count, poly::MaxTerms);
    EXPECT_EQ(walk.firstWrong, -1);
  }

  // The waiting coefficient gets its exponent: one term too many.
  std::ofstream(path, std::ios::binary | std::ios::app) << "8 ";
  {
    poly::PolyGuard list;
    EXPECT_EQ(FailureOf([&] { polyfile::ReadPoly(path, list.Get()); }),
              "Слишком много членов (больше 16777216)");
    const Walk walk = WalkTerms(list.Get());
    EXPECT_EQ(walk.count, poly::MaxTerms) << "the terms before the failure stay";
    EXPECT_EQ(walk.firstWrong, -1);
  }

  calc::Calculator calculator;
  fault_testing::LineOutput out;
  calculator.OpenFiles(dir.Write("p.txt", "1 1 "), dir.Write("q.txt", "2 2 "), out);
  calculator.Square(out);
  const auto before = StateOf(calculator);
  EXPECT_EQ(FailureOf([&] { calculator.OpenFiles(dir.File("p.txt"), path, out); }),
            "Слишком много членов (больше 16777216)");
  EXPECT_TRUE(StateOf(calculator) == before) << "the failed open changed the state";
  EXPECT_EQ(out.lines.size(), 4u);
}

// One term past MaxTerms, then gigabytes more: the failure comes at that term, within the memory
// of the full list, without reading on.
TEST(HugeFiles, TheTermLimitFailsBeforeAHugeTail) {
  TempDir dir;
  const std::string path = WriteTerms(dir, "over.txt", poly::MaxTerms, "7 8 \n");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // Four GiB of zero bytes after the terms, taking no room on disk.
  ASSERT_EQ(::truncate(path.c_str(), status.st_size + (off_t{4} << 30)), 0);
  // The full list's nodes, and room besides for what the reading and its threads hold: far less
  // than the file.
  const rlim_t room = static_cast<rlim_t>(poly::MaxTerms) * 48 + (rlim_t{768} << 20);
  const std::string outcome =
      fault_testing::RunWithLimit(RLIMIT_AS, fault_testing::AddressSpaceNow() + room, [&] {
        std::string seen;
        testing_support::WithThreads(2, [&] {
          poly::PolyGuard list;
          const std::string message = FailureOf([&] { polyfile::ReadPoly(path, list.Get()); });
          seen = message + " / " + std::to_string(WalkTerms(list.Get()).count);
        });
        return seen;
      });
  EXPECT_EQ(outcome, "Слишком много членов (больше 16777216) / 16777216");
}

}  // namespace
