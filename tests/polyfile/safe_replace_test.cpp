// Replacing files on real folders: the content always whole, the file still the user's (links,
// owner, group, mode), failures and cancels leaving the old content and no temporary file. Each
// case runs with unnamed new files and with hidden named ones.
#include "polyfile/safe_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "rt/errors.h"
#include "support/file_testing.h"

namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;

// Writes text in pieces of a few bytes, so a failure between pieces finds part of it written.
polyfile::ContentWriter Text(const std::string& text) {
  return [text](polyfile::ByteSink& out, poly::Progress* progress) {
    for (std::size_t at = 0; at < text.size(); at += 7) {
      if (progress != nullptr && !progress->Continue(double(at) / double(text.size())))
        throw poly::Cancelled();
      out.Write(std::string_view(text).substr(at, 7));
    }
  };
}

// Asks to stop at the report after `reports` reports.
class StopAfter : public poly::Progress {
 public:
  explicit StopAfter(int reports) : left_(reports) {}
  bool Continue(double) override { return left_-- > 0; }

 private:
  int left_;
};

std::string Failure(const std::string& path, const polyfile::ContentWriter& write,
                    poly::Progress* progress = nullptr) {
  try {
    polyfile::ReplaceFile(path, write, progress);
  } catch (const rt::InOutError& e) {
    return e.what();
  } catch (const poly::Cancelled&) {
    return "cancelled";
  }
  return "";
}

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

// The folder's names: the file, and its second name when linked.
std::vector<std::string> Names(bool linked) {
  return linked ? std::vector<std::string>{"p.txt", "q.txt"} : std::vector<std::string>{"p.txt"};
}

const std::string kOld = "3 2 -5 1 7 0 \n";
const std::string kNew = "1 4 2 3 \n-1 0 \n";

class SafeReplaceTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { polyfile::UseNamedTemporariesForTesting(GetParam()); }
  void TearDown() override { polyfile::UseNamedTemporariesForTesting(false); }
};

INSTANTIATE_TEST_SUITE_P(NewFiles, SafeReplaceTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST_P(SafeReplaceTest, ANewFileGetsThePlainCreatePermissions) {
  TempDir dir;
  const mode_t mask = ::umask(022);
  EXPECT_EQ(Failure(dir.File("new.txt"), Text(kNew)), "");
  ::umask(mask);
  EXPECT_EQ(ReadBytes(dir.File("new.txt")), kNew);
  EXPECT_EQ(StatusOf(dir.File("new.txt")).st_mode & 07777, 0644u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"new.txt"});
}

TEST_P(SafeReplaceTest, ReplacesAFileOfOneNameKeepingItsMode) {
  TempDir dir;
  const std::string path = dir.Write("p.txt", kOld + kOld + kOld);
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  EXPECT_EQ(Failure(path, Text(kNew)), "");
  EXPECT_EQ(ReadBytes(path), kNew);
  EXPECT_EQ(StatusOf(path).st_mode & 07777, 0604u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"p.txt"});
}

TEST_P(SafeReplaceTest, HardLinksKeepSharingTheNewContent) {
  for (const std::string& content : {kNew, std::string(10000, '5') + " 1 \n", std::string()}) {
    SCOPED_TRACE(content.size());
    TempDir dir;
    const std::string path = dir.Write("p.txt", kOld + kOld);
    const std::string other = dir.File("other.txt");
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    const ino_t inode = StatusOf(path).st_ino;
    EXPECT_EQ(Failure(path, Text(content)), "");
    EXPECT_EQ(ReadBytes(path), content);
    EXPECT_EQ(ReadBytes(other), content);
    EXPECT_EQ(StatusOf(path).st_ino, inode);
    EXPECT_EQ(StatusOf(path).st_nlink, 2u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"other.txt", "p.txt"}));
  }
}

TEST_P(SafeReplaceTest, AFileWithExtendedAttributesKeepsThem) {
  TempDir dir;
  const std::string path = dir.Write("p.txt", kOld);
  if (::setxattr(path.c_str(), "user.polycalc", "kept", 4, 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system";
  const ino_t inode = StatusOf(path).st_ino;
  EXPECT_EQ(Failure(path, Text(kNew)), "");
  EXPECT_EQ(ReadBytes(path), kNew);
  char value[16] = {};
  EXPECT_EQ(::getxattr(path.c_str(), "user.polycalc", value, sizeof value), 4);
  EXPECT_EQ(std::string(value), "kept");
  EXPECT_EQ(StatusOf(path).st_ino, inode);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"p.txt"});
}

TEST_P(SafeReplaceTest, AFileOfAnotherOwnerKeepsItsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  TempDir dir;
  const std::string path = dir.Write("p.txt", kOld);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
  EXPECT_EQ(Failure(path, Text(kNew)), "");
  const struct stat status = StatusOf(path);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
  EXPECT_EQ(status.st_mode & 07777, 0660u);
  EXPECT_EQ(ReadBytes(path), kNew);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"p.txt"});
}

// Folders an ordinary user may not rename in: the writable file is rewritten in place and keeps
// its owner; a new name there is refused. The old content is kept aside in the user's own state
// folder where the file's folder takes no backup, and is gone from there afterwards.
TEST_P(SafeReplaceTest, WritableFilesInReadOnlyAndStickyFoldersAreRewrittenInPlace) {
  const struct {
    const char* what;
    mode_t folderMode;
  } folders[] = {{"read-only folder", 0555}, {"sticky folder", 01777}};
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.what);
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("f").c_str(), 0755), 0);
    const std::string path = dir.Write("f/p.txt", kOld + kOld);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.File("f").c_str(), folder.folderMode), 0);
    const struct stat before = StatusOf(path);
    const std::string state = dir.File("state");
    ASSERT_EQ(::mkdir(state.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(state.c_str(), 0777), 0);
    const auto outcome = testing_support::RunAsOrdinaryUser([&] {
      ::setenv("XDG_STATE_HOME", state.c_str(), 1);
      // Shorter than the old content, then longer.
      std::string outcome = Failure(path, Text(kNew)) + " / ";
      outcome += Failure(path, Text(kNew + kNew)) + " / ";
      return outcome + Failure(dir.File("f/new.txt"), Text(kNew));
    });
    if (!outcome) GTEST_SKIP() << "cannot give up root here";
    const bool sticky = (folder.folderMode & S_ISVTX) != 0;
    EXPECT_EQ(*outcome, std::string(" /  / ") + (sticky ? "" : "File access denied"));
    EXPECT_EQ(ReadBytes(path), kNew + kNew);
    const struct stat after = StatusOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    const std::vector<std::string> entries =
        sticky ? std::vector<std::string>{"new.txt", "p.txt"} : std::vector<std::string>{"p.txt"};
    EXPECT_EQ(testing_support::EntriesOf(dir.File("f")), entries);
    if (!sticky) {
      EXPECT_EQ(testing_support::EntriesOf(state + "/polycalc"), std::vector<std::string>{});
    }
  }
}

TEST_P(SafeReplaceTest, ACancelOrFailingWriterLeavesTheOldContentAndNoTemporary) {
  const polyfile::ContentWriter failing = [](polyfile::ByteSink& out, poly::Progress*) {
    out.Write("1 2 3 ");
    throw rt::InOutError(EIO);
  };
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked (rewritten in place)" : "one name (renamed over)");
    TempDir dir;
    const std::string path = dir.Write("p.txt", kOld);
    if (linked) {
      ASSERT_EQ(::link(path.c_str(), dir.File("q.txt").c_str()), 0);
    }
    StopAfter stop(2);
    EXPECT_EQ(Failure(path, Text(kNew + kNew), &stop), "cancelled");
    EXPECT_EQ(Failure(path, failing), "I/O error 5");
    EXPECT_EQ(Failure(dir.File("new.txt"), Text(kNew), &stop), "cancelled");
    EXPECT_EQ(ReadBytes(path), kOld);
    EXPECT_EQ(dir.Entries(), Names(linked));
  }
}

// Rewriting in place measures the content, reserves its room, then writes it: a writer that fails
// at the start of the second pass leaves the old content and the old size.
TEST_P(SafeReplaceTest, AWriterFailingBeforeItsFirstByteInPlaceLeavesTheOldSize) {
  TempDir dir;
  const std::string path = dir.Write("p.txt", kOld);
  ASSERT_EQ(::link(path.c_str(), dir.File("q.txt").c_str()), 0);
  int calls = 0;
  const polyfile::ContentWriter secondFails = [&calls](polyfile::ByteSink& out, poly::Progress*) {
    if (++calls == 2) throw rt::OutOfMemoryError();
    out.Write(std::string(100000, '4') + " 1 \n");
  };
  try {
    polyfile::ReplaceFile(path, secondFails);
    ADD_FAILURE() << "no failure";
  } catch (const rt::OutOfMemoryError&) {
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ReadBytes(path), kOld);
  EXPECT_EQ(dir.Entries(), Names(true));
}

// Past the file-size limit (in a child, SIGXFSZ ignored) the write fails with EFBIG, whether the
// new file is renamed over the old or the old is rewritten in place.
TEST_P(SafeReplaceTest, AFileSizeLimitLeavesTheOldContent) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked" : "one name");
    TempDir dir;
    const std::string path = dir.Write("p.txt", kOld);
    if (linked) {
      ASSERT_EQ(::link(path.c_str(), dir.File("q.txt").c_str()), 0);
    }
    const auto outcome = testing_support::RunInChild(
        [] {
          std::signal(SIGXFSZ, SIG_IGN);
          const rlimit limit{40, 40};
          return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        [&] { return Failure(path, Text(std::string(100, '7') + ' ')); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "I/O error " + std::to_string(EFBIG));
    EXPECT_EQ(ReadBytes(path), kOld);
    EXPECT_EQ(dir.Entries(), Names(linked));
  }
}

// A small file system of its own, for the cases of no room: unmounted at scope end.
class SmallFileSystem {
 public:
  SmallFileSystem(const TempDir& dir, const char* options) : path_(dir.File("mnt")) {
    ::mkdir(path_.c_str(), 0755);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const noexcept { return mounted_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST_P(SafeReplaceTest, WithNoFreeInodeTheFileIsRewrittenInPlace) {
  TempDir dir;
  // One inode for the root folder, one for the file.
  SmallFileSystem fs(dir, "size=1m,nr_inodes=2");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string path = fs.File("p.txt");
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(kOld.c_str(), file);
    std::fclose(file);
  }
  EXPECT_EQ(Failure(path, Text(kNew + kNew)), "");
  EXPECT_EQ(ReadBytes(path), kNew + kNew);
  EXPECT_EQ(Failure(fs.File("other.txt"), Text(kNew)), "Disk full");
  EXPECT_EQ(testing_support::EntriesOf(fs.File("")), std::vector<std::string>{"p.txt"});
}

TEST_P(SafeReplaceTest, ContentLargerThanTheFreeSpaceIsDiskFullAndLosesNothing) {
  TempDir dir;
  SmallFileSystem fs(dir, "size=256k,nr_inodes=16");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string path = fs.File("p.txt");
  ASSERT_EQ(Failure(path, Text(kOld)), "");
  ASSERT_EQ(::link(path.c_str(), fs.File("q.txt").c_str()), 0);
  const std::string huge(std::size_t{512} * 1024, '1');
  for (const std::string name : {"p.txt", "fresh.txt"}) {
    SCOPED_TRACE(name);
    if (name == "p.txt") {
      // Linked, so rewritten in place: the room is reserved before the old content changes.
      EXPECT_EQ(Failure(path, Text(huge)), "Disk full");
    } else {
      EXPECT_EQ(Failure(fs.File(name), Text(huge)), "Disk full");
    }
  }
  ASSERT_EQ(::unlink(fs.File("q.txt").c_str()), 0);
  EXPECT_EQ(Failure(path, Text(huge)), "Disk full");
  EXPECT_EQ(ReadBytes(path), kOld);
  EXPECT_EQ(testing_support::EntriesOf(fs.File("")), std::vector<std::string>{"p.txt"});
}

}  // namespace

namespace {

// ---- Leftovers of killed writers ----

// Twelve hex digits of the boot's id, as hidden names carry it; "" where /proc does not say.
std::string BootId() {
  std::string digits;
  for (const char c : testing_support::ReadBytes("/proc/sys/kernel/random/boot_id")) {
    if (std::isxdigit(static_cast<unsigned char>(c)) && digits.size() < 12) digits += c;
  }
  return digits;
}

// This process's start time in clock ticks since boot (field 22 of its stat).
std::string OwnStartTime() {
  const std::string stat = testing_support::ReadBytes("/proc/self/stat");
  std::string rest = stat.substr(stat.rfind(')') + 2);
  for (int field = 3; field < 22; ++field) rest = rest.substr(rest.find(' ') + 1);
  return rest.substr(0, rest.find(' '));
}

// The pid of a child that has ended and been waited for.
pid_t GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::string Hidden(const std::string& pid, const std::string& start, const std::string& boot,
                   const std::string& suffix) {
  return ".polycalc-" + pid + "-" + start + "-" + boot + "-k3j9x0qa" + suffix;
}

// Hidden files a replace in the folder must remove (their process is gone) and must keep (alive,
// or not telling): a gone pid, a pid taken again by a later process, an earlier boot, a backup
// cut short before its footer.
TEST_P(SafeReplaceTest, LeftoversOfGoneProcessesGoWithTheNextReplaceInTheirFolder) {
  const std::string boot = BootId();
  if (boot.size() != 12) GTEST_SKIP() << "no boot id in /proc";
  const std::string self = std::to_string(::getpid());
  const std::string start = OwnStartTime();
  const std::string gone = std::to_string(GonePid());
  const std::string otherBoot = boot == "000000000000" ? "111111111111" : "000000000000";
  const std::vector<std::string> removed = {
      Hidden(gone, "12345", boot, ".tmp"), Hidden(self, start + "7", boot, ".tmp"),
      Hidden(self, start, otherBoot, ".tmp"), Hidden(gone, "12345", boot, ".bak")};
  const std::vector<std::string> kept = {Hidden(self, start, boot, ".tmp"),
                                         Hidden(self, start, boot, ".bak"),
                                         ".polycalc-k3j9x0qa.tmp", "notes.txt", "p.txt"};
  for (const std::string target : {"p.txt", "new.txt"}) {
    SCOPED_TRACE(target);
    TempDir dir;
    for (const std::string& name : removed) dir.Write(name, kOld);
    for (const std::string& name : kept) dir.Write(name, kOld);
    EXPECT_EQ(Failure(dir.File(target), Text(kNew)), "");
    std::vector<std::string> expected = kept;
    if (target == "new.txt") expected.push_back(target);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Entries(), expected);
    EXPECT_EQ(ReadBytes(dir.File(kept[1])), kOld);
  }
}

std::string KilledBy(int signal_number) {
  return "child ended abnormally (status " + std::to_string(signal_number) + ")";
}

// Rewrites path in place in a child that gets signal_number once the rewrite has put down part of
// the new content; returns how the child ended.
std::optional<std::string> SignalMidRewrite(const std::string& path, const std::string& content,
                                            int signal_number) {
  return testing_support::RunInChild(
      [] {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        return true;
      },
      [&] {
        int pass = 0;
        return Failure(path, [&](polyfile::ByteSink& out, poly::Progress*) {
          ++pass;
          out.Write(std::string_view(content).substr(0, content.size() / 2));
          if (pass == 2) ::raise(signal_number);
          out.Write(std::string_view(content).substr(content.size() / 2));
        });
      });
}

bool HasBackup(const std::vector<std::string>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const std::string& name) {
    return name.starts_with(".polycalc-") && name.ends_with(".bak");
  });
}

// A kill mid-rewrite leaves a torn file and its backup; the next replace in the folder (of the
// file itself, of another file, or the recovery alone) gives the file its old content back before
// it does its own work, and the backup goes.
TEST_P(SafeReplaceTest, AKillMidRewriteInPlaceIsUndoneByTheNextReplace) {
  const std::string old = kOld + kOld + kOld + kOld;
  const std::string fresh = std::string(300, '8') + " 1 \n";
  const struct {
    const char* what;
    const char* replaced;  // nullptr: the recovery alone
    const char* expected;  // the file's content afterwards: "old" or "new"
  } nexts[] = {{"recovery alone", nullptr, "old"},
               {"a replace of another file", "other.txt", "old"},
               {"a replace of the file", "p.txt", "new"}};
  for (const auto& next : nexts) {
    SCOPED_TRACE(next.what);
    TempDir dir;
    const std::string path = dir.Write("p.txt", old);
    ASSERT_EQ(::link(path.c_str(), dir.File("q.txt").c_str()), 0);
    const ino_t inode = StatusOf(path).st_ino;
    const auto outcome = SignalMidRewrite(path, fresh, SIGKILL);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, KilledBy(SIGKILL));
    const std::string torn = ReadBytes(path);
    EXPECT_NE(torn, old);
    EXPECT_NE(torn, fresh);
    EXPECT_TRUE(HasBackup(dir.Entries()));
    if (next.replaced == nullptr) {
      polyfile::RecoverInterruptedReplaces(dir.path());
    } else {
      EXPECT_EQ(Failure(dir.File(next.replaced), Text(kNew)), "");
    }
    EXPECT_EQ(ReadBytes(path), std::string(next.expected) == "old" ? old : kNew);
    EXPECT_EQ(ReadBytes(dir.File("q.txt")), ReadBytes(path));
    EXPECT_EQ(StatusOf(path).st_ino, inode);
    std::vector<std::string> names = {"p.txt", "q.txt"};
    if (next.replaced != nullptr && std::string(next.replaced) == "other.txt")
      names.insert(names.begin(), "other.txt");
    EXPECT_EQ(dir.Entries(), names);
  }
}

// SIGINT and SIGTERM mid-rewrite wait for the rewrite: the process ends by the signal, the file
// holds the whole new content and no backup stays.
TEST_P(SafeReplaceTest, SigintAndSigtermMidRewriteInPlaceEndTheProcessOnceTheFileIsWhole) {
  const std::string fresh = std::string(300, '8') + " 1 \n";
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    const std::string path = dir.Write("p.txt", kOld + kOld + kOld);
    ASSERT_EQ(::link(path.c_str(), dir.File("q.txt").c_str()), 0);
    const auto outcome = SignalMidRewrite(path, fresh, signal_number);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, KilledBy(signal_number));
    EXPECT_EQ(ReadBytes(path), fresh);
    EXPECT_EQ(dir.Entries(), Names(true));
  }
}

// A writer failing halfway through the rewrite in place: the old content is put back.
TEST_P(SafeReplaceTest, AWriterFailingMidRewriteInPlaceLeavesTheOldContent) {
  TempDir dir;
  const std::string old = kOld + kOld;
  const std::string path = dir.Write("p.txt", old);
  ASSERT_EQ(::link(path.c_str(), dir.File("q.txt").c_str()), 0);
  for (const std::size_t length : {std::size_t{5}, std::size_t{100000}}) {
    SCOPED_TRACE(length);
    int calls = 0;
    const polyfile::ContentWriter failsHalfway = [&](polyfile::ByteSink& out, poly::Progress*) {
      out.Write(std::string(length, '4'));
      if (++calls == 2) throw rt::InOutError(EIO);
      out.Write(" 1 \n");
    };
    EXPECT_EQ(Failure(path, failsHalfway), "I/O error 5");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(dir.Entries(), Names(true));
  }
}

// ---- Two writers of one file ----

// Whether process pid waits for a lock: its line in /proc/locks is marked "->".
bool WaitsForALock(pid_t pid) {
  const std::string locks = testing_support::ReadBytes("/proc/locks");
  std::string mark = " ";
  mark += std::to_string(pid);
  mark += ' ';
  for (std::size_t at = 0; at < locks.size();) {
    const std::size_t end = std::min(locks.find('\n', at), locks.size());
    const std::string_view line(locks.data() + at, end - at);
    if (line.find("->") != std::string_view::npos && line.find(mark) != std::string_view::npos)
      return true;
    at = end + 1;
  }
  return false;
}

// A child that saves content over path; with pipes given, it stops halfway through its last pass
// (the one that writes the file), tells `ready` and waits for a byte from `go`.
pid_t StartSaving(const std::string& path, const std::string& content, int lastPass,
                  const int* ready = nullptr, const int* go = nullptr) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  int pass = 0;
  const std::string outcome = Failure(path, [&](polyfile::ByteSink& out, poly::Progress*) {
    out.Write(std::string_view(content).substr(0, content.size() / 2));
    if (++pass == lastPass && ready != nullptr) {
      char byte = 0;
      if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(4);
    }
    out.Write(std::string_view(content).substr(content.size() / 2));
  });
  ::_exit(outcome.empty() ? 0 : 3);
}

int ExitOf(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A second writer that comes while the first is halfway through the file waits for it: both
// succeed, one after the other, and the file holds the second one's content whole.
TEST_P(SafeReplaceTest, TwoWritersOfOneFileTakeTurns) {
  if (::access("/proc/locks", R_OK) != 0) GTEST_SKIP() << "no /proc/locks to see the wait";
  const std::string first = std::string(50000, '1') + " 1 \n";
  const std::string second = std::string(40000, '2') + " 2 \n";
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "in place" : "by a rename");
    TempDir dir;
    const std::string path = dir.Write("p.txt", kOld);
    if (linked) {
      ASSERT_EQ(::link(path.c_str(), dir.File("q.txt").c_str()), 0);
    }
    // In place the content is written in the second pass, after measuring.
    const int lastPass = linked ? 2 : 1;
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t one = StartSaving(path, first, lastPass, ready, go);
    ASSERT_GT(one, 0);
    // Ours closed, so a first writer that ends early is heard as the end of the pipe.
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "status " << ExitOf(one);
    const pid_t two = StartSaving(path, second, lastPass);
    ASSERT_GT(two, 0);
    // The second writer either waits for the file or (were there no turns) is done with it.
    int status = 0;
    bool twoEnded = false;
    while (!WaitsForALock(two)) {
      const pid_t ended = ::waitpid(two, &status, WNOHANG);
      if (ended == two) {
        twoEnded = true;
        break;
      }
      ::usleep(1000);
    }
    EXPECT_FALSE(twoEnded) << "the second writer did not wait for the first";
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    EXPECT_EQ(ExitOf(one), 0);
    if (!twoEnded) status = ExitOf(two);
    EXPECT_EQ(status, 0);
    ::close(ready[0]);
    ::close(go[1]);
    const std::string text = ReadBytes(path);
    EXPECT_TRUE(text == second) << text.size() << " bytes, from " << text.substr(0, 4) << " to "
                                << text.substr(text.size() - std::min<std::size_t>(text.size(), 8));
    EXPECT_EQ(dir.Entries(), Names(linked));
  }
}

// A save that waits for another writer of the file can still be cancelled, and changes nothing.
TEST_P(SafeReplaceTest, ACancelWhileWaitingForAnotherWriterLeavesTheFile) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked" : "one name");
    TempDir dir;
    const std::string path = dir.Write("p.txt", kOld);
    if (linked) {
      ASSERT_EQ(::link(path.c_str(), dir.File("q.txt").c_str()), 0);
    }
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    StopAfter stop(3);
    EXPECT_EQ(Failure(path, Text(kNew), &stop), "cancelled");
    ::close(other);
    EXPECT_EQ(ReadBytes(path), kOld);
    EXPECT_EQ(dir.Entries(), Names(linked));
    EXPECT_EQ(Failure(path, Text(kNew)), "");
    EXPECT_EQ(ReadBytes(path), kNew);
  }
}

// ---- Access lists ----

// A POSIX access list in the form the kernel keeps in system.posix_acl_*: a version, then entries
// of tag, permissions and id, sorted by tag and id.
std::string AccessList(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  std::string bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int k = 0; k < size; ++k) bytes += static_cast<char>((value >> (8 * k)) & 0xff);
  };
  put(2, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return bytes;
}

constexpr std::uint32_t kOwner = 0x01, kUser = 0x02, kOwningGroup = 0x04, kMask = 0x10,
                        kOthers = 0x20, kNoId = 0xffffffff, kNobody = 65534;

std::optional<std::string> AccessListOf(const std::string& path, const char* which) {
  char value[1024];
  const ssize_t size = ::getxattr(path.c_str(), which, value, sizeof value);
  if (size < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(size));
}

// A folder whose default access list lets nobody in: a replaced file keeps exactly its own access
// list (none, or its own), and only a file new to the folder gets the defaults, as open() gives
// them.
TEST_P(SafeReplaceTest, AFoldersDefaultAccessListReachesNewFilesOnly) {
  TempDir dir;
  const std::string folder = dir.File("shared");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string plain = dir.Write("shared/plain.txt", kOld);
  ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
  const std::string listed = dir.Write("shared/listed.txt", kOld);
  const std::string own = AccessList({{kOwner, 6, kNoId},
                                      {kUser, 4, kNobody},
                                      {kOwningGroup, 4, kNoId},
                                      {kMask, 4, kNoId},
                                      {kOthers, 0, kNoId}});
  const std::string defaults = AccessList({{kOwner, 7, kNoId},
                                           {kUser, 7, kNobody},
                                           {kOwningGroup, 5, kNoId},
                                           {kMask, 7, kNoId},
                                           {kOthers, 5, kNoId}});
  if (::setxattr(listed.c_str(), "system.posix_acl_access", own.data(), own.size(), 0) != 0 ||
      ::setxattr(folder.c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0) !=
          0)
    GTEST_SKIP() << "no access lists on this file system";
  const std::optional<std::string> listedBefore = AccessListOf(listed, "system.posix_acl_access");
  const mode_t listedMode = StatusOf(listed).st_mode & 07777;
  // What a plain create in the folder gives.
  const std::string reference = dir.File("shared/reference.txt");
  const int fd = ::open(reference.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);

  EXPECT_EQ(Failure(plain, Text(kNew)), "");
  EXPECT_EQ(ReadBytes(plain), kNew);
  EXPECT_EQ(AccessListOf(plain, "system.posix_acl_access"), std::nullopt);
  EXPECT_EQ(StatusOf(plain).st_mode & 07777, 0640u);

  EXPECT_EQ(Failure(listed, Text(kNew)), "");
  EXPECT_EQ(ReadBytes(listed), kNew);
  EXPECT_EQ(AccessListOf(listed, "system.posix_acl_access"), listedBefore);
  EXPECT_EQ(StatusOf(listed).st_mode & 07777, listedMode);

  const std::string fresh = dir.File("shared/new.txt");
  EXPECT_EQ(Failure(fresh, Text(kNew)), "");
  EXPECT_EQ(AccessListOf(fresh, "system.posix_acl_access"),
            AccessListOf(reference, "system.posix_acl_access"));
  EXPECT_NE(AccessListOf(fresh, "system.posix_acl_access"), std::nullopt);
  EXPECT_EQ(StatusOf(fresh).st_mode & 07777, StatusOf(reference).st_mode & 07777);
  EXPECT_EQ(testing_support::EntriesOf(folder),
            (std::vector<std::string>{"listed.txt", "new.txt", "plain.txt", "reference.txt"}));
}

// ---- No room ----

// On a full file system a smaller content over a larger file fits where the old one was: with no
// room for a second file, the file is rewritten in place, its backup in the user's state folder
// where its own folder has no room either. Where no backup fits anywhere, nothing changes.
TEST_P(SafeReplaceTest, ASmallerContentOnAFullFileSystemTakesTheOldOnesPlace) {
  TempDir dir;
  SmallFileSystem fs(dir, "size=256k,nr_inodes=16");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string path = fs.File("p.txt");
  const std::string old = std::string(std::size_t{150} * 1024, '3') + " 1 \n";
  const std::string smaller = std::string(std::size_t{120} * 1024, '2') + " 1 \n";
  ASSERT_EQ(Failure(path, Text(old)), "");
  const std::string state = dir.File("state");
  const struct {
    const char* what;
    bool stateFolder;
    const char* outcome;
  } cases[] = {{"no backup anywhere", false, "Disk full"},
               {"backup in the state folder", true, ""}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const auto outcome = testing_support::RunInChild(
        [&] {
          ::unsetenv("HOME");
          if (each.stateFolder) return ::setenv("XDG_STATE_HOME", state.c_str(), 1) == 0;
          return ::unsetenv("XDG_STATE_HOME") == 0;
        },
        [&] { return Failure(path, Text(smaller)); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, each.outcome);
    EXPECT_EQ(ReadBytes(path), outcome->empty() ? smaller : old);
    EXPECT_EQ(testing_support::EntriesOf(fs.File("")), std::vector<std::string>{"p.txt"});
  }
  EXPECT_EQ(testing_support::EntriesOf(state + "/polycalc"), std::vector<std::string>{});
}

}  // namespace
