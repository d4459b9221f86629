// Standard output as the batch front end writes it: a buffer over a file descriptor that keeps
// the errno of the first write that failed, so the failure is told as the system call told it
// (ENOSPC, EIO, EPIPE), whichever write met it, the last flush or one long before.
#pragma once

#include <array>
#include <streambuf>

namespace cli {

class DescriptorOutput : public std::streambuf {
 public:
  explicit DescriptorOutput(int fd);
  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;
  // What is still buffered is written; a failure then has nobody left to hear it.
  ~DescriptorOutput() override;

  // The errno of the first write that failed; 0 while none has. Nothing is written after it.
  int Error() const noexcept { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  // Writes the buffer and empties it; false once a write has failed.
  bool Drain();
  bool WriteAll(const char* bytes, std::size_t count);

  int fd_;
  int error_ = 0;
  std::array<char, 1 << 16> buffer_{};
};

}  // namespace cli
