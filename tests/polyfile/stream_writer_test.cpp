// Writing into FIFOs and devices: the bytes arrive whole for a reader there from the start or one
// that comes later, a FIFO without a reader or with a reader that takes nothing waits until its
// progress says stop, a reader that leaves is a failure and no signal, and a path that no reader
// can ever open is refused at once. Every wait ends on an event the test makes, never on a time.
#include "polyfile/stream_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "rt/errors.h"
#include "support/file_testing.h"
#include "support/progress_testing.h"

namespace {

using testing_support::FifoReader;
using testing_support::TempDir;

// Bytes drawn from seed, in lines of digits so a torn or doubled piece shows in a mismatch.
std::string Content(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  text.reserve(size);
  while (text.size() < size) text += std::to_string(rng()) + ' ' + (rng() % 8 == 0 ? "\n" : "");
  text.resize(size);
  return text;
}

// Writes text in pieces of a megabyte and reports nothing itself, so every report its progress
// hears comes from a wait.
polyfile::ContentWriter Silent(const std::string& text) {
  return [&text](polyfile::ByteSink& out, poly::Progress*) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (std::size_t at = 0; at < text.size(); at += kPiece)
      out.Write(std::string_view(text).substr(at, kPiece));
  };
}

// Answers every report with a callable of the test's, counting them.
class CallingProgress : public poly::Progress {
 public:
  explicit CallingProgress(std::function<bool(int call)> answer) : answer_(std::move(answer)) {}
  bool Continue(double) override { return answer_(calls++); }
  std::atomic<int> calls{0};

 private:
  std::function<bool(int)> answer_;
};

std::string MakeFifo(const TempDir& dir, const char* name) {
  std::string path = dir.File(name);
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  return path;
}

bool OpenInThisProcess(const std::string& path) {
  std::error_code ignored;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    if (std::filesystem::read_symlink(fd.path(), ignored) == path) return true;
  }
  return false;
}

bool StillAFifo(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// Through the front door every writer takes.
void Replace(const std::string& path, const std::string& text, poly::Progress* progress) {
  polyfile::ReplaceFile(path, Silent(text), progress);
}

TEST(WriteToStream, AReaderGetsTheBytesWholeWithOrWithoutAProgress) {
  // Sizes below a pipe's buffer and far past it, so the writer also waits for room.
  for (const std::size_t size : {std::size_t{1}, std::size_t{4000}, std::size_t{3} << 20}) {
    for (const bool heard : {false, true}) {
      const unsigned seed = static_cast<unsigned>(size) + heard;
      SCOPED_TRACE(testing::Message() << size << " bytes, seed " << seed
                                      << (heard ? ", with a progress" : ", without"));
      TempDir dir;
      const std::string fifo = MakeFifo(dir, "fifo");
      const std::string text = Content(size, seed);
      FifoReader reader(fifo);
      testing_support::RecordingProgress going;
      Replace(fifo, text, heard ? &going : nullptr);
      EXPECT_EQ(reader.Bytes(), text);
      EXPECT_TRUE(StillAFifo(fifo));
      EXPECT_FALSE(OpenInThisProcess(fifo));
    }
  }
}

// The reader opens only once the writer has asked its progress while waiting for one, as a
// `cat fifo` started after the save would.
TEST(WriteToStream, AReaderThatComesLaterGetsTheBytesWhole) {
  TempDir dir;
  const std::string fifo = MakeFifo(dir, "late");
  const std::string text = Content(200000, 7);
  FifoReader reader(fifo, FifoReader::Begin::kOnStart);
  CallingProgress starting([&](int) {
    reader.Start();
    return true;
  });
  Replace(fifo, text, &starting);
  EXPECT_GE(starting.calls.load(), 1);
  EXPECT_EQ(reader.Bytes(), text);
  EXPECT_TRUE(StillAFifo(fifo));
}

TEST(WriteToStream, AFifoWithoutAReaderWaitsUntilCancelled) {
  TempDir dir;
  const std::string fifo = MakeFifo(dir, "silent");
  testing_support::RecordingProgress stopping(3);
  EXPECT_THROW(Replace(fifo, "1 2 ", &stopping), poly::Cancelled);
  EXPECT_EQ(stopping.told.size(), 4u) << "no report after the one that said stop";
  EXPECT_FALSE(OpenInThisProcess(fifo));
  EXPECT_TRUE(StillAFifo(fifo));
}

// A reader that has opened its end and takes nothing: the writer fills the FIFO, then waits for
// room until told to stop; what the reader then finds is a piece of the start, ended.
TEST(WriteToStream, AFullFifoWaitsForRoomUntilCancelled) {
  TempDir dir;
  const std::string fifo = MakeFifo(dir, "full");
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::string text = Content(std::size_t{4} << 20, 11);
  testing_support::RecordingProgress stopping(2);
  EXPECT_THROW(Replace(fifo, text, &stopping), poly::Cancelled);
  EXPECT_EQ(stopping.told.size(), 3u);
  std::string got;
  char chunk[65536];
  for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;)
    got.append(chunk, static_cast<std::size_t>(n));
  ::close(reader);
  EXPECT_FALSE(got.empty());
  EXPECT_LT(got.size(), text.size());
  EXPECT_EQ(got, text.substr(0, got.size()));
}

// The reader closes its end while the writer waits for room: the write fails with the run-time
// library's wording of EPIPE, the program lives on, and the thread's signals are as they were.
TEST(WriteToStream, AReaderThatLeavesFailsTheWriteWithoutASignal) {
  TempDir dir;
  const std::string fifo = MakeFifo(dir, "leaving");
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  CallingProgress leaving([&](int) {
    if (reader >= 0) ::close(reader);
    reader = -1;
    return true;
  });
  std::string failure;
  try {
    Replace(fifo, Content(std::size_t{2} << 20, 5), &leaving);
  } catch (const rt::InOutError& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, rt::InOutError(EPIPE).what());
  EXPECT_GE(leaving.calls.load(), 1);
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_FALSE(OpenInThisProcess(fifo));
}

// A socket and a device without its driver answer an open with ENXIO too, but no reader will
// ever come to them: refused at once, without a wait.
TEST(WriteToStream, APathNoReaderCanOpenIsRefusedAtOnce) {
  TempDir dir;
  const std::string socketPath = dir.File("socket");
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  testing_support::RecordingProgress going;
  std::string failure;
  try {
    Replace(socketPath, "1 2 ", &going);
  } catch (const rt::InOutError& e) {
    failure = e.what();
  }
  ::close(listening);
  EXPECT_EQ(failure, rt::InOutError(ENXIO).what());
  EXPECT_TRUE(going.told.empty());
}

TEST(WriteToStream, DevicesTakeTheBytes) {
  if (!std::filesystem::exists("/dev/null")) GTEST_SKIP() << "no /dev/null";
  const std::string text = Content(std::size_t{3} << 20, 3);
  testing_support::RecordingProgress going;
  EXPECT_NO_THROW(Replace("/dev/null", text, &going));
  EXPECT_TRUE(going.told.empty());
  if (!std::filesystem::exists("/dev/full")) return;
  std::string failure;
  try {
    Replace("/dev/full", text, &going);
  } catch (const rt::InOutError& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, "Disk full");
}

}  // namespace
