#include "polyfile/safe_replace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "rt/errors.h"

namespace polyfile {
namespace {

std::atomic<bool> named_temporaries{false};

// Closes a descriptor on every path unless it was closed (and checked) already.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  void Reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // close() reports the last write errors of some file systems, so its result counts.
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw rt::InOutError(errno);
  }

 private:
  int fd_;
};

void WriteAll(int fd, const char* p, std::size_t left) {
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

void Sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) throw rt::InOutError(errno);
  }
}

class FileSink final : public ByteSink {
 public:
  explicit FileSink(int fd) noexcept : fd_(fd) {}
  void Write(std::string_view bytes) override {
    WriteAll(fd_, bytes.data(), bytes.size());
    written_ += bytes.size();
  }
  std::uint64_t Written() const noexcept { return written_; }

 private:
  int fd_;
  std::uint64_t written_ = 0;
};

class CountingSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override { size_ += bytes.size(); }
  std::uint64_t Size() const noexcept { return size_; }

 private:
  std::uint64_t size_ = 0;
};

// Passes the reports on but never asks to stop: once a file is being rewritten in place, stopping
// would leave it torn.
class Unstoppable final : public poly::Progress {
 public:
  explicit Unstoppable(poly::Progress* whole) noexcept : whole_(whole) {}
  bool Continue(double done) override {
    if (whole_ != nullptr) whole_->Continue(done);
    return true;
  }
  void Counted(std::uint64_t work) override {
    if (whole_ != nullptr) whole_->Counted(work);
  }
  poly::Progress* Get() noexcept { return whole_ != nullptr ? this : nullptr; }

 private:
  poly::Progress* whole_;
};

// ---- Removing hidden temporaries when SIGINT or SIGTERM ends the process ----
//
// The handler reads only fixed buffers published through lock-free atomics and calls unlink,
// sigaction and raise, all async-signal-safe. It then puts back the disposition it found and
// raises the signal again, so the process ends (or the earlier handler runs) as it would have.

constexpr int kSlots = 16;
constexpr int kFree = 0;
constexpr int kFilling = 1;
constexpr int kArmed = 2;

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
std::array<Slot, kSlots> slots;
constexpr std::array<int, 2> kCleanupSignals = {SIGINT, SIGTERM};
struct sigaction previous_actions[2];
bool installed[2] = {false, false};
std::mutex install_mutex;
int armed_count = 0;

static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RemoveTemporariesAndEnd(int signal_number) {
  const int saved_errno = errno;
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kArmed) ::unlink(slot.path);
  }
  for (std::size_t k = 0; k < kCleanupSignals.size(); ++k) {
    if (kCleanupSignals[k] == signal_number)
      ::sigaction(signal_number, &previous_actions[k], nullptr);
  }
  errno = saved_errno;
  // Blocked until the handler returns, then delivered under the disposition just put back.
  ::raise(signal_number);
}

void InstallHandlers() {
  for (std::size_t k = 0; k < kCleanupSignals.size(); ++k) {
    struct sigaction current {};
    if (::sigaction(kCleanupSignals[k], nullptr, &current) != 0) continue;
    // A signal the process ignores ends nothing, so nothing needs cleaning on it.
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    struct sigaction ours {};
    ours.sa_handler = RemoveTemporariesAndEnd;
    sigemptyset(&ours.sa_mask);
    for (const int other : kCleanupSignals) sigaddset(&ours.sa_mask, other);
    ours.sa_flags = 0;
    previous_actions[k] = current;
    if (::sigaction(kCleanupSignals[k], &ours, nullptr) == 0) installed[k] = true;
  }
}

void RestoreHandlers() {
  for (std::size_t k = 0; k < kCleanupSignals.size(); ++k) {
    if (!installed[k]) continue;
    ::sigaction(kCleanupSignals[k], &previous_actions[k], nullptr);
    installed[k] = false;
  }
}

// A path the signal handler removes for as long as the guard is armed.
class CleanupOnSignal {
 public:
  CleanupOnSignal() = default;
  CleanupOnSignal(const CleanupOnSignal&) = delete;
  CleanupOnSignal& operator=(const CleanupOnSignal&) = delete;
  ~CleanupOnSignal() { Disarm(); }

  // Returns false when every slot is taken (many saves at once): the path is then unguarded.
  bool Arm(const std::string& path) {
    Disarm();
    if (path.size() >= PATH_MAX) return false;
    for (int k = 0; k < kSlots; ++k) {
      int expected = kFree;
      if (!slots[k].state.compare_exchange_strong(expected, kFilling)) continue;
      std::memcpy(slots[k].path, path.c_str(), path.size() + 1);
      {
        const std::lock_guard<std::mutex> lock(install_mutex);
        if (armed_count++ == 0) InstallHandlers();
      }
      slots[k].state.store(kArmed, std::memory_order_release);
      slot_ = k;
      return true;
    }
    return false;
  }
  void Disarm() noexcept {
    if (slot_ < 0) return;
    slots[slot_].state.store(kFilling, std::memory_order_release);
    {
      const std::lock_guard<std::mutex> lock(install_mutex);
      if (--armed_count == 0) RestoreHandlers();
    }
    slots[slot_].state.store(kFree, std::memory_order_release);
    slot_ = -1;
  }

 private:
  int slot_ = -1;
};

// ---- The new file beside the target ----

// The folder part of path with its final slash ("dir/", "/"), or "" for a bare name.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char* FolderArgument(const std::string& folder) {
  return folder.empty() ? "." : folder.c_str();
}

std::string HiddenName(const std::string& folder) {
  static std::atomic<std::uint64_t> counter{0};
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::seed_seq seed{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32),
                     static_cast<std::uint32_t>(::getpid()),
                     static_cast<std::uint32_t>(counter.fetch_add(1))};
  std::mt19937_64 names(seed);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string path = folder + ".polycalc-";
  for (int k = 0; k < 8; ++k) path += kLetters[names() % (sizeof kLetters - 1)];
  path += ".tmp";
  return path;
}

// Unnamed files are linked into place through /proc, so both must be there.
bool UnnamedFilesPossible() {
  static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
  return proc && !named_temporaries.load(std::memory_order_relaxed);
}

// A file being made in a folder, unnamed or under a hidden name, that vanishes unless committed.
class NewFile {
 public:
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (!named_.empty()) ::unlink(named_.c_str());
  }

  // Creates it with the permissions a plain create gives (0666 less the umask). Throws
  // rt::InOutError.
  explicit NewFile(const std::string& folder) : folder_(folder) {
    if (UnnamedFilesPossible()) {
      const int fd = ::open(FolderArgument(folder), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_.Reset(fd);
        return;
      }
      // These say the file system has no unnamed files; the others are real refusals.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw rt::InOutError(errno);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = HiddenName(folder);
      // Guarded before it exists, so no moment passes with the file there and unguarded.
      guard_.Arm(path);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_.Reset(fd);
        named_ = std::move(path);
        return;
      }
      const int error = errno;
      guard_.Disarm();
      if (error != EEXIST) throw rt::InOutError(error);
    }
    throw rt::InOutError(EEXIST);
  }

  int fd() const noexcept { return fd_.get(); }

  // Flushes the complete file and puts it at target, replacing whatever stands there; target
  // lies in the folder given at creation.
  void Commit(const std::string& target, bool replacing) {
    Sync(fd_.get());
    if (named_.empty()) {
      // Where nothing stands the file gets its name in one step, and never has another.
      if (!replacing && LinkUnnamed(target)) {
        fd_.Close();
        SyncFolder();
        return;
      }
      if (!replacing && errno != EEXIST) throw rt::InOutError(errno);
      // No system call links a file over another, so the new file has a name of its own for the
      // instant between the link and the rename: SIGINT and SIGTERM then remove it, SIGKILL would
      // leave it, whole.
      for (int attempt = 0;; ++attempt) {
        std::string path = HiddenName(folder_);
        guard_.Arm(path);
        if (LinkUnnamed(path)) {
          named_ = std::move(path);
          break;
        }
        const int error = errno;
        guard_.Disarm();
        if (error != EEXIST || attempt == 100) throw rt::InOutError(error);
      }
    }
    if (::rename(named_.c_str(), target.c_str()) != 0) throw rt::InOutError(errno);
    named_.clear();
    guard_.Disarm();
    fd_.Close();
    SyncFolder();
  }

 private:
  // Gives the unnamed file the name path; false with errno set when that fails. Through /proc as
  // anyone may; where /proc refuses, by the descriptor itself, which needs CAP_DAC_READ_SEARCH.
  bool LinkUnnamed(const std::string& path) const {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != ENOENT && errno != EPERM && errno != EACCES) return false;
    const int proc_error = errno;
    if (::linkat(fd_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EEXIST) errno = proc_error;
    return false;
  }

  // The rename itself reaches the disk only with its folder. A folder that cannot be opened for
  // this, or a file system that does not flush folders, leaves the rename to the system.
  void SyncFolder() const {
    Descriptor folder(::open(FolderArgument(folder_), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return;
    if (::fsync(folder.get()) != 0 && errno == EIO) throw rt::InOutError(errno);
  }

  std::string folder_;
  Descriptor fd_;
  std::string named_;
  CleanupOnSignal guard_;
};

// ---- The three ways of writing ----

// Devices and FIFOs cannot be replaced by a rename, and their "content" is a stream anyway.
void WriteDirectly(const std::string& path, const ContentWriter& write, poly::Progress* progress,
                   int extra_flags) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | extra_flags, 0666));
  if (fd.get() < 0) throw rt::InOutError(errno);
  FileSink sink(fd.get());
  write(sink, progress);
  fd.Close();
}

// Gives the new file the owner, group and mode of the old; false when that is not allowed.
bool TakeIdentity(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return false;
  // After the owner, since a change of owner clears the set-user and set-group bits.
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Whether the file carries extended attributes (access lists, capabilities, the user's own) that a
// new file would not have. The security label is left out: a new file in the same folder gets the
// folder's, which is the file's own in all but contrived cases.
bool HasOwnAttributes(const std::string& path) {
  std::string names(4096, '\0');
  ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
  if (size < 0 && errno == ERANGE) {
    const ssize_t needed = ::listxattr(path.c_str(), nullptr, 0);
    if (needed < 0) return false;
    names.assign(static_cast<std::size_t>(needed) + 1, '\0');
    size = ::listxattr(path.c_str(), names.data(), names.size());
  }
  // A file system without attributes has none to lose.
  if (size <= 0) return false;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const std::string_view name(names.data() + at);
    if (name != "security.selinux") return true;
    at += name.size() + 1;
  }
  return false;
}

// Whether a new file renamed over the file at path (in folder) would still be the user's file.
bool RenameKeepsIdentity(const std::string& path, const struct stat& file,
                         const std::string& folder) {
  if (file.st_nlink != 1) return false;
  if (HasOwnAttributes(path)) return false;
  struct stat dir {};
  if (::stat(FolderArgument(folder), &dir) != 0) return false;
  // A file mounted over another cannot be renamed onto.
  if (dir.st_dev != file.st_dev) return false;
  if (::faccessat(AT_FDCWD, FolderArgument(folder), W_OK | X_OK, AT_EACCESS) != 0) return false;
  const uid_t self = ::geteuid();
  // In a sticky folder only the owner of the file or of the folder may replace it.
  if ((dir.st_mode & S_ISVTX) != 0 && self != 0 && self != file.st_uid && self != dir.st_uid)
    return false;
  // A new file would belong to us, and only root may give it away.
  return self == 0 || self == file.st_uid;
}

// Rewrites the regular file at path in place, keeping its inode. Fails before touching the old
// content when the new one would not fit.
void RewriteInPlace(const std::string& path, const ContentWriter& write, poly::Progress* progress) {
  CountingSink measure;
  {
    poly::ProgressPart part(progress, 0, 0.5);
    write(measure, part.Get());
  }
  const std::uint64_t size = measure.Size();
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) throw rt::InOutError(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw rt::InOutError(errno);
  const auto old_size = static_cast<std::uint64_t>(status.st_size);
  if (size > old_size) {
    // The blocks past the old end are taken now, so the rewrite cannot run out of them halfway.
    const auto grow = static_cast<off_t>(size - old_size);
    int error = ::posix_fallocate(fd.get(), static_cast<off_t>(old_size), grow);
    if (error != 0) {
      ::ftruncate(fd.get(), static_cast<off_t>(old_size));
      throw rt::InOutError(error);
    }
  }
  FileSink sink(fd.get());
  try {
    poly::ProgressPart part(progress, 0.5, 1);
    Unstoppable unstoppable(part.Get());
    write(sink, unstoppable.Get());
  } catch (...) {
    // A writer that fails before its first byte (no memory for its buffer) leaves the old content
    // as it was, without the room reserved for the new.
    if (sink.Written() == 0) ::ftruncate(fd.get(), static_cast<off_t>(old_size));
    throw;
  }
  if (sink.Written() < std::max(size, old_size) &&
      ::ftruncate(fd.get(), static_cast<off_t>(sink.Written())) != 0)
    throw rt::InOutError(errno);
  Sync(fd.get());
  fd.Close();
}

// A new file at target (where a regular file may stand, described by existing), renamed into
// place. Returns false, having changed nothing, when the file system has no room for a second
// file or the new file could not take the old one's identity.
bool ReplaceByRename(const std::string& target, const ContentWriter& write,
                     poly::Progress* progress, const struct stat* existing) {
  const std::string folder = FolderOf(target);
  std::unique_ptr<NewFile> file;
  try {
    file = std::make_unique<NewFile>(folder);
  } catch (const rt::InOutError& failure) {
    const int code = failure.code();
    if (existing != nullptr &&
        (code == ENOSPC || code == EDQUOT || code == EACCES || code == EPERM))
      return false;
    throw;
  }
  if (existing != nullptr && !TakeIdentity(file->fd(), *existing)) return false;
  FileSink sink(file->fd());
  write(sink, progress);
  file->Commit(target, existing != nullptr);
  return true;
}

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (resolved == nullptr) throw rt::InOutError(errno);
  return resolved.get();
}

}  // namespace

void UseNamedTemporariesForTesting(bool named) noexcept {
  named_temporaries.store(named, std::memory_order_relaxed);
}

void ReplaceFile(const std::string& path, const ContentWriter& write, poly::Progress* progress) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) throw rt::InOutError(errno);
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0) {
      // A link to nothing: creating through it, as a plain create would, keeps the link.
      WriteDirectly(path, write, progress, O_CREAT);
      return;
    }
    ReplaceByRename(path, write, progress, nullptr);
    return;
  }
  if (S_ISDIR(status.st_mode)) throw rt::InOutError(EISDIR);
  if (!S_ISREG(status.st_mode)) {
    WriteDirectly(path, write, progress, 0);
    return;
  }
  // A file the user may not write must stay as it is, as it would for a plain open for writing,
  // even where its folder would allow a rename over it.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) throw rt::InOutError(errno);
  struct stat link {};
  const bool is_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  // The new file takes the place of the link's target, so the link itself stays.
  const std::string target = is_link ? RealPath(path) : path;
  if (RenameKeepsIdentity(target, status, FolderOf(target)) &&
      ReplaceByRename(target, write, progress, &status))
    return;
  RewriteInPlace(target, write, progress);
}

}  // namespace polyfile
