// "Создать файл" when the system refuses part of the way: a write that fails after the file was
// made and partly written (the file-size limit), no descriptor left to open. The old file keeps
// its content, no temporary stays behind, and the calculator's state does not change.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "calc/calculator.h"
#include "faults/fault_testing.h"
#include "support/file_testing.h"

namespace {

using fault_testing::FailureOf;
using fault_testing::LineOutput;
using fault_testing::StateOf;
using testing_support::TempDir;

struct Limit {
  const char* what;
  int resource;
  rlim_t value;
  std::string message;
};

TEST(CreateRandomFile, AWriteThatFailsLeavesTheOldFileAndNoTemporary) {
  const Limit limits[] = {
      // One byte gets written, the rest of the text (two bytes at least) is refused with EFBIG.
      {"file size limit", RLIMIT_FSIZE, 1, "I/O error " + std::to_string(EFBIG)},
      {"no descriptor", RLIMIT_NOFILE, 0, "Too many open files"},
  };
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.what);
    TempDir dir;
    const std::string old = "3 2 -5 1 7 0 1 100 -1 -100 ";
    const std::string target = dir.Write("random.txt", old);
    // Loaded before the child is made, which starts with a copy of this calculator.
    calc::Calculator calculator;
    LineOutput out;
    calculator.OpenFiles(target, target, out);
    const auto before = StateOf(calculator);
    const std::string outcome = fault_testing::RunWithLimit(limit.resource, limit.value, [&] {
      const std::string message = FailureOf([&] { calculator.CreateRandomFile(target); });
      return message + (StateOf(calculator) == before ? "" : " (state changed)");
    });
    EXPECT_EQ(outcome, limit.message);
    EXPECT_EQ(testing_support::ReadBytes(target), old);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"random.txt"});
  }
}

// The same limit on a path where nothing stood before: nothing stands there after.
TEST(CreateRandomFile, AWriteThatFailsLeavesNoFileWhereThereWasNone) {
  TempDir dir;
  const std::string target = dir.File("new.txt");
  const std::string outcome = fault_testing::RunWithLimit(RLIMIT_FSIZE, 1, [&] {
    calc::Calculator calculator;
    return FailureOf([&] { calculator.CreateRandomFile(target); });
  });
  EXPECT_EQ(outcome, "I/O error " + std::to_string(EFBIG));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

}  // namespace
