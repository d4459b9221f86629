// Saving lists as polynomial files: the exact bytes, read(write(L)) = L on seeded random lists of
// every size around the write chunk, progress that rises to 1, and cancels that leave the old file.
#include "polyfile/poly_writer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "polyfile/reader.h"
#include "support/file_testing.h"
#include "support/poly_testing.h"
#include "support/progress_testing.h"

namespace {

using testing_support::MakePoly;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::Terms;
using testing_support::TermsOf;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Numbers of every kind the format must carry: the extremes, zero, small, full range.
std::int32_t AnyNumber(std::mt19937_64& rng) {
  switch (rng() % 5) {
    case 0: {
      constexpr std::int32_t kEdges[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
      return kEdges[rng() % std::size(kEdges)];
    }
    case 1:
      return 0;
    case 2:
      return static_cast<std::int32_t>(rng() % 41) - 20;
    default:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(rng()));
  }
}

Terms RandomTerms(std::mt19937_64& rng, std::size_t count) {
  Terms terms(count);
  for (poly::TTerm& t : terms) t = {AnyNumber(rng), AnyNumber(rng)};
  return terms;
}

TEST(WritePolyText, OneTermALineEachNumberFollowedByItsBlank) {
  TempDir dir;
  const struct {
    Terms terms;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{{3, 2}, {-5, 1}, {7, 0}}, "3 2 \n-5 1 \n7 0 \n"},
      {{{0, -7}, {0, 0}, {kMin, kMax}, {kMax, kMin}},
       "0 -7 \n0 0 \n-2147483648 2147483647 \n2147483647 -2147483648 \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing_support::Describe(c.terms));
    const std::string path = dir.File("r.txt");
    polyfile::WritePoly(path, MakePoly(c.terms).Get());
    EXPECT_EQ(ReadBytes(path), c.text);
  }
}

TEST(WritePoly, ReadingTheFileBackGivesTheListTermByTerm) {
  TempDir dir;
  const std::string path = dir.File("r.txt");
  // Sizes on both sides of one write chunk (about 45000 lines of the longest kind) and beyond.
  const std::size_t sizes[] = {0, 1, 2, 17, 1000, 41942, 41943, 41944, 100000, 250000};
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 rng(seed);
    const std::size_t count = seed <= std::size(sizes) ? sizes[seed - 1] : rng() % 5000;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(count) + " terms");
    const poly::PolyGuard written = MakePoly(RandomTerms(rng, count));
    polyfile::WritePoly(path, written.Get());
    poly::PolyGuard read;
    polyfile::ReadPoly(path, read.Get());
    if (!poly::SamePoly(read.Get(), written.Get())) {
      // The range comes from one copy of the list read: two copies would give two ranges.
      Terms first = TermsOf(read.Get());
      first.resize(std::min<std::size_t>(first.size(), 5));
      FAIL() << "first terms read: " << testing_support::Describe(first);
    }
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"r.txt"});
}

// A reader that takes the text slowly (a FIFO) must see the save as far as it has come, not as all
// but done once the text is made: at each piece out takes, the share told so far is at most the
// share of terms out has taken before it.
TEST(WritePolyText, TellsOnlyTheTermsOutHasTaken) {
  std::mt19937_64 rng(12);
  const std::size_t count = 300000;
  const poly::PolyGuard list = MakePoly(RandomTerms(rng, count));
  testing_support::RecordingProgress told;
  struct Taking : polyfile::ByteSink {
    const testing_support::RecordingProgress& told;
    std::size_t count;
    std::size_t taken = 0;
    int pieces = 0;
    Taking(const testing_support::RecordingProgress& progress, std::size_t terms)
        : told(progress), count(terms) {}
    void Write(std::string_view bytes) override {
      ++pieces;
      SCOPED_TRACE(testing::Message() << "piece " << pieces);
      ASSERT_FALSE(told.told.empty());
      EXPECT_LE(told.told.back(), double(taken) / double(count));
      taken += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    }
  } sink(told, count);
  polyfile::WritePolyText(list.Get(), sink, &told);
  EXPECT_GE(sink.pieces, 3);
  EXPECT_EQ(sink.taken, count);
  EXPECT_GE(told.told.size(), 3u);
  EXPECT_TRUE(testing_support::RiseWithinZeroToOne(told.told));
  EXPECT_EQ(told.told.back(), 1.0);
}

TEST(WritePoly, TellsItsProgressAndACancelLeavesTheOldFile) {
  TempDir dir;
  std::mt19937_64 rng(7);
  const poly::PolyGuard list = MakePoly(RandomTerms(rng, 200000));
  const std::string path = dir.Write("r.txt", "1 1 \n");
  testing_support::RecordingProgress goingOn;
  polyfile::WritePoly(path, list.Get(), &goingOn);
  ASSERT_GE(goingOn.told.size(), 3u);
  EXPECT_TRUE(testing_support::RiseWithinZeroToOne(goingOn.told));
  EXPECT_EQ(goingOn.told.back(), 1.0);
  const std::string whole = ReadBytes(path);

  const std::size_t calls = goingOn.told.size();
  for (const bool linked : {false, true}) {
    // A second name makes the save rewrite the file in place, which measures it first.
    if (linked) {
      ASSERT_EQ(::link(path.c_str(), dir.File("other.txt").c_str()), 0);
    }
    for (const std::size_t stopAt : {std::size_t{0}, calls / 2, calls - 1}) {
      SCOPED_TRACE(std::string(linked ? "linked" : "one name") + ", stop at " +
                   std::to_string(stopAt));
      dir.Write("r.txt", "1 1 \n");
      for (const char* name : {"r.txt", "new.txt"}) {
        testing_support::RecordingProgress stopping(stopAt);
        EXPECT_THROW(polyfile::WritePoly(dir.File(name), list.Get(), &stopping), poly::Cancelled);
      }
      EXPECT_EQ(ReadBytes(path), "1 1 \n");
      const std::vector<std::string> names = linked ? std::vector<std::string>{"other.txt", "r.txt"}
                                                    : std::vector<std::string>{"r.txt"};
      EXPECT_EQ(dir.Entries(), names);
    }
  }
  polyfile::WritePoly(path, list.Get());
  EXPECT_EQ(ReadBytes(dir.File("other.txt")), whole);
}

// Writing a long list reports every report's work at most, and a stop at a random report
// (seeded) ends the writing there, into a file or any sink.
TEST(WritePolyText, HearsAStopAtTheNextReport) {
  std::mt19937_64 rng(8);
  const poly::PolyGuard list = MakePoly(RandomTerms(rng, std::size_t{1} << 20));
  class Discarding : public polyfile::ByteSink {
   public:
    void Write(std::string_view) override {}
  };
  EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
      [&](poly::Progress* progress) {
        Discarding out;
        polyfile::WritePolyText(list.Get(), out, progress);
      },
      47, SIZE_MAX));
  TempDir dir;
  EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
      [&](poly::Progress* progress) {
        polyfile::WritePoly(dir.File("r.txt"), list.Get(), progress);
      },
      48, SIZE_MAX));
}

}  // namespace
