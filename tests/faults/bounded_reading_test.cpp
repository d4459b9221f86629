// Reading within bounded memory: under an address-space limit far below the input's size, an
// endless input reads until it is cancelled, and a huge file whose first token is bad fails at
// once, having read only its first chunks.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "faults/fault_testing.h"
#include "poly/progress.h"
#include "polyfile/reader.h"
#include "rt/errors.h"
#include "support/file_testing.h"
#include "support/thread_testing.h"

namespace {

using testing_support::TempDir;

constexpr rlim_t kMiB = rlim_t{1} << 20;

// Stops the reading once it has told a share of at least stopAt; keeps the largest share told.
class StopAt : public poly::Progress {
 public:
  explicit StopAt(double stopAt) : stopAt_(stopAt) {}
  bool Continue(double done) override {
    largest = std::max(largest, done);
    return done < stopAt_;
  }
  double largest = 0;

 private:
  double stopAt_;
};

// Reads path with two threads in a child whose address space may grow by room only; the outcome
// as text: the failure's message, or "read", and whether more than a hundredth was read.
std::string ReadUnderLimit(const std::string& path, rlim_t room, StopAt& progress) {
  const rlim_t limit = fault_testing::AddressSpaceNow() + room;
  return fault_testing::RunWithLimit(RLIMIT_AS, limit, [&] {
    std::string outcome = "read";
    testing_support::WithThreads(2, [&] {
      poly::PolyGuard list;
      try {
        polyfile::ReadPoly(path, list.Get(), &progress);
      } catch (const std::exception& e) {
        outcome = e.what();
      }
    });
    return outcome + (progress.largest > 0.01 ? " (after more than 1%)" : "");
  });
}

TEST(BoundedReading, EndlessZerosReadUntilCancelled) {
  // An endless input's share passes 0.85 after 1.5 GiB, six times the room it may take.
  StopAt stop(0.85);
  EXPECT_EQ(ReadUnderLimit("/dev/zero", 256 * kMiB, stop), "Cancelled (after more than 1%)");
}

TEST(BoundedReading, AHugeFileWithABadFirstTokenFailsAtOnce) {
  TempDir dir;
  const std::string path = dir.Write("huge.txt", "abc 1 2 \n");
  // Eight GiB of zero bytes after the first line, taking no room on disk.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(8192 * kMiB)), 0);
  StopAt never(2.0);
  EXPECT_EQ(ReadUnderLimit(path, 256 * kMiB, never), "'abc' is not a valid integer value");
}

}  // namespace
