// An open file descriptor owned for a scope: closed on every path unless it was closed, and its
// result checked, already.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "rt/errors.h"

namespace polyfile {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  int Release() noexcept { return std::exchange(fd_, -1); }
  void Reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // close() reports the last write errors of some file systems and devices, so its result counts:
  // throws rt::InOutError.
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw rt::InOutError(errno);
  }

 private:
  int fd_;
};

}  // namespace polyfile
