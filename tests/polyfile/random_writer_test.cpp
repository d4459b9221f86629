/*
 * Checks the random polynomial writer from both ends: the text it generates, and what happens to
 * the path it is given. The generator is run over fixed seeds and its output parsed strictly, to
 * pin the count, range and zero positions of the numbers. The file tests seed two engines alike,
 * pass one to the writer and the other to the generator, and compare the bytes that arrived with
 * the expected text. Further tests cover links, pipes, devices, failing paths and permissions,
 * looking at what is left on disk as well as at the error message.
 */
#include "polyfile/random_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "polyfile/reader.h"
#include "rt/errors.h"
#include "rt/int_text.h"
#include "support/file_testing.h"
#include "support/poly_testing.h"

namespace {

using testing_support::Describe;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::Terms;
using testing_support::TermsOf;

// The numbers of a random file's text, checking on the way that each is plain decimal followed by
// exactly one blank. Fails the test and returns what it has on any other shape.
std::vector<std::int32_t> NumbersOf(const std::string& text) {
  std::vector<std::int32_t> numbers;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto blank = text.find(' ', pos);
    // The first test catches a last number without its closing blank, the second a leading blank
    // or two blanks in a row, which would give an empty token.
    if (blank == std::string::npos || blank == pos) {
      ADD_FAILURE() << "not a number followed by one blank at " << pos << " in \"" << text << '"';
      break;
    }
    const std::string token = text.substr(pos, blank - pos);
    std::int32_t value = 0;
    // Parsing alone is too lenient, since the conversion also takes forms such as "+4", "$A" or
    // "0012". Printing the value again and comparing rejects these: "+4" parses as 4, which prints
    // as "4".
    if (!rt::TryStrToInt(token, value) || rt::IntToStr(value) != token) {
      ADD_FAILURE() << "not plain decimal: \"" << token << '"';
      break;
    }
    numbers.push_back(value);
    pos = blank + 1;
  }
  return numbers;
}

Terms ReadBack(const std::string& path) {
  poly::PolyGuard list;
  polyfile::ReadPoly(path, list.Get());
  return TermsOf(list.Get());
}

TEST(RandomPolyText, HasTheShapeOfARandomFileForEverySeed) {
  std::set<int> counts;
  std::set<std::int32_t> values;
  for (std::uint64_t seed = 0; seed < 3000; ++seed) {
    std::mt19937_64 rng(seed);
    const std::string text = polyfile::RandomPolyText(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": \"" + text + '"');
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), ' ');
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    const auto numbers = NumbersOf(text);
    ASSERT_GE(numbers.size(), 1u);
    ASSERT_LE(numbers.size(), 20u);
    counts.insert(static_cast<int>(numbers.size()));
    // Counting from 1 makes every fourth number the exponent of every second pair, as in "5 3 -2 0
    // 7 1 4 0 ", where numbers 4 and 8 must be 0.
    for (std::size_t i = 1; i <= numbers.size(); ++i) {
      const std::int32_t v = numbers[i - 1];
      if (i % 4 == 0) {
        EXPECT_EQ(v, 0) << "number " << i;
      } else {
        EXPECT_GE(v, -25) << "number " << i;
        EXPECT_LE(v, 24) << "number " << i;
        // The forced zeros are left out of the set, so 0 counts as seen only if it was drawn at a
        // free position.
        values.insert(v);
      }
    }
  }
  // Over this many files every count and every value turns up; a narrowed range would not.
  EXPECT_EQ(counts.size(), 20u);
  // From -25 to 24, both included, there are 50 values.
  EXPECT_EQ(values.size(), 50u);
}

TEST(WriteRandomPoly, WritesTheGeneratorsTextAndReadsBackAsItsPairs) {
  TempDir dir;
  const std::string path = dir.File("random.txt");
  for (std::uint64_t seed = 0; seed < 100; ++seed) {
    // Both engines start in the same state. Each must be used for one text only, because
    // generating advances it.
    std::mt19937_64 rng(seed), same(seed);
    polyfile::WriteRandomPoly(path, rng);
    const std::string text = ReadBytes(path);
    ASSERT_EQ(text, polyfile::RandomPolyText(same)) << "seed " << seed;
    const auto numbers = NumbersOf(text);
    Terms pairs;
    // An odd last number has no partner and is dropped: with 5 numbers, i takes 0 and 2 and gives
    // two pairs, matching 5 / 2 below. A single number gives none.
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
      pairs.push_back({numbers[i], numbers[i + 1]});
    const Terms terms = ReadBack(path);
    EXPECT_EQ(terms.size(), numbers.size() / 2) << "seed " << seed;
    EXPECT_EQ(terms, pairs) << "seed " << seed << ": " << text << " -> " << Describe(terms);
    // Term 1 is built from numbers 3 and 4 of the text, so its exponent is the first forced zero.
    for (std::size_t k = 1; k < terms.size(); k += 2) EXPECT_EQ(terms[k].Exp, 0);
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"random.txt"});
}

TEST(WriteRandomPoly, TwoFilesMadeBackToBackDiffer) {
  TempDir dir;
  const std::string a = dir.File("a.txt");
  const std::string b = dir.File("b.txt");
  // Two equal files can happen by chance (one number, the same one), but not every time.
  bool differ = false;
  for (int attempt = 0; attempt < 5 && !differ; ++attempt) {
    polyfile::WriteRandomPoly(a);
    polyfile::WriteRandomPoly(b);
    differ = ReadBytes(a) != ReadBytes(b);
  }
  EXPECT_TRUE(differ);
}

TEST(WriteRandomPoly, ReplacesAnExistingFileWhole) {
  TempDir dir;
  // The old content is longer than any generated text, which has at most 20 numbers of up to 4
  // bytes with their blanks, 80 bytes in all. A write that did not cut the file would leave a
  // visible tail.
  const std::string path = dir.Write("old.txt", std::string(500, '7') + " 1 2 3 4 \n5 6 \n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  std::mt19937_64 rng(11), same(11);
  polyfile::WriteRandomPoly(path, rng);
  EXPECT_EQ(ReadBytes(path), polyfile::RandomPolyText(same));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old.txt"});
}

TEST(WriteRandomPoly, WritesThroughASymbolicLinkAndKeepsIt) {
  TempDir dir;
  const std::string target = dir.Write("target.txt", "old ");
  const std::string link = dir.File("link.txt");
  // The relative target is resolved from the link's own folder, not from the working directory of
  // the test.
  ASSERT_EQ(::symlink("target.txt", link.c_str()), 0);
  std::mt19937_64 rng(3), same(3);
  polyfile::WriteRandomPoly(link, rng);
  struct stat status {};
  // lstat describes the link itself; stat would follow it and report the target even if the link
  // had survived.
  ASSERT_EQ(::lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(ReadBytes(target), polyfile::RandomPolyText(same));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.txt", "target.txt"}));
}

TEST(WriteRandomPoly, WritesIntoAPipeWithoutReplacingIt) {
  TempDir dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for writing normally blocks until a reader opens it, so the reading needs a
  // thread of its own.
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char chunk[256];
    // read returns 0 once the writing end is closed, which ends the loop.
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
      received.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
  });
  std::mt19937_64 rng(8), same(8);
  polyfile::WriteRandomPoly(fifo, rng);
  // The join must come before received is looked at, since the thread fills it without a lock.
  reader.join();
  EXPECT_EQ(received, polyfile::RandomPolyText(same));
  struct stat status {};
  ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// The message of WriteRandomPoly's failure at path, or "" when it succeeded.
std::string WriteFailure(const std::string& path) {
  // The seed is fixed at 1 so that a caller can reproduce the text of a successful write with its
  // own engine.
  std::mt19937_64 rng(1);
  try {
    polyfile::WriteRandomPoly(path, rng);
  } catch (const rt::InOutError& e) {
    return e.what();
  }
  return "";
}

TEST(WriteRandomPoly, FailsOnPathsThatCannotHoldAFile) {
  TempDir dir;
  ::mkdir(dir.File("folder").c_str(), 0755);
  dir.Write("plain.txt", "1 2 ");
  // The paths are, in order, below a missing folder, below a plain file, two existing folders, and
  // a name of 300 bytes, past the usual limit of 255.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.File("no/such/folder/p.txt"), "File not found"},
      {dir.File("plain.txt/p.txt"), "File not found"},
      {dir.File("folder"), "File access denied"},
      {dir.path(), "File access denied"},
      {dir.File(std::string(300, 'n')), "Invalid filename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WriteFailure(c.path), c.error);
  }
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"folder", "plain.txt"}));
  EXPECT_EQ(ReadBytes(dir.File("plain.txt")), "1 2 ");
}

TEST(WriteRandomPoly, AFullDeviceIsDiskFullAndStaysADevice) {
  struct stat before {};
  if (::stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode))
    GTEST_SKIP() << "no /dev/full here";
  // Linux answers each write to this device with "no space left", so the failure comes from the
  // writing and not from the opening.
  EXPECT_EQ(WriteFailure("/dev/full"), "Disk full");
  struct stat after {};
  ASSERT_EQ(::stat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
}

TEST(WriteRandomPoly, LeavesFilesItMayNotWriteAsTheyWereAndWritesTheOthers) {
  TempDir dir;
  // The folder is open to everyone, so only the file's own permission protects it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string read_only = dir.Write("read_only.txt", "3 2 -5 1 ");
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  ::mkdir(dir.File("locked").c_str(), 0777);
  const std::string in_locked = dir.File("locked/p.txt");
  dir.Write("locked/p.txt", "7 0 ");
  ASSERT_EQ(::chmod(in_locked.c_str(), 0666), 0);
  // This has to follow the creation of p.txt: without write permission on the folder, an ordinary
  // user can neither add, rename nor remove entries there.
  ASSERT_EQ(::chmod(dir.File("locked").c_str(), 0555), 0);

  // The old content of the file rewritten in place is kept aside in the user's own state folder.
  TempDir state;
  ASSERT_EQ(::chmod(state.path().c_str(), 0777), 0);
  // Root passes over permission bits, so the writes run as an ordinary user; the folders opened to
  // 0777 above are there for that user.
  const auto outcome = testing_support::RunAsOrdinaryUser([&] {
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    return WriteFailure(read_only) + " / " + WriteFailure(in_locked) + " / " +
           WriteFailure(dir.File("locked/new.txt"));
  });
  if (!outcome) GTEST_SKIP() << "cannot give up root here";
  // The writable file in the locked folder is rewritten in place, as a plain write would do.
  EXPECT_EQ(*outcome, "File access denied /  / File access denied");
  EXPECT_EQ(ReadBytes(read_only), "3 2 -5 1 ");
  std::mt19937_64 same(1);
  EXPECT_EQ(ReadBytes(in_locked), polyfile::RandomPolyText(same));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"locked", "read_only.txt"}));
  EXPECT_EQ(testing_support::EntriesOf(dir.File("locked")), std::vector<std::string>{"p.txt"});
  // Once the rewrite has succeeded, no kept copy remains in the state folder.
  EXPECT_EQ(testing_support::EntriesOf(state.File("polycalc")), std::vector<std::string>{});
}

}  // namespace
