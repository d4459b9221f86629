#include "polyfile/random_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "rt/errors.h"
#include "rt/int_text.h"

namespace polyfile {
namespace {

std::mt19937_64 FreshGenerator() {
  const auto ticks = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  std::uint32_t entropy[2] = {0, 0};
  try {
    std::random_device device;
    entropy[0] = device();
    entropy[1] = device();
  } catch (const std::exception&) {
    // Without an entropy source the clock alone still gives a fresh file each time.
  }
  std::seed_seq seed{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32),
                     entropy[0], entropy[1]};
  return std::mt19937_64(seed);
}

// Closes a descriptor on every path unless it was closed (and checked) already.
class FileCloser {
 public:
  explicit FileCloser(int fd) noexcept : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  // close() reports the last write errors of some file systems, so its result counts.
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw rt::InOutError(errno);
  }

 private:
  int fd_;
};

void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t put = ::write(fd, p, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw rt::InOutError(errno);
    }
    p += put;
    left -= static_cast<std::size_t>(put);
  }
}

// Devices and FIFOs cannot be replaced by a rename, and their "content" is a stream anyway.
void WriteDirectly(const std::string& path, const std::string& text, int extra_flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | extra_flags, 0666);
  if (fd < 0) throw rt::InOutError(errno);
  FileCloser closer(fd);
  WriteAll(fd, text);
  closer.Close();
}

// Removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Creates a new file in folder (empty for the current one) with the permissions a plain create
  // would give (0666 less the umask), under a name that no other file has.
  int Create(const std::string& folder) {
    std::mt19937_64 names = FreshGenerator();
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = folder + ".polycalc-";
      for (int k = 0; k < 8; ++k) path += kLetters[names() % (sizeof kLetters - 1)];
      path += ".tmp";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        path_ = std::move(path);
        return fd;
      }
      if (errno != EEXIST) throw rt::InOutError(errno);
    }
    throw rt::InOutError(EEXIST);
  }
  const std::string& path() const noexcept { return path_; }
  void Keep() noexcept { path_.clear(); }

 private:
  std::string path_;
};

// The folder part of path with its final slash ("dir/", "/"), or "" for a bare name.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Puts text into target through a temporary file in the same folder, so a failure at any step
// leaves the old content whole. existing holds the target's status when it exists.
void ReplaceFile(const std::string& target, const std::string& text, const struct stat* existing) {
  TempFile temp;
  const int fd = temp.Create(FolderOf(target));
  FileCloser closer(fd);
  if (existing != nullptr && ::fchmod(fd, existing->st_mode & 07777) != 0)
    throw rt::InOutError(errno);
  WriteAll(fd, text);
  if (::fsync(fd) != 0) throw rt::InOutError(errno);
  closer.Close();
  if (::rename(temp.path().c_str(), target.c_str()) != 0) throw rt::InOutError(errno);
  temp.Keep();
}

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (resolved == nullptr) throw rt::InOutError(errno);
  return resolved.get();
}

}  // namespace

std::string RandomPolyText(std::mt19937_64& generator) {
  std::uniform_int_distribution<int> count(1, 20);
  std::uniform_int_distribution<std::int32_t> number(-25, 24);
  const int n = count(generator);
  std::string text;
  for (int i = 1; i <= n; ++i) {
    // Every fourth number is an exponent of 0, so every second term is a constant.
    rt::AppendInt(text, i % 4 == 0 ? 0 : number(generator));
    text += ' ';
  }
  return text;
}

void WriteRandomPoly(const std::string& FileName) {
  std::mt19937_64 generator = FreshGenerator();
  WriteRandomPoly(FileName, generator);
}

void WriteRandomPoly(const std::string& FileName, std::mt19937_64& generator) {
  const std::string text = RandomPolyText(generator);

  struct stat status {};
  if (::stat(FileName.c_str(), &status) != 0) {
    if (errno != ENOENT) throw rt::InOutError(errno);
    struct stat link {};
    if (::lstat(FileName.c_str(), &link) == 0) {
      // A link to nothing: creating through it, as a plain create would, keeps the link.
      WriteDirectly(FileName, text, O_CREAT);
      return;
    }
    ReplaceFile(FileName, text, nullptr);
    return;
  }
  if (S_ISDIR(status.st_mode)) throw rt::InOutError(EISDIR);
  if (!S_ISREG(status.st_mode)) {
    WriteDirectly(FileName, text, 0);
    return;
  }
  // Replacing needs only the folder's permission; a file the user may not write must stay as it
  // is, as it would for a plain open for writing.
  if (::faccessat(AT_FDCWD, FileName.c_str(), W_OK, AT_EACCESS) != 0) throw rt::InOutError(errno);
  struct stat link {};
  const bool is_link = ::lstat(FileName.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  // The new file takes the place of the link's target, so the link itself stays.
  ReplaceFile(is_link ? RealPath(FileName) : FileName, text, &status);
}

}  // namespace polyfile
