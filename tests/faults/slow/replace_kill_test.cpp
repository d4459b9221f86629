// Kills at random moments of a process that keeps replacing one large file: after each kill the
// file is whole, the old content or a new one, never torn, and the folder holds nothing of ours.
//
// By a rename (a file of one name): SIGINT and SIGTERM are checked with unnamed new files and with
// hidden named ones (which the signal handler removes). SIGKILL cannot be handled, so a named file
// it leaves goes with the next replace in the folder; so does the hidden name an unnamed file gets
// for the instant between its link and its rename (no system call links a file over another).
//
// In place (a file of two names): SIGINT and SIGTERM wait until the rewrite is done; SIGKILL may
// leave the file torn beside its backup, and the next replace in the folder puts the old content
// back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "polyfile/safe_replace.h"
#include "rt/int_text.h"
#include "support/file_testing.h"

namespace {

using testing_support::TempDir;

constexpr int kLines = 150000;  // about 2 MB a version

// Version v of the file: lines "v i " for i from 0.
std::string Version(std::int64_t v) {
  std::string text;
  text.reserve(static_cast<std::size_t>(kLines) * 16);
  for (int i = 0; i < kLines; ++i) {
    rt::AppendInt(text, static_cast<std::int32_t>(v));
    text += ' ';
    rt::AppendInt(text, i);
    text += " \n";
  }
  return text;
}

// Whether text is some whole version; names the version it starts as otherwise.
std::string Judge(const std::string& text) {
  std::int32_t v = 0;
  const auto blank = text.find(' ');
  if (blank == std::string::npos || !rt::TryStrToInt(text.substr(0, blank), v))
    return "torn: no version in the first " + std::to_string(text.size()) + " bytes";
  if (text != Version(v)) return "torn: starts as version " + std::to_string(v);
  return "";
}

void Save(const std::string& path, const std::string& text) {
  polyfile::ReplaceFile(path, [&](polyfile::ByteSink& out, poly::Progress*) {
    // In pieces, so a kill finds the new file partly written.
    for (std::size_t at = 0; at < text.size(); at += 65536)
      out.Write(std::string_view(text).substr(at, 65536));
  });
}

// A child that writes versions first, first + 1, ... over path, until it is killed when count is
// 0, or count of them, exiting 0 once they are all written.
pid_t StartWriter(const std::string& path, bool named, std::int64_t first = 1, int count = 0) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  // A shell may start tests with SIGINT ignored; the child must meet the signals as users do.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  polyfile::UseNamedTemporariesForTesting(named);
  try {
    for (std::int64_t v = first; count == 0 || v < first + count; ++v) Save(path, Version(v));
    ::_exit(0);
  } catch (...) {
  }
  ::_exit(3);
}

int WaitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool IsHidden(const std::string& name, const char* suffix) {
  return name.starts_with(".polycalc-") && name.ends_with(suffix);
}

TEST(ReplaceUnderKills, LeavesNoTemporaryAndNoTornFile) {
  const struct {
    int signal;
    bool named;
  } kinds[] = {{SIGKILL, false}, {SIGTERM, false}, {SIGINT, false},
               {SIGKILL, true},  {SIGTERM, true},  {SIGINT, true}};
  constexpr int kKillsPerKind = 60;
  const std::uint64_t seed = 20261224;
  std::mt19937_64 rng(seed);
  // Moments up to a few versions in, so kills land in every step of a replace.
  std::uniform_int_distribution<int> micros(0, 60000);
  int betweenLinkAndRename = 0;
  int namedLeftOnSigkill = 0;
  for (const auto& kind : kinds) {
    TempDir dir;
    const std::string path = dir.Write("p.txt", Version(0));
    for (int kill = 0; kill < kKillsPerKind; ++kill) {
      const int delay = micros(rng);
      SCOPED_TRACE("seed " + std::to_string(seed) + ", signal " + std::to_string(kind.signal) +
                   (kind.named ? " (named)" : " (unnamed)") + ", kill " + std::to_string(kill) +
                   " after " + std::to_string(delay) + " us");
      const pid_t child = StartWriter(path, kind.named);
      ASSERT_GT(child, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      ASSERT_EQ(::kill(child, kind.signal), 0);
      const int status = WaitFor(child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), kind.signal);
      ASSERT_EQ(Judge(testing_support::ReadBytes(path)), "");
      std::vector<std::string> entries = dir.Entries();
      if (kind.signal == SIGKILL && entries.size() == 2 && IsHidden(entries[0], ".tmp")) {
        // Unnamed: killed between link and rename, so the hidden name holds a whole version.
        if (!kind.named) {
          ASSERT_EQ(Judge(testing_support::ReadBytes(dir.File(entries[0]))), "");
          ++betweenLinkAndRename;
        } else {
          ++namedLeftOnSigkill;
        }
        // The next replace in the folder removes it.
        polyfile::RecoverInterruptedReplaces(dir.path());
        entries = dir.Entries();
      }
      ASSERT_EQ(entries, std::vector<std::string>{"p.txt"});
    }
  }
  std::printf("SIGKILL between link and rename: %d of %d kills; named files left: %d of %d\n",
              betweenLinkAndRename, kKillsPerKind, namedLeftOnSigkill, kKillsPerKind);
}

TEST(ReplaceUnderKills, InPlaceLeavesTheFileWholeOrRestoredByTheNextReplace) {
  constexpr int kKillsPerSignal = 60;
  const std::uint64_t seed = 20261225;
  std::mt19937_64 rng(seed);
  // A rewrite in place measures, keeps the old content aside, then writes: a few versions' time.
  std::uniform_int_distribution<int> micros(0, 80000);
  int tornAndRestored = 0;
  int backupsLeft = 0;
  for (const int signal_number : {SIGKILL, SIGTERM, SIGINT}) {
    TempDir dir;
    const std::string path = dir.Write("p.txt", Version(0));
    ASSERT_EQ(::link(path.c_str(), dir.File("q.txt").c_str()), 0);
    const std::vector<std::string> names = {"p.txt", "q.txt"};
    for (int kill = 0; kill < kKillsPerSignal; ++kill) {
      const int delay = micros(rng);
      SCOPED_TRACE("seed " + std::to_string(seed) + ", signal " + std::to_string(signal_number) +
                   ", kill " + std::to_string(kill) + " after " + std::to_string(delay) + " us");
      const pid_t child = StartWriter(path, false);
      ASSERT_GT(child, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      ASSERT_EQ(::kill(child, signal_number), 0);
      const int status = WaitFor(child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), signal_number);
      std::vector<std::string> entries = dir.Entries();
      if (signal_number == SIGKILL && entries.size() == 3 && IsHidden(entries[0], ".bak")) {
        ++backupsLeft;
        if (!Judge(testing_support::ReadBytes(path)).empty()) ++tornAndRestored;
        polyfile::RecoverInterruptedReplaces(dir.path());
        entries = dir.Entries();
      }
      ASSERT_EQ(Judge(testing_support::ReadBytes(path)), "");
      ASSERT_EQ(entries, names);
    }
  }
  std::printf("SIGKILL in place: %d of %d left a backup, %d of them a torn file, restored\n",
              backupsLeft, kKillsPerSignal, tornAndRestored);
}

}  // namespace
