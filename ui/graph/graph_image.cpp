/*
 * Writes the bytes to an exclusively created file in the target's own directory, closes it, and
 * only then renames it over the target. A failure at any step throws, and unwinding through the
 * guard's destructor removes the unfinished file.
 */
#include "ui/graph/graph_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <QFile>

#include "rt/errors.h"

namespace ui::graph {

namespace {

// Closes the temporary file and removes it unless it was renamed into place.
class TemporaryFile {
 public:
  // A fresh name beside target; created with the user's umask, as any new file of theirs.
  explicit TemporaryFile(const std::string& target) {
    for (unsigned attempt = 0;; ++attempt) {
      name_ = target + '.' + std::to_string(::getpid()) + '.' + std::to_string(attempt) + ".tmp";
      fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) return;
      // A taken name only moves on to the next number. Throwing from the constructor skips the
      // destructor, so a file that was already there is not unlinked.
      if (errno != EEXIST || attempt == 1000) throw rt::InOutError(errno);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(name_.c_str());
  }

  int Descriptor() const noexcept { return fd_; }
  const char* Name() const noexcept { return name_.c_str(); }
  void Close() {
    const int fd = fd_;
    // Forgotten before the close, so that when it fails the destructor does not close the same
    // number again.
    fd_ = -1;
    if (::close(fd) != 0) throw rt::InOutError(errno);
  }
  void Keep() noexcept { kept_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

void WriteImageFile(const QString& path, const QByteArray& bytes) {
  const std::string target = QFile::encodeName(path).toStdString();
  TemporaryFile temporary(target);
  const char* data = bytes.constData();
  auto left = static_cast<std::size_t>(bytes.size());
  while (left > 0) {
    const ssize_t written = ::write(temporary.Descriptor(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw rt::InOutError(errno);
    }
    // A write may take only part: 4 of 10 bytes leaves 6, sent from data + 4.
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  temporary.Close();
  if (::rename(temporary.Name(), target.c_str()) != 0) throw rt::InOutError(errno);
  temporary.Keep();
}

}  // namespace ui::graph
