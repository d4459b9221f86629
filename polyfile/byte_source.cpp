#include "polyfile/byte_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace polyfile {

ByteSource::ByteSource(int fd, std::function<void()> waiting)
    : fd_(fd), waiting_(std::move(waiting)) {
  struct stat status {};
  if (::fstat(fd, &status) == 0) {
    fifo_ = S_ISFIFO(status.st_mode);
    polled_ = fifo_ || S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  nonBlocking_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
}

ByteSource::Got ByteSource::Fill(char* out, std::size_t size) {
  Got got;
  while (got.bytes < size) {
    short seen = 0;
    if (polled_) {
      pollfd watched{fd_, POLLIN, 0};
      const int ready = ::poll(&watched, 1, static_cast<int>(kWaitTick.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        got.error = errno;
        return got;
      }
      if (ready == 0) {
        waiting_();
        continue;
      }
      seen = watched.revents;
      if ((seen & POLLNVAL) != 0) {
        got.error = EBADF;
        return got;
      }
    }
    const ssize_t count = ::read(fd_, out + got.bytes, size - got.bytes);
    if (count > 0) {
      got.bytes += static_cast<std::size_t>(count);
      continue;
    }
    if (count == 0) {
      // A FIFO read without blocking gives nothing both before its first writer comes and after
      // its last one has gone; only the second is its end, and poll tells it by a hang-up.
      if (fifo_ && nonBlocking_ && (seen & POLLHUP) == 0) continue;
      got.end = true;
      return got;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Whatever the kind of file, a descriptor that would block is waited on from now on.
      polled_ = true;
      nonBlocking_ = true;
      continue;
    }
    got.error = errno;
    return got;
  }
  return got;
}

}  // namespace polyfile
