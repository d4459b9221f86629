// Paths as users make them: blanks, quotes of both kinds, a backslash, Cyrillic and other
// non-ASCII letters, a leading dash, in file names and in folder names. Opening, creating and
// the batch front end all take such a path as it is.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "calc/calculator.h"
#include "faults/fault_testing.h"
#include "support/file_testing.h"

namespace {

using fault_testing::LineOutput;
using fault_testing::LinesOf;
using testing_support::TempDir;

const std::string kOddNames[] = {
    "p q.txt",
    " leading and trailing blanks ",
    "it's \"quoted\".txt",
    "back\\slash",
    "многочлен P.txt",
    "Größe ½ — ✓.txt",
    "-dash.txt",
    "$HOME `ls` ; * ?.txt",
    // 127 two-byte letters and a one-byte one: the longest name a folder entry may have.
    [] {
      std::string name;
      for (int k = 0; k < 127; ++k) name += "ж";
      return name + "z";
    }(),
};

// The folders the odd files live in have odd names of their own: one for files written by the
// test, one for the random files, which are made under the very same names.
class OddPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.File("папка 'с' \"кавычками\"");
    randomFolder_ = dir_.File("случайные файлы");
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(randomFolder_.c_str(), 0755), 0);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    return dir_.Write("папка 'с' \"кавычками\"/" + name, bytes);
  }
  std::string RandomPath(const std::string& name) const { return randomFolder_ + "/" + name; }

  TempDir dir_;
  std::string folder_;
  std::string randomFolder_;
};

TEST_F(OddPathsTest, TheCalculatorOpensAndCreatesFilesAtEveryPath) {
  for (const std::string& name : kOddNames) {
    SCOPED_TRACE(name);
    const std::string p = Write(name, "3 2 -5 1 ");
    const std::string q = RandomPath(name);
    calc::Calculator calculator;
    LineOutput out;
    calculator.CreateRandomFile(q);
    calculator.OpenFiles(p, q, out);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0], "P = 3*x^2-5*x");
    EXPECT_EQ(calculator.FileP(), p);
    EXPECT_EQ(calculator.FileQ(), q);
    // A random file reads back as its own pairs; opened as both P and Q it is equal to itself.
    calculator.OpenFiles(q, q, out);
    EXPECT_EQ(calculator.CompareMessage(), calc::kEqualMessage);
  }
  // Nothing but the files asked for: no temporary left beside any of them.
  std::vector<std::string> names(std::begin(kOddNames), std::end(kOddNames));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(testing_support::EntriesOf(randomFolder_), names);
}

TEST_F(OddPathsTest, TheBatchFrontEndTakesEveryPathAsGiven) {
  for (const std::string& name : kOddNames) {
    SCOPED_TRACE(name);
    const std::string p = Write(name, "3 2 -5 1 ");
    const std::string q = RandomPath(name);
    const auto made = fault_testing::RunCli({"--random", q}, dir_.path());
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "");

    // A name that starts with a dash is a file after "--".
    const auto run = fault_testing::RunCli({"--var", "ы", "--", p, q, "derivative"}, dir_.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = LinesOf(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0], "P = 3*ы^2-5*ы");
    EXPECT_EQ(lines[3], "R = 6*ы-5");

    const auto twice = fault_testing::RunCli({"--", q, q, "compare"}, dir_.path());
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(LinesOf(twice.out).back(), calc::kEqualMessage);
  }
}

TEST_F(OddPathsTest, TheBatchFrontEndReportsAFullDisk) {
  const auto run = fault_testing::RunCli({"--random", "/dev/full"}, dir_.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "polycalc-cli: /dev/full: Disk full.\n");
}

TEST_F(OddPathsTest, TheBatchFrontEndReportsAMissingFileByItsNameAndMessage) {
  const std::string p = Write("p q.txt", "3 2 ");
  const std::string missing = folder_ + "/нет такого файла.txt";
  const auto run = fault_testing::RunCli({p, missing, "sum"}, dir_.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "polycalc-cli: " + missing + ": File not found.\n");
}

}  // namespace
