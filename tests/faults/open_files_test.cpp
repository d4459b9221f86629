// Opening two files when the world does not hold still: a chosen file that is gone, has become a
// folder or cannot be read by the time it is read. Every such open fails with its message and
// leaves the calculator exactly as it was: the old P, Q and R, the letter, the paths, no line.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "calc/calculator.h"
#include "faults/fault_testing.h"
#include "support/file_testing.h"

namespace {

using fault_testing::CalculatorState;
using fault_testing::FailureOf;
using fault_testing::LineOutput;
using fault_testing::StateOf;
using testing_support::TempDir;

// A calculator with P, Q and R in place, and the two files a new open will choose.
class OpenFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calculator_.ChangeLetter("t");
    calculator_.OpenFiles(dir_.Write("old_p.txt", "3 2 -5 1 7 0 "), dir_.Write("old_q.txt", "1 3 "),
                          out_);
    calculator_.Derivative(out_);
    newP_ = dir_.Write("p.txt", "2 1 ");
    newQ_ = dir_.Write("q.txt", "4 0 ");
    before_ = StateOf(calculator_);
    linesBefore_ = out_.lines;
  }

  // Opens the two new files and returns the failure's message, checking that nothing changed.
  std::string FailedOpen() { return FailedOpen(newP_, newQ_); }
  std::string FailedOpen(const std::string& p, const std::string& q) {
    std::string message = FailureOf([&] { calculator_.OpenFiles(p, q, out_); });
    EXPECT_EQ(StateOf(calculator_), before_) << "the failed open changed the state";
    EXPECT_EQ(out_.lines, linesBefore_) << "the failed open wrote lines";
    return message;
  }

  TempDir dir_;
  calc::Calculator calculator_;
  LineOutput out_;
  std::string newP_, newQ_;
  CalculatorState before_;
  std::vector<std::string> linesBefore_;
};

// What can happen to a chosen path between the dialog and the read.
struct Change {
  const char* what;
  std::function<void(const std::string& path)> apply;
  // What opening the path says then: nothing behind it is not found, a folder refused.
  const char* message;
};

const Change kChanges[] = {
    {"removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); },
     "File not found"},
    {"replaced by a folder",
     [](const std::string& path) {
       ASSERT_EQ(::unlink(path.c_str()), 0);
       ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
     },
     "File access denied"},
    {"replaced by a folder that nobody may read",
     [](const std::string& path) {
       ASSERT_EQ(::unlink(path.c_str()), 0);
       ASSERT_EQ(::mkdir(path.c_str(), 0), 0);
     },
     "File access denied"},
    {"replaced by a link to nowhere",
     [](const std::string& path) {
       ASSERT_EQ(::unlink(path.c_str()), 0);
       ASSERT_EQ(::symlink("gone.txt", path.c_str()), 0);
     },
     "File not found"},
    {"replaced by a link to a folder",
     [](const std::string& path) {
       ASSERT_EQ(::unlink(path.c_str()), 0);
       ASSERT_EQ(::symlink("/", path.c_str()), 0);
     },
     "File access denied"},
};

TEST_F(OpenFilesTest, AChosenFileThatIsNoLongerAFileIsNotFoundOrRefused) {
  for (const Change& change : kChanges) {
    for (const bool qChanges : {false, true}) {
      SCOPED_TRACE(std::string(qChanges ? "Q's" : "P's") + " file " + change.what);
      const std::string& path = qChanges ? newQ_ : newP_;
      change.apply(path);
      EXPECT_EQ(FailedOpen(), change.message);
      std::filesystem::remove_all(path);
      dir_.Write(qChanges ? "q.txt" : "p.txt", qChanges ? "4 0 " : "2 1 ");
    }
  }
}

TEST_F(OpenFilesTest, AChosenFileWhoseFolderIsGoneIsNotFound) {
  const std::string folder = dir_.File("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string inFolder = dir_.Write("folder/q.txt", "4 0 ");
  ASSERT_EQ(::unlink(inFolder.c_str()), 0);
  ASSERT_EQ(::rmdir(folder.c_str()), 0);
  EXPECT_EQ(FailedOpen(newP_, inFolder), "File not found");
  // The folder's name now belongs to a plain file, so the path leads through a file.
  dir_.Write("folder", "1 1 ");
  EXPECT_EQ(FailedOpen(newP_, inFolder), "File not found");
}

// The file flips between a file, nothing and a folder while it is being opened, as fast as the
// system allows. Each open either reads the file whole or fails with "File not found" (nothing)
// or "File access denied" (a folder) and changes nothing; a look at the path followed by a
// separate open would see a file and then read a folder or nothing.
TEST_F(OpenFilesTest, AFileThatFlipsWhileItIsOpenedIsReadWholeOrRefused) {
  const std::string spareFile = dir_.Write("spare.txt", "4 0 ");
  const std::string spareFolder = dir_.File("spare_folder");
  ASSERT_EQ(::mkdir(spareFolder.c_str(), 0755), 0);
  ASSERT_EQ(::unlink(newQ_.c_str()), 0);

  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    while (!stop) {
      std::rename(spareFile.c_str(), newQ_.c_str());
      std::rename(newQ_.c_str(), spareFile.c_str());
      std::rename(spareFolder.c_str(), newQ_.c_str());
      std::rename(newQ_.c_str(), spareFolder.c_str());
    }
  });
  int read = 0;
  int refused = 0;
  for (int attempt = 0; attempt < 3000; ++attempt) {
    const std::string message = FailureOf([&] { calculator_.OpenFiles(newP_, newQ_, out_); });
    if (message.empty()) {
      ++read;
      ASSERT_EQ(out_.lines.back(), "Q = 4") << "attempt " << attempt;
      ASSERT_EQ(testing_support::TermsOf(calculator_.PolyQ()), (testing_support::Terms{{4, 0}}));
      ASSERT_EQ(calculator_.PolyR(), nullptr);
    } else {
      ++refused;
      ASSERT_TRUE(message == "File not found" || message == "File access denied")
          << "attempt " << attempt << ": " << message;
    }
  }
  stop = true;
  flipper.join();
  RecordProperty("read", read);
  RecordProperty("refused", refused);
}

// CI runs as root, which may read anything; the reads below run as user and group 65534.
TEST_F(OpenFilesTest, AFileThatMayNotBeReadIsAccessDenied) {
  const std::string locked = dir_.File("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  const std::string behindLock = dir_.Write("locked/q.txt", "4 0 ");
  ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
  const std::string secret = dir_.Write("secret.txt", "4 0 ");
  ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
  const std::string closedFolder = dir_.File("closed");
  ASSERT_EQ(::mkdir(closedFolder.c_str(), 0), 0);

  const auto outcome = testing_support::RunAsOrdinaryUser([&] {
    calc::Calculator calculator;
    LineOutput out;
    calculator.OpenFiles(newP_, newQ_, out);
    const CalculatorState loaded = StateOf(calculator);
    std::string report;
    for (const std::string& path : {secret, behindLock, closedFolder}) {
      report += FailureOf([&] { calculator.OpenFiles(newP_, path, out); });
      report += StateOf(calculator) == loaded && out.lines.size() == 2 ? " (unchanged); "
                                                                       : " (changed); ";
    }
    return report;
  });
  ASSERT_TRUE(outcome) << "could not give up root";
  // A folder is refused alike, whether or not it may be read.
  EXPECT_EQ(*outcome,
            "File access denied (unchanged); File access denied (unchanged); "
            "File access denied (unchanged); ");
}

TEST_F(OpenFilesTest, NoFreeDescriptorIsTooManyOpenFiles) {
  const std::string outcome = fault_testing::RunWithLimit(RLIMIT_NOFILE, 0, [&] {
    const std::string message = FailureOf([&] { calculator_.OpenFiles(newP_, newQ_, out_); });
    const bool unchanged = StateOf(calculator_) == before_ && out_.lines == linesBefore_;
    return message + (unchanged ? "" : " (changed)");
  });
  EXPECT_EQ(outcome, "Too many open files");
}

// Reading /proc/self/mem from its start, where no memory is mapped, fails inside read(2) with
// EIO: a file that opens but cannot be read.
TEST_F(OpenFilesTest, AFileThatFailsWhileBeingReadIsAnInputOutputError) {
  if (::access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem here";
  EXPECT_EQ(FailedOpen(newP_, "/proc/self/mem"), "I/O error " + std::to_string(EIO));
}

}  // namespace
