// The bytes of an open descriptor, taken in as they come: plain reads for files and devices that
// never make a reader wait, poll then read for pipes, FIFOs, terminals and sockets, so that a
// reader waiting for bytes can still be told to stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace polyfile {

// How long one wait for bytes lasts before the waiting callback is asked again.
inline constexpr std::chrono::milliseconds kWaitTick{50};

class ByteSource {
 public:
  // fd stays the caller's. waiting runs on the reading thread about every kWaitTick while the
  // input has nothing to give; whatever it throws ends the Fill that called it.
  ByteSource(int fd, std::function<void()> waiting);

  struct Got {
    std::size_t bytes = 0;  // bytes placed
    int error = 0;          // the errno of a failed read, after those bytes; 0 if none
    bool end = false;       // the input has ended
  };
  // Places the next bytes at out: size of them, or fewer when the input ends or fails first. A FIFO
  // opened without blocking that has no writer yet is waited on until one comes and goes.
  Got Fill(char* out, std::size_t size);

 private:
  int fd_;
  bool polled_ = false;  // read only once poll has seen bytes or the writer's end
  bool fifo_ = false;
  bool nonBlocking_ = false;
  std::function<void()> waiting_;
};

}  // namespace polyfile
