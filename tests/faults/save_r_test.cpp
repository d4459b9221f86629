// Saving R when the system refuses part of the way: a folder the user may not write, a full
// device, the file-size limit past the first bytes. The old file keeps its content, no temporary
// stays behind, and the calculator's state does not change.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "calc/calculator.h"
#include "faults/fault_testing.h"
#include "support/file_testing.h"

namespace {

using fault_testing::FailureOf;
using fault_testing::LineOutput;
using fault_testing::StateOf;
using testing_support::ReadBytes;
using testing_support::TempDir;

const std::string kOld = "9 9 \n";

// A calculator whose R has a few hundred kilobytes of text: P squared, P of 200 terms.
void MakeR(calc::Calculator& calculator, const TempDir& dir) {
  std::string p;
  for (int k = 0; k < 200; ++k)
    p += std::to_string(1000003 * k + 7) + ' ' + std::to_string(k * k) + ' ';
  const std::string path = dir.Write("p.txt", p);
  LineOutput out;
  calculator.OpenFiles(path, path, out);
  calculator.Square(out);
}

TEST(SaveR, AFileSizeLimitLeavesTheOldFileTheStateAndNoTemporary) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked (rewritten in place)" : "one name (renamed over)");
    TempDir dir;
    calc::Calculator calculator;
    MakeR(calculator, dir);
    const std::string target = dir.Write("r.txt", kOld);
    if (linked) {
      ASSERT_EQ(::link(target.c_str(), dir.File("s.txt").c_str()), 0);
    }
    const auto before = StateOf(calculator);
    const std::string outcome = fault_testing::RunWithLimit(RLIMIT_FSIZE, 4096, [&] {
      const std::string message = FailureOf([&] { calculator.SaveR(target); });
      return message + (StateOf(calculator) == before ? "" : " (state changed)");
    });
    EXPECT_EQ(outcome, "I/O error " + std::to_string(EFBIG));
    EXPECT_EQ(ReadBytes(target), kOld);
    const std::vector<std::string> names = linked
                                               ? std::vector<std::string>{"p.txt", "r.txt", "s.txt"}
                                               : std::vector<std::string>{"p.txt", "r.txt"};
    EXPECT_EQ(dir.Entries(), names);
  }
}

TEST(SaveR, AFullDeviceIsDiskFull) {
  struct stat device {};
  if (::stat("/dev/full", &device) != 0 || !S_ISCHR(device.st_mode)) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  calc::Calculator calculator;
  MakeR(calculator, dir);
  const auto before = StateOf(calculator);
  EXPECT_EQ(FailureOf([&] { calculator.SaveR("/dev/full"); }), "Disk full");
  EXPECT_TRUE(StateOf(calculator) == before);
}

TEST(SaveR, AReadOnlyFolderTakesNoNewFileButItsWritableFileIsRewritten) {
  TempDir dir;
  calc::Calculator calculator;
  MakeR(calculator, dir);
  ASSERT_EQ(::mkdir(dir.File("locked").c_str(), 0777), 0);
  const std::string writable = dir.Write("locked/r.txt", kOld);
  const std::string readOnly = dir.Write("locked/ro.txt", kOld);
  ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.File("locked").c_str(), 0555), 0);
  // The old content of the file rewritten in place is kept aside in the user's own state folder.
  const std::string state = dir.File("state");
  ASSERT_EQ(::mkdir(state.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(state.c_str(), 0777), 0);
  const auto outcome = testing_support::RunAsOrdinaryUser([&] {
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    std::string text = FailureOf([&] { calculator.SaveR(dir.File("locked/new.txt")); }) + " / ";
    text += FailureOf([&] { calculator.SaveR(readOnly); }) + " / ";
    return text + FailureOf([&] { calculator.SaveR(writable); });
  });
  if (!outcome) GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(*outcome, "File access denied / File access denied / ");
  EXPECT_EQ(ReadBytes(readOnly), kOld);
  EXPECT_EQ(ReadBytes(writable).substr(0, 4), "49 0");
  EXPECT_EQ(testing_support::EntriesOf(dir.File("locked")),
            (std::vector<std::string>{"r.txt", "ro.txt"}));
  EXPECT_EQ(testing_support::EntriesOf(state + "/polycalc"), std::vector<std::string>{});
}

}  // namespace
