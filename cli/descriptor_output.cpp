#include "cli/descriptor_output.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace cli {

DescriptorOutput::DescriptorOutput(int fd) : fd_(fd) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

DescriptorOutput::~DescriptorOutput() { Drain(); }

bool DescriptorOutput::WriteAll(const char* bytes, std::size_t count) {
  while (count > 0 && error_ == 0) {
    const ssize_t written = ::write(fd_, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    // A write of no bytes makes no progress and tells no errno: the device takes no more.
    if (written == 0) error_ = EIO;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return error_ == 0;
}

bool DescriptorOutput::Drain() {
  const bool written = WriteAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return written;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type ch) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize DescriptorOutput::xsputn(const char* bytes, std::streamsize count) {
  if (error_ != 0) return 0;
  const auto room = static_cast<std::streamsize>(epptr() - pptr());
  if (count <= room) {
    std::memcpy(pptr(), bytes, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  // A piece larger than the room goes out at once, after what is buffered, in order.
  if (!Drain() || !WriteAll(bytes, static_cast<std::size_t>(count))) return 0;
  return count;
}

int DescriptorOutput::sync() { return Drain() ? 0 : -1; }

}  // namespace cli
