#include "polyfile/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "rt/errors.h"
#include "rt/int_text.h"

namespace polyfile {
namespace {

constexpr char kLineFeed = '\n';
constexpr char kReturn = '\r';
constexpr char kEndOfText = 26;  // Ctrl-Z
constexpr char kBlank = ' ';

// Closes the descriptor when the reading ends, by return or by failure.
class FileCloser {
 public:
  explicit FileCloser(int fd) noexcept : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { ::close(fd_); }

 private:
  int fd_;
};

// The file's bytes. There is always room for one byte past size, so the parser can end the text
// with a line feed and scan without bounds checks.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

std::unique_ptr<char[]> NewBuffer(std::size_t size) {
  try {
    return std::make_unique_for_overwrite<char[]>(size);
  } catch (const std::bad_alloc&) {
    throw rt::OutOfMemoryError();
  }
}

FileBytes ReadWholeFile(const std::string& FileName) {
  // A folder holds no polynomial; it is reported like a path with nothing behind it, whether or
  // not it may be opened.
  struct stat status {};
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (::stat(FileName.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
      throw rt::InOutError(ENOENT);
    throw rt::InOutError(error);
  }
  FileCloser closer(fd);
  if (::fstat(fd, &status) != 0) throw rt::InOutError(errno);
  if (S_ISDIR(status.st_mode)) throw rt::InOutError(ENOENT);

  // A regular file's size is known, so one buffer usually takes it whole; the slack lets the read
  // that sees the end return 0 without a second buffer, and covers files that report no size
  // (such as those under /proc) or grow while being read. Pipes and devices simply grow it.
  constexpr std::size_t kSlack = 4096;
  std::size_t capacity = kSlack;
  if (S_ISREG(status.st_mode) && status.st_size > 0)
    capacity += static_cast<std::size_t>(status.st_size);
  FileBytes bytes{NewBuffer(capacity), 0};
  for (;;) {
    if (capacity - bytes.size <= 1) {
      const std::size_t larger = capacity * 2;
      auto grown = NewBuffer(larger);
      std::memcpy(grown.get(), bytes.data.get(), bytes.size);
      bytes.data = std::move(grown);
      capacity = larger;
    }
    const ssize_t got = ::read(fd, bytes.data.get() + bytes.size, capacity - 1 - bytes.size);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw rt::InOutError(errno);
    }
    if (got == 0) break;
    bytes.size += static_cast<std::size_t>(got);
  }
  return bytes;
}

// The next occurrence of c in [from, end), or end.
const char* Find(const char* from, const char* end, char c) noexcept {
  const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
  return hit != nullptr ? static_cast<const char*>(hit) : end;
}

// Rewrites the text in place so that only line feeds separate lines: carriage returns are dropped
// wherever they stand (a lone one joins its neighbours); a Ctrl-Z right after a line feed, or at
// the very start, ends the text; a Ctrl-Z inside a line ends that line, the rest of the line up to
// its line feed is skipped, and another Ctrl-Z within that rest ends the text. Returns the new
// size. Text without either byte is left untouched after two memchr passes.
std::size_t CleanLines(char* text, std::size_t size) noexcept {
  const char* const end = text + size;
  const char* in = text;
  char* out = text;
  bool at_line_start = true;  // the previous raw byte was a line feed, or there was none
  const char* next_return = Find(in, end, kReturn);
  const char* next_stop = Find(in, end, kEndOfText);
  for (;;) {
    const char* special = next_return < next_stop ? next_return : next_stop;
    if (special > in) {
      at_line_start = special[-1] == kLineFeed;
      // Writing never overtakes reading, so the bytes still to be read stay as they were.
      if (out != in) std::memmove(out, in, static_cast<std::size_t>(special - in));
      out += special - in;
      in = special;
    }
    if (in == end) break;
    if (*in == kReturn) {
      ++in;
      at_line_start = false;
      next_return = Find(in, end, kReturn);
      continue;
    }
    if (at_line_start) break;
    const char* line_end = Find(in + 1, end, kLineFeed);
    next_stop = Find(in + 1, end, kEndOfText);
    if (next_stop < line_end || line_end == end) break;
    *out++ = kLineFeed;
    in = line_end + 1;
    at_line_start = true;
    if (next_return < in) next_return = Find(in, end, kReturn);
  }
  return static_cast<std::size_t>(out - text);
}

// The common token: an optional sign and one to ten decimal digits, ended by a blank. Returns the
// blank after it and sets value, or returns nullptr for any other shape (hexadecimal, a leading
// zero run, a zero byte, an unended token, a value out of range), which the full conversion then
// judges. The text must end with a byte that is not a digit.
inline const char* ParseCommonToken(const char* p, std::int32_t& value) noexcept {
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  const char* const digits = p;
  std::uint64_t magnitude = 0;
  for (int k = 0; k < 10; ++k, ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    magnitude = magnitude * 10 + digit;
  }
  if (p == digits || *p != kBlank) return nullptr;
  if (magnitude > (negative ? 2147483648u : 2147483647u)) return nullptr;
  const auto pattern = static_cast<std::uint32_t>(magnitude);
  value = static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
  return p;
}

// Reads the tokens of text [p, end), lines separated by line feeds, with a line feed at end[0].
// The meter counts the bytes read.
void AppendTerms(const char* p, const char* const end, poly::TermAppender& tail,
                 poly::ProgressMeter& meter) {
  const char* const start = p;
  bool exponent_next = false;
  std::int32_t coef = 0;
  while (p < end) {
    std::int32_t value;
    const char* blank = ParseCommonToken(p, value);
    if (blank == nullptr) {
      blank = p;
      while (*blank != kBlank && *blank != kLineFeed) ++blank;
      if (*blank == kLineFeed) {
        // Text after a line's last blank is no token, and a coefficient still waiting for its
        // exponent goes with its line.
        exponent_next = false;
        p = blank + 1;
        continue;
      }
      const std::string_view token(p, static_cast<std::size_t>(blank - p));
      try {
        value = rt::StrToInt(token);
      } catch (const rt::ConvertError& failure) {
        // Cleaning kept every line feed, so they still count the file's lines.
        throw TokenError(failure, 1 + std::count(start, p, kLineFeed));
      }
    }
    if (exponent_next) {
      poly::CheckTermCount(tail.Count() + 1);
      tail.Append(coef, value);
      meter.AdvanceTo(static_cast<std::uint64_t>(p - start));
    } else {
      coef = value;
    }
    exponent_next = !exponent_next;
    p = blank + 1;
  }
}

}  // namespace

void ReadPoly(const std::string& FileName, poly::TPoly L, poly::Progress* progress) {
  // The tokens take most of the time; reading the bytes and cleaning the lines the rest.
  poly::ProgressMeter meter(progress);
  meter.Stage(0.1, 1);
  FileBytes bytes = ReadWholeFile(FileName);
  char* const text = bytes.data.get();
  const std::size_t size = CleanLines(text, bytes.size);
  text[size] = kLineFeed;
  meter.Stage(1.0, size);
  poly::TermAppender tail(L);
  AppendTerms(text, text + size, tail, meter);
  meter.Finish();
}

}  // namespace polyfile
