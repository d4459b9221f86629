// Replacing files on real folders: the content always whole, the file still the user's (links,
// owner, group, mode), failures and cancels leaving the old content and no temporary file. Each
// case runs with unnamed new files and with hidden named ones.
#include "polyfile/safe_replace.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
  const std::string huge(512 * 1024, '1');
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
