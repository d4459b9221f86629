#include "polyfile/stream_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string_view>
#include <thread>

#include "polyfile/byte_source.h"
#include "polyfile/descriptor.h"
#include "rt/errors.h"

namespace polyfile {
namespace {

// The writer's progress, watched for the share it told last, so that a wait can ask again without
// going back: a stop is then heard while the writing stands still in a wait as well.
class WatchedProgress final : public poly::Progress {
 public:
  explicit WatchedProgress(poly::Progress* whole) noexcept : whole_(whole) {}
  bool Continue(double done) override {
    told_ = done;
    return whole_->Continue(done);
  }
  // Null without a whole, so the writer skips its reports altogether.
  poly::Progress* Get() noexcept { return whole_ != nullptr ? this : nullptr; }
  bool Heard() const noexcept { return whole_ != nullptr; }
  // Throws poly::Cancelled when the whole asks to stop.
  void AskAgain() {
    if (!whole_->Continue(told_)) throw poly::Cancelled();
  }

 private:
  poly::Progress* whole_;
  double told_ = 0;
};

bool IsFifo(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// Opened without blocking, since a FIFO's open for writing would otherwise wait in the kernel for
// its reader, deaf to any stop. Without a reader the open fails with ENXIO; a later attempt
// succeeds as soon as a reader has opened its end, even one that is itself still waiting in its
// open for a writer. Without a progress nothing can stop the wait, so the kernel's own does.
int OpenForWriting(const std::string& path, WatchedProgress& progress) {
  constexpr int kFlags = O_WRONLY | O_TRUNC | O_CLOEXEC;
  bool blocking = false;
  for (;;) {
    const int fd = ::open(path.c_str(), blocking ? kFlags : kFlags | O_NONBLOCK);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    // ENXIO also stands for a device without its driver and for a socket: refusals, not waits.
    if (errno != ENXIO || blocking || !IsFifo(path)) throw rt::InOutError(errno);
    if (!progress.Heard()) {
      blocking = true;
      continue;
    }
    progress.AskAgain();
    std::this_thread::sleep_for(kWaitTick);
  }
}

// SIGPIPE held back on this thread while it writes, so that a reader who leaves makes the write
// fail with EPIPE instead of ending the program; the signal that write raised is taken back before
// the thread's mask is put back. A mask that held SIGPIPE already is left as it was, with whatever
// is pending.
class PipeSignalHeld {
 public:
  PipeSignalHeld() noexcept {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_) == 0 && !sigismember(&before_, SIGPIPE);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
  ~PipeSignalHeld() {
    if (!held_) return;
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      const timespec none{};
      while (::sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t before_;
  bool held_ = false;
};

// Writes as much as the stream takes at once and waits for room for the rest. The descriptor stays
// non-blocking: a blocking write of a megabyte into a FIFO would sit in the kernel until its
// reader had taken all of it, however long the user wanted to stop before.
class StreamSink final : public ByteSink {
 public:
  StreamSink(int fd, WatchedProgress& progress) noexcept : fd_(fd), progress_(progress) {}
  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(put));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw rt::InOutError(errno);
      WaitForRoom();
    }
  }

 private:
  // Returns once the stream has room, or has failed (the next write tells how).
  void WaitForRoom() {
    const int tick = progress_.Heard() ? static_cast<int>(kWaitTick.count()) : -1;
    for (;;) {
      pollfd watched{fd_, POLLOUT, 0};
      const int ready = ::poll(&watched, 1, tick);
      if (ready > 0) return;
      if (ready == 0) {
        progress_.AskAgain();
      } else if (errno != EINTR) {
        throw rt::InOutError(errno);
      }
    }
  }

  int fd_;
  WatchedProgress& progress_;
};

}  // namespace

void WriteToStream(const std::string& path, const ContentWriter& write, poly::Progress* progress) {
  WatchedProgress watched(progress);
  Descriptor fd(OpenForWriting(path, watched));
  const PipeSignalHeld held;
  StreamSink sink(fd.get(), watched);
  write(sink, watched.Get());
  fd.Close();
}

}  // namespace polyfile
