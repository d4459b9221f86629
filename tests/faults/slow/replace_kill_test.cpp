// Kills at random moments of a process that keeps replacing one large file: after each kill the
// folder holds the file alone, and the file is whole, the old content or a new one, never torn.
// SIGINT and SIGTERM are checked with unnamed new files and with hidden named ones (which the
// signal handler removes); SIGKILL only with unnamed ones, since nothing can remove a named file
// on SIGKILL. No system call links a file over another, so an unnamed file gets a hidden name for
// the instant between its link and its rename; SIGKILL there leaves that name behind, holding a
// whole new version, and the test counts such kills instead of failing on them.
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
  text.reserve(kLines * 16);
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

// A child that writes version 1, 2, 3, ... over path until it is killed.
pid_t StartWriter(const std::string& path, bool named) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  // A shell may start tests with SIGINT ignored; the child must meet the signals as users do.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  polyfile::UseNamedTemporariesForTesting(named);
  try {
    for (std::int64_t v = 1;; ++v) {
      const std::string text = Version(v);
      polyfile::ReplaceFile(path, [&](polyfile::ByteSink& out, poly::Progress*) {
        // In pieces, so a kill finds the new file partly written.
        for (std::size_t at = 0; at < text.size(); at += 65536)
          out.Write(std::string_view(text).substr(at, 65536));
      });
    }
  } catch (...) {
  }
  ::_exit(3);
}

TEST(ReplaceUnderKills, LeavesNoTemporaryAndNoTornFile) {
  const struct {
    int signal;
    bool named;
  } kinds[] = {
      {SIGKILL, false}, {SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}, {SIGINT, true}};
  constexpr int kKillsPerKind = 60;
  const std::uint64_t seed = 20261224;
  std::mt19937_64 rng(seed);
  // Moments up to a few versions in, so kills land in every step of a replace.
  std::uniform_int_distribution<int> micros(0, 60000);
  int betweenLinkAndRename = 0;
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
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), kind.signal);
      ASSERT_EQ(Judge(testing_support::ReadBytes(path)), "");
      std::vector<std::string> entries = dir.Entries();
      if (kind.signal == SIGKILL && entries.size() == 2 && entries[0].starts_with(".polycalc-")) {
        // Killed between link and rename: the hidden name holds a whole version.
        ASSERT_EQ(Judge(testing_support::ReadBytes(dir.File(entries[0]))), "");
        ::unlink(dir.File(entries[0]).c_str());
        entries = dir.Entries();
        ++betweenLinkAndRename;
      }
      ASSERT_EQ(entries, std::vector<std::string>{"p.txt"});
    }
  }
  std::printf("SIGKILL between link and rename: %d of %d kills\n", betweenLinkAndRename,
              kKillsPerKind);
}

}  // namespace
