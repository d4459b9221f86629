// Helpers for tests on real files: a scratch folder removed afterwards, whole-file reads and
// writes, and running a piece of a test as an ordinary user so permission checks apply.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

// A fresh folder under $TMPDIR (or /tmp), mode 0755, removed with all it holds at scope end.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const noexcept { return path_; }
  // path() + "/" + name.
  std::string File(std::string_view name) const;
  // Writes bytes to File(name), replacing it; returns the path.
  std::string Write(std::string_view name, std::string_view bytes) const;
  // Names of the entries directly inside the folder, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

// Names of the entries directly inside folder, sorted.
std::vector<std::string> EntriesOf(const std::string& folder);

// Reads a FIFO to its end on a thread of its own, opening it as `cat` would: the open waits for a
// writer. It starts reading at once, or once Start is called when made waiting.
class FifoReader {
 public:
  enum class Begin { kNow, kOnStart };
  explicit FifoReader(std::string path, Begin begin = Begin::kNow);
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  // Finishes, as Bytes does, should the test end early.
  ~FifoReader();
  // Lets a reader made waiting open the FIFO; may be called from any thread, more than once.
  void Start() noexcept;
  // True once the reader has opened its end.
  bool Opened() const noexcept { return opened_.load(); }
  // The bytes read up to the end. A reader still waiting for a writer, or not started, is given
  // one that writes nothing, so this never waits for a writer that is not coming.
  std::string Bytes();

 private:
  std::string path_;
  std::atomic<bool> started_;
  std::atomic<bool> opened_{false};
  std::atomic<bool> done_{false};
  std::string bytes_;
  std::thread thread_;
};

// The whole content of a file; fails the test (and returns "") when it cannot be read.
std::string ReadBytes(const std::string& path);

// Runs action in a forked child once prepare (run there first) has returned true, and returns what
// the action returned; nullopt when prepare returned false. An exception in the child comes back
// as text, a crash as a description of the child's status.
std::optional<std::string> RunInChild(const std::function<bool()>& prepare,
                                      const std::function<std::string()>& action);

// Runs action in a child process under user and group 65534 (nobody) when this process is root,
// or as the current user otherwise, and returns what the action returned there. Returns nullopt
// when the child could not give up root. A crash or exception in the child comes back as text.
std::optional<std::string> RunAsOrdinaryUser(const std::function<std::string()>& action);

}  // namespace testing_support
