/*
 * Gives tests scratch folders, a FIFO drained on a thread, and forked children whose answers come
 * back as text. Failures of the file helpers are reported to GoogleTest and the call still
 * returns, while RunInChild puts its own failures into the returned string. A child's result
 * travels through a pipe and its exit status says whether that text counts. RunAsOrdinaryUser is
 * RunInChild with a prepare step that gives up root.
 */
#include "support/file_testing.h"

#include <oneapi/tbb/global_control.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <utility>

namespace testing_support {
namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/polycalc-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  path_ = pattern;
  // mkdtemp creates the folder with mode 0700, which would shut out a child that has dropped to
  // another user.
  fs::permissions(path_, fs::perms(0755));
}

TempDir::~TempDir() {
  // Empty when mkdtemp failed, so there is nothing to remove.
  if (path_.empty()) return;
  std::error_code ignored;
  // Tests leave read-only files and folders behind; give them back before removing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // An entry's permissions are widened while the iterator stands on it, before the increment
  // descends into it, so a folder left without rights can still be listed. Symlinks are passed
  // over because the change would land on their target, perhaps outside this folder.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
  std::string path = File(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the check, so that an error in the final flush is seen too.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
  return path;
}

std::vector<std::string> TempDir::Entries() const { return EntriesOf(path_); }

std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  if (error) ADD_FAILURE() << "cannot list " << folder << ": " << error.message();
  std::sort(names.begin(), names.end());
  return names;
}

// The thread starts inside the initialiser list and uses the other members at once. That works
// because thread_ is declared last in the class; moving it up would let the lambda touch members
// not yet constructed.
FifoReader::FifoReader(std::string path, Begin begin)
    : path_(std::move(path)), started_(begin == Begin::kNow), thread_([this] {
        while (!started_.load()) std::this_thread::yield();
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          opened_ = true;
          char chunk[4096];
          for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
            if (got > 0) {
              bytes_.append(chunk, static_cast<std::size_t>(got));
            } else if (errno != EINTR) {
              break;
            }
          }
          ::close(fd);
        }
        // Set even when the open failed, or the loop in Bytes would not end.
        done_ = true;
      }) {}

FifoReader::~FifoReader() {
  if (thread_.joinable()) Bytes();
}

void FifoReader::Start() noexcept { started_ = true; }

std::string FifoReader::Bytes() {
  Start();
  // Tried again and again because the reader may not have reached its open yet: a nonblocking open
  // for writing fails while nobody has the FIFO open for reading. Once the reader is through,
  // closing this end adds no bytes, and a real writer that is still connected keeps the reader
  // going until it closes.
  while (!done_.load()) {
    // Succeeds only while the reader waits in its open, which it then leaves for an empty end.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    std::this_thread::yield();
  }
  // The join makes the reader's appends to bytes_ visible here. A second call finds the thread
  // joined and returns the same bytes.
  if (thread_.joinable()) thread_.join();
  return bytes_;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// The exit status by which the child says that prepare refused, apart from 0 for a result
// delivered.
constexpr int kNotPrepared = 77;
constexpr uid_t kNobody = 65534;

void WriteAllTo(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write to a pipe may take part of the text, so each turn goes on from what was accepted.
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace

std::optional<std::string> RunInChild(const std::function<bool()>& prepare,
                                      const std::function<std::string()>& action) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe: " + std::string(std::strerror(errno));
  // The parallel library's worker threads are not copied by fork, and a child that finds the
  // library started waits for them for ever at its first parallel work (the reader's). They are
  // ended first; the library starts afresh in each process at its next use.
  {
    tbb::task_scheduler_handle workers{tbb::attach{}};
    if (!tbb::finalize(workers, std::nothrow)) return "the parallel library's workers are busy";
  }
  const pid_t child = ::fork();
  if (child < 0) return "fork: " + std::string(std::strerror(errno));
  if (child == 0) {
    ::close(channel[0]);
    // Runs after the fork, so that what it changes, such as the user, stays in the child.
    if (!prepare()) ::_exit(kNotPrepared);
    std::string result;
    try {
      result = action();
    } catch (const std::exception& e) {
      result = std::string("exception: ") + e.what();
    } catch (...) {
      result = "unknown exception";
    }
    WriteAllTo(channel[1], result);
    // No exit handlers: the parent's test framework and leak checks are not the child's to run.
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string result;
  char chunk[4096];
  for (;;) {
    // Drained before waitpid: a child with more text than the pipe holds would block in write
    // while the parent waited for its exit. The end is seen because the parent has closed its own
    // copy of the writing end.
    const ssize_t got = ::read(channel[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested first, since this status is not 0 either and would otherwise be described as an
  // abnormal end.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotPrepared) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ostringstream text;
    text << "child ended abnormally (status " << status << ")";
    return text.str();
  }
  return result;
}

std::optional<std::string> RunAsOrdinaryUser(const std::function<std::string()>& action) {
  const auto dropRoot = [] {
    if (::geteuid() != 0) return true;
    // The groups go first, because after setuid the process no longer has the right to change
    // them. The last test confirms that root is really gone.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
           ::geteuid() != 0;
  };
  return RunInChild(dropRoot, action);
}

}  // namespace testing_support
