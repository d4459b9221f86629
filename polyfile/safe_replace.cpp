#include "polyfile/safe_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "polyfile/descriptor.h"
#include "polyfile/stream_writer.h"
#include "rt/errors.h"

namespace polyfile {
namespace {

std::atomic<bool> named_temporaries{false};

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

// While a file is rewritten in place, the signals wait: its last holder raises the one that came.
std::atomic<int> rewrites_in_place{0};
std::atomic<int> waiting_signal{0};

extern "C" void RemoveTemporariesAndEnd(int signal_number) {
  if (rewrites_in_place.load() > 0) {
    waiting_signal.store(signal_number);
    // The rewrite ending meanwhile either took the signal (and raises it) or left it here.
    if (rewrites_in_place.load() > 0 || waiting_signal.exchange(0) == 0) return;
  }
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

// Keeps SIGINT and SIGTERM from ending the process while a file is torn: the signal that comes
// meanwhile is raised again once the file is whole (new, or old again).
class SignalsWait {
 public:
  SignalsWait() {
    const std::lock_guard<std::mutex> lock(install_mutex);
    if (armed_count++ == 0) InstallHandlers();
    rewrites_in_place.fetch_add(1);
  }
  SignalsWait(const SignalsWait&) = delete;
  SignalsWait& operator=(const SignalsWait&) = delete;
  ~SignalsWait() { Release(); }

  void Release() noexcept {
    if (released_) return;
    released_ = true;
    if (rewrites_in_place.fetch_sub(1) == 1) {
      // Raised while the handler is still ours, so the temporaries of other saves go too.
      if (const int signal_number = waiting_signal.exchange(0); signal_number != 0)
        ::raise(signal_number);
    }
    const std::lock_guard<std::mutex> lock(install_mutex);
    if (--armed_count == 0) RestoreHandlers();
  }

 private:
  bool released_ = false;
};

// ---- Names that tell which process made them ----
//
// Hidden files of ours are named .polycalc-PID-START-BOOT-RANDOM.tmp (new files) or .bak (the old
// content kept while a file is rewritten in place). START is the process's start time in clock
// ticks since boot and BOOT a piece of the boot's id, so a later process can tell that the maker is
// gone even when its pid has been taken again. Where /proc cannot say, nothing is judged gone.

constexpr std::string_view kHiddenPrefix = ".polycalc-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kBackupSuffix = ".bak";

std::string ReadSmallFile(const char* path) {
  Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::string();
  std::string text(512, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  text.resize(have);
  return text;
}

// Twelve hex digits of the boot's id, or "" where /proc does not give it.
const std::string& BootId() {
  static const std::string id = [] {
    std::string digits;
    for (const char c : ReadSmallFile("/proc/sys/kernel/random/boot_id")) {
      if (std::isxdigit(static_cast<unsigned char>(c)) && digits.size() < 12) digits += c;
    }
    return digits.size() == 12 ? digits : std::string();
  }();
  return id;
}

// The start time of process pid (field 22 of its stat, after the parenthesised command name);
// nullopt when there is no such process or /proc does not say.
std::optional<std::uint64_t> StartTimeOf(const std::string& pid) {
  const std::string stat = ReadSmallFile(("/proc/" + pid + "/stat").c_str());
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::size_t at = name_end + 1;
  // Fields 3 to 21 come before the start time.
  for (int field = 3; field <= 22; ++field) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    const std::size_t end = std::min(stat.find(' ', at), stat.size());
    if (field == 22) {
      std::uint64_t ticks = 0;
      const auto [rest, error] = std::from_chars(stat.data() + at, stat.data() + end, ticks);
      if (error != std::errc() || rest != stat.data() + end) return std::nullopt;
      return ticks;
    }
    at = end;
  }
  return std::nullopt;
}

bool ProcfsHasProcess(const std::string& pid) {
  struct stat entry {};
  return ::stat(("/proc/" + pid).c_str(), &entry) == 0;
}

// PID-START-BOOT of this process (START and BOOT 0 where /proc does not say).
std::string OwnMark() {
  const std::string pid = std::to_string(::getpid());
  const std::optional<std::uint64_t> start = StartTimeOf("self");
  const std::string& boot = BootId();
  return pid + '-' + std::to_string(start.value_or(0)) + '-' + (boot.empty() ? "0" : boot);
}

std::string HiddenName(const std::string& folder, std::string_view suffix) {
  static std::atomic<std::uint64_t> counter{0};
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::seed_seq seed{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32),
                     static_cast<std::uint32_t>(::getpid()),
                     static_cast<std::uint32_t>(counter.fetch_add(1))};
  std::mt19937_64 names(seed);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string path = folder;
  path += kHiddenPrefix;
  path += OwnMark();
  path += '-';
  for (int k = 0; k < 8; ++k) path += kLetters[names() % (sizeof kLetters - 1)];
  path += suffix;
  return path;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether name is a hidden file of ours with the suffix given whose process is surely gone.
bool LeftByAGoneProcess(std::string_view name, std::string_view suffix) {
  if (!name.starts_with(kHiddenPrefix) || !name.ends_with(suffix)) return false;
  name.remove_prefix(kHiddenPrefix.size());
  name.remove_suffix(suffix.size());
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto dash = name.find('-', at);
    parts.push_back(name.substr(at, dash == std::string_view::npos ? dash : dash - at));
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  if (parts.size() != 4 || !AllDigits(parts[0]) || !AllDigits(parts[1])) return false;
  const std::string& boot = BootId();
  if (boot.empty()) return false;
  // Made before this boot, so by a process that is gone for sure.
  if (parts[2] != boot) return true;
  const std::string pid(parts[0]);
  const std::optional<std::uint64_t> start = StartTimeOf(pid);
  if (!start) return !ProcfsHasProcess(pid) && ProcfsHasProcess("self");
  // A process of that pid started at another time is another process.
  return parts[1] != "0" && std::to_string(*start) != parts[1];
}

// ---- The new file beside the target ----

// The folder part of path with its final slash ("dir/", "/"), or "" for a bare name.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char* FolderArgument(const std::string& folder) {
  return folder.empty() ? "." : folder.c_str();
}

// Unnamed files are linked into place through /proc, so both must be there.
bool UnnamedFilesPossible() {
  static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
  return proc && !named_temporaries.load(std::memory_order_relaxed);
}

// A new name (or a rename) reaches the disk only with its folder. A folder that cannot be opened
// for this, or a file system that does not flush folders, leaves the name to the system.
void SyncFolderOf(const std::string& folder) {
  Descriptor fd(::open(FolderArgument(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return;
  if (::fsync(fd.get()) != 0 && errno == EIO) throw rt::InOutError(errno);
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
      std::string path = HiddenName(folder, kTemporarySuffix);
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
        std::string path = HiddenName(folder_, kTemporarySuffix);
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

  void SyncFolder() const { SyncFolderOf(folder_); }

  std::string folder_;
  Descriptor fd_;
  std::string named_;
  CleanupOnSignal guard_;
};

// ---- Extended attributes ----

// The names of the file's extended attributes but its security label: a new file in the same
// folder gets the folder's, which is the file's own in all but contrived cases. Empty where the
// file system has none.
std::vector<std::string> AttributeNames(int fd) {
  std::string names(4096, '\0');
  ssize_t size = ::flistxattr(fd, names.data(), names.size());
  while (size < 0 && errno == ERANGE) {
    const ssize_t needed = ::flistxattr(fd, nullptr, 0);
    if (needed < 0) return {};
    names.assign(static_cast<std::size_t>(needed) + 1, '\0');
    size = ::flistxattr(fd, names.data(), names.size());
  }
  std::vector<std::string> list;
  for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size);) {
    const std::string name(names.data() + at);
    if (name != "security.selinux" && !name.empty()) list.push_back(name);
    at += name.size() + 1;
  }
  return list;
}

std::optional<std::string> AttributeValue(int fd, const std::string& name) {
  std::string value(256, '\0');
  ssize_t size = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
  while (size < 0 && errno == ERANGE) {
    const ssize_t needed = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (needed < 0) return std::nullopt;
    value.assign(static_cast<std::size_t>(needed) + 1, '\0');
    size = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
  }
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// Makes the new file's extended attributes (its access list among them) exactly the old file's:
// what the folder's default access list gave it goes, since the user's file never had it. False
// when that is not allowed.
bool TakeAttributes(int from, int to) {
  const std::vector<std::string> wanted = AttributeNames(from);
  for (const std::string& name : AttributeNames(to)) {
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
        ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA)
      return false;
  }
  for (const std::string& name : wanted) {
    const std::optional<std::string> value = AttributeValue(from, name);
    if (!value || ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return false;
  }
  return true;
}

// Gives the new file the owner, group, mode and extended attributes of the old (open as from);
// false when that is not allowed.
bool TakeIdentity(int fd, int from, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return false;
  if (!TakeAttributes(from, fd)) return false;
  // After the owner, since a change of owner clears the set-user and set-group bits, and after the
  // access list, which sets the mode bits of its own.
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// ---- The old content kept aside while a file is rewritten in place ----
//
// A backup holds the old content, then the name of the file it belongs to (a bare name beside the
// file, an absolute path in the user's own folder), then a footer: its sizes, the file's device
// and inode, and a checksum of the content. A backup without a whole footer was cut short before
// the rewrite began, so the file is still as it was; one with a checksum that does not hold never
// reached the disk whole, and for the same reason.

constexpr std::uint64_t kBackupMagic = 0x7075626b63796c70;  // "plyckbup"
constexpr std::size_t kFooterWords = 6;
constexpr std::size_t kFooterSize = kFooterWords * sizeof(std::uint64_t);
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

// Not a guard against malice (backups are only trusted from our own files), only against a backup
// that did not reach the disk whole.
class Checksum {
 public:
  void Add(const char* p, std::size_t size) noexcept {
    for (std::size_t k = 0; k < size; ++k) {
      word_ |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * filled_);
      if (++filled_ == 8) Mix();
    }
  }
  std::uint64_t Value() noexcept {
    if (filled_ > 0) Mix();
    return hash_ ^ length_;
  }

 private:
  void Mix() noexcept {
    hash_ = (hash_ ^ word_) * 0x100000001b3ULL;
    hash_ ^= hash_ >> 29;
    length_ += filled_;
    word_ = 0;
    filled_ = 0;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
  std::uint64_t word_ = 0;
  std::uint64_t length_ = 0;
  unsigned filled_ = 0;
};

struct Footer {
  std::uint64_t content_size = 0;
  std::uint64_t name_size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t checksum = 0;
};

std::size_t ReadAt(int fd, char* p, std::size_t size, std::uint64_t offset) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t got = ::pread(fd, p + have, size - have, static_cast<off_t>(offset + have));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw rt::InOutError(errno);
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return have;
}

void WriteAt(int fd, const char* p, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      throw rt::InOutError(errno);
    }
    p += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
}

// Copies size bytes from one descriptor to another, both from offset 0, adding them to sum when
// given.
void CopyContent(int from, int to, std::uint64_t size, Checksum* sum) {
  std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyPiece)));
  for (std::uint64_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, piece.size()));
    if (ReadAt(from, piece.data(), want, at) != want) throw rt::InOutError(EIO);
    if (sum != nullptr) sum->Add(piece.data(), want);
    WriteAt(to, piece.data(), want, at);
    at += want;
  }
}

// Where backups go when the file's own folder takes none (read-only, or full): the user's own
// state folder, made on first use, readable by the user alone.
std::string UserBackupFolder() {
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return std::string();
  }
  return base + "/polycalc/";
}

bool MakeFolders(const std::string& folder) {
  for (std::size_t at = 1; at < folder.size(); ++at) {
    if (folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// A backup of the file open as source, made before its first byte changes. Removed when the
// object goes unless kept: a rewrite that could not be undone leaves it for the next replace.
class Backup {
 public:
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;
  ~Backup() {
    if (!path_.empty() && !kept_) ::unlink(path_.c_str());
  }

  // Writes and flushes the backup of size bytes of source (the file at target, with status) beside
  // the file, or in the user's folder where the file's own folder takes none. Throws
  // rt::InOutError, having left nothing, when neither has room or lets us in.
  Backup(const std::string& target, int source, const struct stat& status, std::uint64_t size) {
    const std::string folder = FolderOf(target);
    try {
      Write(folder, target.substr(folder.size()), source, status, size);
      return;
    } catch (const rt::InOutError& beside) {
      const int code = beside.code();
      // As for a new file (ReplaceByRename): a folder that takes none sends the copy elsewhere.
      if (code != EACCES && code != EPERM && code != EROFS && code != ENOSPC && code != EDQUOT &&
          code != ENOENT && code != EOPNOTSUPP)
        throw;
      const std::string own = UserBackupFolder();
      if (own.empty() || !MakeFolders(own)) throw;
      try {
        Write(own, AbsolutePath(target), source, status, size);
      } catch (const rt::InOutError&) {
        // The file's own folder says what stands in the way for the user.
        throw beside;
      }
    }
  }

  // Puts the old content back over the file open as fd; true when it is whole and flushed again.
  bool RestoreInto(int fd) noexcept {
    try {
      CopyContent(fd_.get(), fd, size_, nullptr);
      if (::ftruncate(fd, static_cast<off_t>(size_)) != 0) return false;
      Sync(fd);
      return true;
    } catch (const rt::Error&) {
      return false;
    }
  }

  void Keep() noexcept { kept_ = true; }

  void Remove() noexcept {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    path_.clear();
  }

 private:
  static std::string AbsolutePath(const std::string& target) {
    if (!target.empty() && target[0] == '/') return target;
    std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
    if (here == nullptr) throw rt::InOutError(errno);
    return std::string(here.get()) + "/" + target;
  }

  void Write(const std::string& folder, const std::string& name, int source,
             const struct stat& status, std::uint64_t size) {
    // Guarded until it is whole: a signal on the way ends the process with nothing left behind,
    // since the file is not yet touched.
    CleanupOnSignal guard;
    int fd = -1;
    std::string path;
    for (int attempt = 0; fd < 0; ++attempt) {
      path = HiddenName(folder, kBackupSuffix);
      guard.Arm(path);
      // The old content, readable by the user alone, whatever the folder's defaults would give.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) break;
      const int error = errno;
      guard.Disarm();
      if (error != EEXIST || attempt == 100) throw rt::InOutError(error);
    }
    fd_.Reset(fd);
    path_ = path;
    try {
      ::fremovexattr(fd, "system.posix_acl_access");
      Checksum sum;
      CopyContent(source, fd, size, &sum);
      std::array<std::uint64_t, kFooterWords> footer = {size,
                                                        name.size(),
                                                        static_cast<std::uint64_t>(status.st_dev),
                                                        static_cast<std::uint64_t>(status.st_ino),
                                                        sum.Value(),
                                                        kBackupMagic};
      WriteAt(fd, name.data(), name.size(), size);
      WriteAt(fd, reinterpret_cast<const char*>(footer.data()), kFooterSize, size + name.size());
      Sync(fd);
      SyncFolderOf(folder);
    } catch (...) {
      ::unlink(path_.c_str());
      path_.clear();
      throw;
    }
    size_ = size;
  }

  Descriptor fd_;
  std::string path_;
  std::uint64_t size_ = 0;
  bool kept_ = false;
};

// The footer and file name of a backup open as fd, checked for sizes; nullopt when incomplete.
std::optional<std::pair<Footer, std::string>> ReadFooter(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) < kFooterSize)
    return std::nullopt;
  const auto total = static_cast<std::uint64_t>(status.st_size);
  std::array<std::uint64_t, kFooterWords> words{};
  if (ReadAt(fd, reinterpret_cast<char*>(words.data()), kFooterSize, total - kFooterSize) !=
          kFooterSize ||
      words[5] != kBackupMagic)
    return std::nullopt;
  Footer footer{words[0], words[1], words[2], words[3], words[4]};
  if (footer.name_size == 0 || footer.name_size > PATH_MAX ||
      footer.content_size != total - kFooterSize - footer.name_size)
    return std::nullopt;
  std::string name(footer.name_size, '\0');
  if (ReadAt(fd, name.data(), name.size(), footer.content_size) != name.size() ||
      name.find('\0') != std::string::npos)
    return std::nullopt;
  return std::make_pair(footer, std::move(name));
}

bool ChecksumHolds(int fd, const Footer& footer) {
  Checksum sum;
  std::vector<char> piece(kCopyPiece);
  for (std::uint64_t at = 0; at < footer.content_size;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(footer.content_size - at, piece.size()));
    if (ReadAt(fd, piece.data(), want, at) != want) return false;
    sum.Add(piece.data(), want);
    at += want;
  }
  return sum.Value() == footer.checksum;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Restores the file a gone process's backup (at path) belongs to, then removes the backup. A
// backup that is not ours, or whose file is no longer where it was, is left alone; one cut short
// is removed, since the rewrite had not begun. held is the file this process has locked already.
void RecoverBackup(const std::string& folder, const std::string& path, const struct stat* held) {
  Descriptor backup(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat status {};
  if (backup.get() < 0 || ::fstat(backup.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::geteuid())
    return;
  try {
    const auto footer = ReadFooter(backup.get());
    if (!footer) {
      ::unlink(path.c_str());
      return;
    }
    const std::string& name = footer->second;
    if (name[0] != '/' && name.find('/') != std::string::npos) return;
    const std::string target = name[0] == '/' ? name : folder + name;
    Descriptor file(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat now {};
    if (file.get() < 0 || ::fstat(file.get(), &now) != 0 || !S_ISREG(now.st_mode) ||
        now.st_dev != footer->first.device || now.st_ino != footer->first.inode)
      return;
    // A file another writer of ours holds is that writer's to recover.
    if ((held == nullptr || !SameFile(*held, now)) && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
      return;
    // Another process may have recovered it meanwhile, and a new rewrite begun since.
    struct stat again {};
    if (::stat(path.c_str(), &again) != 0 || !SameFile(again, status)) return;
    if (!ChecksumHolds(backup.get(), footer->first)) {
      ::unlink(path.c_str());
      return;
    }
    SignalsWait wait;
    CopyContent(backup.get(), file.get(), footer->first.content_size, nullptr);
    if (::ftruncate(file.get(), static_cast<off_t>(footer->first.content_size)) != 0) return;
    Sync(file.get());
    ::unlink(path.c_str());
  } catch (const rt::Error&) {
    // Left for a later replace; the replace at hand goes on.
  }
}

// Recovers what processes of ours that are gone left in folder ("" for the current one).
void RecoverFolder(const std::string& folder, const struct stat* held) {
  struct CloseDir {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(FolderArgument(folder)));
  if (dir == nullptr) return;
  std::vector<std::string> temporaries;
  std::vector<std::string> backups;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (LeftByAGoneProcess(name, kTemporarySuffix)) temporaries.emplace_back(name);
    if (LeftByAGoneProcess(name, kBackupSuffix)) backups.emplace_back(name);
  }
  dir.reset();
  for (const std::string& name : temporaries) ::unlink((folder + name).c_str());
  for (const std::string& name : backups) RecoverBackup(folder, folder + name, held);
}

// ---- The three ways of writing ----

// A path that names nothing yet, through a link: created where the link points.
void WriteDirectly(const std::string& path, const ContentWriter& write, poly::Progress* progress,
                   int extra_flags) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | extra_flags, 0666));
  if (fd.get() < 0) throw rt::InOutError(errno);
  FileSink sink(fd.get());
  write(sink, progress);
  fd.Close();
}

// Whether the file carries extended attributes (access lists, capabilities, the user's own) that a
// new file would not have.
bool HasOwnAttributes(int fd) { return !AttributeNames(fd).empty(); }

// Whether a new file renamed over the file at path (in folder, open as fd) would still be the
// user's file.
bool RenameKeepsIdentity(int fd, const struct stat& file, const std::string& folder) {
  if (file.st_nlink != 1) return false;
  if (HasOwnAttributes(fd)) return false;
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
// content when the new one or the backup of the old would not fit; once the rewrite has begun, a
// failure puts the old content back.
void RewriteInPlace(const std::string& path, const ContentWriter& write, poly::Progress* progress) {
  CountingSink measure;
  {
    poly::ProgressPart part(progress, 0, 0.5);
    write(measure, part.Get());
  }
  const std::uint64_t size = measure.Size();
  // Read as well, for the backup: a file we may write but not read cannot be kept aside.
  Descriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) throw rt::InOutError(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw rt::InOutError(errno);
  const auto old_size = static_cast<std::uint64_t>(status.st_size);
  // SIGINT and SIGTERM wait until the file is whole again and its backup gone (or kept).
  SignalsWait wait;
  Backup backup(path, fd.get(), status, old_size);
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
    if (sink.Written() < std::max(size, old_size) &&
        ::ftruncate(fd.get(), static_cast<off_t>(sink.Written())) != 0)
      throw rt::InOutError(errno);
    Sync(fd.get());
  } catch (...) {
    // The old content goes back; where even that fails, the backup stays for the next replace.
    if (backup.RestoreInto(fd.get())) {
      backup.Remove();
    } else {
      backup.Keep();
    }
    throw;
  }
  backup.Remove();
  fd.Close();
}

bool NoRoom(int code) { return code == ENOSPC || code == EDQUOT; }

// A new file at target (where a regular file may stand, described by existing and open as
// existing_fd), renamed into place. Returns false, having changed nothing, when the file system
// has no room for a second file or the new file could not take the old one's identity.
bool ReplaceByRename(const std::string& target, const ContentWriter& write,
                     poly::Progress* progress, const struct stat* existing, int existing_fd) {
  const std::string folder = FolderOf(target);
  std::unique_ptr<NewFile> file;
  try {
    file = std::make_unique<NewFile>(folder);
  } catch (const rt::InOutError& failure) {
    const int code = failure.code();
    // A folder that takes no new file (no room, no right, or a file system such as /proc that
    // makes none) leaves the file to be rewritten where it stands, which tells its own failure.
    if (existing != nullptr && (NoRoom(code) || code == EACCES || code == EPERM || code == ENOENT ||
                                code == EOPNOTSUPP || code == EROFS))
      return false;
    throw;
  }
  if (existing != nullptr && !TakeIdentity(file->fd(), existing_fd, *existing)) return false;
  FileSink sink(file->fd());
  try {
    write(sink, progress);
    file->Commit(target, existing != nullptr);
  } catch (const rt::InOutError& failure) {
    // The old file's place may hold the new content where a second file does not fit.
    if (existing != nullptr && NoRoom(failure.code())) return false;
    throw;
  }
  return true;
}

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (resolved == nullptr) throw rt::InOutError(errno);
  return resolved.get();
}

// Opens the regular file at target and locks it against the other writers of ours, waiting for
// them; nullopt when target no longer names the file found there (replaced meanwhile, or gone).
std::optional<int> LockTarget(const std::string& target, struct stat& status,
                              poly::Progress* progress) {
  // Without blocking, in case a FIFO took the file's place meanwhile.
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == EACCES) fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw rt::InOutError(errno);
  }
  Descriptor lock(fd);
  // A save with a progress may be cancelled while it waits for the other writer, so it asks now
  // and then; one without waits in the system. A file system without locks leaves the writers
  // unordered, as any other program would.
  if (progress != nullptr) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
      if (!progress->Continue(0)) throw poly::Cancelled();
      ::usleep(20000);
    }
  } else {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  struct stat now {};
  if (::fstat(fd, &status) != 0) throw rt::InOutError(errno);
  if (::stat(target.c_str(), &now) != 0 || !SameFile(now, status) || !S_ISREG(status.st_mode))
    return std::nullopt;
  return lock.Release();
}

}  // namespace

void UseNamedTemporariesForTesting(bool named) noexcept {
  named_temporaries.store(named, std::memory_order_relaxed);
}

void RecoverInterruptedReplaces(const std::string& folder) {
  std::string with_slash = folder;
  if (!with_slash.empty() && with_slash.back() != '/') with_slash += '/';
  RecoverFolder(with_slash, nullptr);
}

void ReplaceFile(const std::string& path, const ContentWriter& write, poly::Progress* progress) {
  for (;;) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      if (errno != ENOENT) throw rt::InOutError(errno);
      struct stat link {};
      if (::lstat(path.c_str(), &link) == 0) {
        // A link to nothing: creating through it, as a plain create would, keeps the link.
        WriteDirectly(path, write, progress, O_CREAT);
        return;
      }
      RecoverFolder(FolderOf(path), nullptr);
      ReplaceByRename(path, write, progress, nullptr, -1);
      return;
    }
    if (S_ISDIR(status.st_mode)) throw rt::InOutError(EISDIR);
    if (!S_ISREG(status.st_mode)) {
      WriteToStream(path, write, progress);
      return;
    }
    // A file the user may not write must stay as it is, as it would for a plain open for writing,
    // even where its folder would allow a rename over it.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) throw rt::InOutError(errno);
    struct stat link {};
    const bool is_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    // The new file takes the place of the link's target, so the link itself stays.
    const std::string target = is_link ? RealPath(path) : path;
    // Held for the whole replace, so two writers of ours never interleave; a writer that waited
    // finds a new file renamed over the one it waited for, and takes that one's turn instead.
    const std::optional<int> locked = LockTarget(target, status, progress);
    if (!locked) continue;
    Descriptor lock(*locked);
    const std::string folder = FolderOf(target);
    // A rewrite a killed writer left unfinished is undone before this one looks at the file.
    RecoverFolder(folder, &status);
    if (const std::string own = UserBackupFolder(); !own.empty()) RecoverFolder(own, &status);
    if (::fstat(lock.get(), &status) != 0) throw rt::InOutError(errno);
    poly::ProgressPart renaming(progress, 0, 1);
    if (RenameKeepsIdentity(lock.get(), status, folder) &&
        ReplaceByRename(target, write, renaming.Get(), &status, lock.get()))
      return;
    // Reports go on from where the attempt to rename left them.
    poly::ProgressPart in_place(progress, renaming.Reached(), 1);
    RewriteInPlace(target, write, in_place.Get());
    return;
  }
}

}  // namespace polyfile
