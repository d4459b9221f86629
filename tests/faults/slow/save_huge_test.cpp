// R of MaxTerms (2^24) terms saved and read back whole, term by term, through the calculator's
// own save and load; a second save over it, with a hard link beside it, rewritten in place.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/calculator.h"
#include "faults/fault_testing.h"
#include "polyfile/poly_writer.h"
#include "polyfile/reader.h"
#include "support/file_testing.h"

namespace {

using testing_support::TempDir;

TEST(SaveHuge, MaxTermsSavedReadBackTermByTerm) {
  TempDir dir;
  poly::PolyGuard list;
  {
    poly::TermAppender tail(list.Get());
    for (std::int64_t k = 0; k < poly::MaxTerms; ++k)
      tail.Append(static_cast<std::int32_t>(k % 2001 - 1000), static_cast<std::int32_t>(-k));
  }
  const std::string path = dir.File("r.txt");
  polyfile::WritePoly(path, list.Get());
  {
    poly::PolyGuard read;
    polyfile::ReadPoly(path, read.Get());
    EXPECT_EQ(poly::TermCount(read.Get()), poly::MaxTerms);
    EXPECT_TRUE(poly::SamePoly(read.Get(), list.Get()));
  }
  // Through the calculator: R is the derivative of a P loaded from the saved file.
  calc::Calculator calculator;
  fault_testing::LineOutput out;
  calculator.OpenFiles(path, path, out);
  calculator.Derivative(out);
  ASSERT_EQ(::link(path.c_str(), dir.File("link.txt").c_str()), 0);
  calculator.SaveR(path);
  poly::PolyGuard again;
  polyfile::ReadPoly(dir.File("link.txt"), again.Get());
  EXPECT_TRUE(poly::SamePoly(again.Get(), calculator.PolyR()));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.txt", "r.txt"}));
}

}  // namespace
