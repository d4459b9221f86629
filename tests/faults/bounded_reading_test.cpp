// Reading within bounded memory: under an address-space limit far below the input's size, an
// endless input reads until it is cancelled, a huge file whose first token is bad fails at once,
// having read only its first chunks, and a line of a hundred megabytes and more without a blank
// reads in the memory of a few chunks, whatever its token holds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include "faults/fault_testing.h"
#include "poly/progress.h"
#include "polyfile/reader.h"
#include "rt/errors.h"
#include "support/file_testing.h"
#include "support/poly_testing.h"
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

// A pipe that a forked writer fills with head, then count copies of the byte unit, then tail,
// and closes: a stream of any size that takes no memory or disk of its own. The writer ends
// early if the reader closes its end.
class GeneratedStream {
 public:
  GeneratedStream(const std::string& head, char unit, std::uint64_t count,
                  const std::string& tail) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    writer_ = ::fork();
    if (writer_ == 0) {
      ::close(ends[0]);
      std::signal(SIGPIPE, SIG_DFL);
      static char block[1 << 16];
      std::fill(std::begin(block), std::end(block), unit);
      bool written = WriteAll(ends[1], head.data(), head.size());
      for (std::uint64_t left = count; written && left > 0;) {
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof block));
        written = WriteAll(ends[1], block, size);
        left -= size;
      }
      written = written && WriteAll(ends[1], tail.data(), tail.size());
      ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    fd_ = ends[0];
  }
  GeneratedStream(const GeneratedStream&) = delete;
  GeneratedStream& operator=(const GeneratedStream&) = delete;
  ~GeneratedStream() {
    if (fd_ >= 0) ::close(fd_);
    if (writer_ > 0) ::waitpid(writer_, nullptr, 0);
  }
  int fd() const noexcept { return fd_; }

 private:
  static bool WriteAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
      const ssize_t wrote = ::write(fd, bytes, size);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      bytes += wrote;
      size -= static_cast<std::size_t>(wrote);
    }
    return true;
  }

  pid_t writer_ = -1;
  int fd_ = -1;
};

// A line of 160 MiB without a blank, in a stream, read with a few threads in a child that may
// grow by 48 MiB only: the token's start is carried from chunk to chunk as the conversion's state
// and the message's first bytes, so the reading holds a few chunks, however long the token.
TEST(BoundedReading, ALineOfMoreThanAHundredMegabytesWithoutABlankReadsInAFewChunks) {
  constexpr std::uint64_t kLength = std::uint64_t{160} << 20;
  const std::string shownWord(rt::kShownChars, 'z');
  const struct {
    const char* what;
    std::string head;
    char unit;
    std::string tail;
    std::string outcome;
  } cases[] = {
      {"a word never ended", "1 2 ", 'z', "", "(1, 2)"},
      {"a word", "1 2 ", 'z', " 3 4 ", "(1, 2) '" + shownWord + "…' is not a valid integer value"},
      {"leading zeros", "1 ", '0', "7 5 6 ", "(1, 7), (5, 6)"},
      {"carriage returns", "1 2", '\r', "3 4 ", "(1, 23)"},
      {"zero bytes after a digit", "1 7", '\0', "x 3 4 ", "(1, 7), (3, 4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const rlim_t limit = fault_testing::AddressSpaceNow() + 48 * kMiB;
      const std::string outcome = fault_testing::RunWithLimit(RLIMIT_AS, limit, [&] {
        const GeneratedStream stream(c.head, c.unit, kLength, c.tail);
        std::string told;
        std::uint64_t scanned = 0;
        testing_support::WithThreads(threads, [&] {
          poly::PolyGuard list;
          try {
            polyfile::ReadPolyFrom(stream.fd(), list.Get(), nullptr, {.scanned = &scanned});
          } catch (const std::exception& e) {
            told = std::string(" ") + e.what();
          }
          told = testing_support::Describe(testing_support::TermsOf(list.Get())) + told;
        });
        // The time it takes goes with the bytes looked at, a few times the stream's.
        if (scanned > 6 * kLength)
          told += " after looking at " + std::to_string(scanned) + " bytes";
        return told;
      });
      EXPECT_EQ(outcome, c.outcome);
    }
  }
}

}  // namespace
