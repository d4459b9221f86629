// Runs the built polycalc-cli as a separate process on fixture files and checks its streams and
// exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rt/errors.h"
#include "rt/int_text.h"
#include "rt/version.h"
#include "support/file_testing.h"
#include "support/poly_testing.h"
#include "support/reference_algebra.h"
#include "support/reference_text_line.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Data(const std::string& name) {
  return std::string(POLYCALC_TEST_DATA) + "/cli/" + name;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("polycalc-cli-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the binary with args under the given locale, capturing both streams in files.
  Result Run(const std::vector<std::string>& args, const std::string& locale = "C") {
    return Spawn(args, locale, Input::kNone, "");
  }

  enum class Input { kNone, kFile, kPipe };
  // Runs the binary with input on its standard input, from a file or through a pipe.
  Result RunWithInput(const std::vector<std::string>& args, Input how, const std::string& input) {
    return Spawn(args, "C", how, input);
  }

  // Runs the binary with a descriptor of ours as its standard input, as it stands.
  Result RunWithDescriptor(const std::vector<std::string>& args, int fd) {
    return Spawn(args, "C", Input::kNone, "", fd);
  }

  Result Spawn(const std::vector<std::string>& args, const std::string& locale, Input how,
               const std::string& input, int inputFd = -1) {
    const fs::path outPath = dir_ / "stdout";
    const fs::path errPath = dir_ / "stderr";
    const fs::path inPath = dir_ / "stdin";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeEnds[2] = {-1, -1};
    if (how == Input::kFile) {
      std::ofstream(inPath, std::ios::binary) << input;
      posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    } else if (how == Input::kPipe) {
      EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
    } else if (inputFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);

    const std::string binary = std::string(POLYCALC_BIN_DIR) + "/polycalc-cli";
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> envStrings{"LC_ALL=" + locale};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("LC_") && !entry.starts_with("LANG")) envStrings.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (auto& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    Result result;
    const int spawned =
        posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (how == Input::kPipe) {
      ::close(pipeEnds[0]);
      // A program that fails early closes its end; the write then fails instead of killing us.
      std::signal(SIGPIPE, SIG_IGN);
      // In pieces, so the program meets a pipe that delivers its bytes a little at a time.
      for (std::size_t at = 0; spawned == 0 && at < input.size(); at += 5) {
        const std::string piece = input.substr(at, 5);
        if (::write(pipeEnds[1], piece.data(), piece.size()) < 0) break;
      }
      ::close(pipeEnds[1]);
    }
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << binary;
      return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
  }

  fs::path dir_;
};

TEST_F(CliTest, TranscriptWithEveryOperation) {
  const Result r =
      Run({Data("p.txt"), Data("q.txt"), "compare", "value=2", "value= 3", "derivative", "sum",
           "square", "diff", "var=tau", "derivative", "var=", "sum"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "P = 3*x^2-5*x+7\n"
            "Q = x^3-1*x+1\n"
            "Многочлены P и Q не равны\n"
            "Значение многочлена Q(2)=7\n"
            "Значение многочлена Q( 3)=25\n"
            "Производная P'=R:\n"
            "R = 6*x-5\n"
            "Сумма P+Q=R\n"
            "R = x^3+3*x^2-6*x+8\n"
            "P^2=R\n"
            "R = 9*x^4-30*x^3+67*x^2-70*x+49\n"
            "P(x+1)-P(x)=R\n"
            "R = +6*x-2\n"
            "Производная P'=R:\n"
            "R = 6*t-5\n"
            "Сумма P+Q=R\n"
            "R = t^3+3*t^2-6*t+8\n");
}

// The product under its heading, R a factor of nothing but the line; past the term limit it is
// refused with the limit's text, the lines before it printed.
TEST_F(CliTest, ProductPrintsItsHeadingAndRefusesPastTheTermLimit) {
  const Result r = Run({Data("p.txt"), Data("q.txt"), "product", "var=t", "product"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "P = 3*x^2-5*x+7\n"
            "Q = x^3-1*x+1\n"
            "Произведение P*Q=R\n"
            "R = 3*x^5+4*x^3+8*x^2-5*x^4-12*x+7\n"
            "Произведение P*Q=R\n"
            "R = 3*t^5+4*t^3+8*t^2-5*t^4-12*t+7\n");
  // Every sum i + 4097 j is its own: 4097^2 terms pass the limit.
  std::string textP, textQ;
  for (int i = 0; i < 4097; ++i) textP += "1 " + std::to_string(i) + " ";
  for (int j = 0; j < 4097; ++j) textQ += "1 " + std::to_string(4097 * j) + " ";
  std::ofstream(dir_ / "wide_p.txt") << textP;
  std::ofstream(dir_ / "wide_q.txt") << textQ;
  const Result refused = Run(
      {(dir_ / "wide_p.txt").string(), (dir_ / "wide_q.txt").string(), "var=y", "product", "sum"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out.find("Произведение"), std::string::npos);
  EXPECT_EQ(refused.err, "polycalc-cli: Слишком много членов (больше 16777216)\n");
}

// Lines far longer than the pieces the front end writes them in: P, Q and R of several hundred
// thousand seeded full-range terms, under a two-byte letter, come out as the literal model has
// them, each on a line of its own.
TEST_F(CliTest, LongLinesComeOutWhole) {
  std::mt19937 rng(41);
  std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
  auto write = [&](const std::string& name, std::size_t count) {
    testing_support::Terms terms(count);
    std::string text;
    for (auto& t : terms) {
      t = {rng() % 4 == 0 ? static_cast<std::int32_t>(rng() % 3) - 1 : any(rng), any(rng)};
      rt::AppendInt(text, t.Coef);
      text += ' ';
      rt::AppendInt(text, t.Exp);
      text += " \n";
    }
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return terms;
  };
  const auto p = write("p.txt", 450000);
  const auto q = write("q.txt", 200001);
  auto P = testing_support::MakePoly(p);
  poly::PolyGuard R;
  testing_support::ReferenceDerivative(P.Get(), R.Get());
  const std::string expected = reference::TextLine(p, "ы", 'P') + "\n" +
                               reference::TextLine(q, "ы", 'Q') + "\nПроизводная P'=R:\n" +
                               reference::TextLine(testing_support::TermsOf(R.Get()), "ы", 'R') +
                               "\n";
  const Result r =
      Run({"--var", "ы", (dir_ / "p.txt").string(), (dir_ / "q.txt").string(), "derivative"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes instead of " << expected.size();
}

TEST_F(CliTest, LetterOptionAppliesBeforeLoading) {
  const Result r = Run({"--var", "ы", Data("p.txt"), Data("p.txt"), "compare"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "P = 3*ы^2-5*ы+7\nQ = 3*ы^2-5*ы+7\nМногочлены P и Q равны\n");
}

TEST_F(CliTest, FailureKeepsEarlierLinesAndStopsLaterOperations) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{Data("p.txt"), Data("q.txt"), "derivative", "value=abc", "sum"},
       "P = 3*x^2-5*x+7\nQ = x^3-1*x+1\nПроизводная P'=R:\nR = 6*x-5\n",
       "polycalc-cli: 'abc' is not a valid integer value.\n"},
      {{Data("p.txt"), Data("q.txt"), "value=", "sum"},
       "P = 3*x^2-5*x+7\nQ = x^3-1*x+1\n",
       "polycalc-cli: '' is not a valid integer value.\n"},
      {{Data("p.txt"), Data("bad_token.txt"), "sum"},
       "",
       "polycalc-cli: " + Data("bad_token.txt") + ":1: 'oops' is not a valid integer value.\n"},
      {{Data("p.txt"), Data("missing.txt"), "sum"},
       "",
       "polycalc-cli: " + Data("missing.txt") + ": File not found.\n"},
      {{Data("inverse.txt"), Data("inverse.txt"), "value=0", "compare"},
       "P = x^-1\nQ = x^-1\n",
       "polycalc-cli: Floating point division by zero.\n"},
      {{Data("inverse.txt"), Data("q.txt"), "diff", "compare"},
       "P = x^-1\nQ = x^3-1*x+1\n",
       "polycalc-cli: P(x+1)-P(x) не является многочленом: в P есть отрицательные степени.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(CliTest, DecimalSeparatorFollowsTheLocale) {
  EXPECT_EQ(Run({Data("inverse.txt"), Data("inverse.txt"), "value=4"}).out,
            "P = x^-1\nQ = x^-1\nЗначение многочлена Q(4)=0.25\n");
  EXPECT_EQ(Run({Data("inverse.txt"), Data("inverse.txt"), "value=4"}, "ru_RU.UTF-8").out,
            "P = x^-1\nQ = x^-1\nЗначение многочлена Q(4)=0,25\n");
}

TEST_F(CliTest, RootsOfPQAndRInTheLocalesSeparator) {
  const Result r =
      Run({Data("p.txt"), Data("q.txt"), "roots=P", "roots=Q", "square", "roots=R"}, "ru_RU.UTF-8");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "P = 3*x^2-5*x+7\nQ = x^3-1*x+1\n"
            "Корни P\nx = 0,833333333333333 ± 1,2801909579781*i\n"
            "Корни Q\nx = -1,32471795724475\nx = 0,662358978622373 ± 0,562279512062301*i\n"
            "P^2=R\nR = 9*x^4-30*x^3+67*x^2-70*x+49\n"
            "Корни R\nx = 0,833333333333333 ± 1,2801909579781*i (кратность 2)\n");
}

// A usage error is one line naming what was not understood and one pointing at --help.
constexpr std::string_view kTryHelp = "Try 'polycalc-cli --help' for more information.\n";

TEST_F(CliTest, UsageErrorsAndHelp) {
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } wrong[] = {
      {{}, "P_FILE and Q_FILE are needed"},
      {{Data("p.txt")}, "P_FILE and Q_FILE are needed"},
      {{Data("p.txt"), Data("q.txt"), "roots=R", "square"},
       "'roots=R' comes before any operation that makes R"},
      {{Data("p.txt"), Data("q.txt"), "roots=S"}, "unknown operation 'roots=S'"},
      {{Data("p.txt"), Data("q.txt"), "roots"}, "unknown operation 'roots'"},
      {{Data("p.txt"), Data("q.txt"), "cube"}, "unknown operation 'cube'"},
      {{Data("p.txt"), Data("q.txt"), "sum", "Compare"}, "unknown operation 'Compare'"},
      {{"--var"}, "--var needs a letter"},
      {{"--random"}, "--random needs a file"},
      {{"--random", "a", "b"}, "--random takes only a file"},
      {{"--frobnicate", Data("p.txt"), Data("q.txt")}, "unknown option '--frobnicate'"},
      {{"--help", "extra"}, "--help takes no arguments"},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.problem);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "") << "usage errors run nothing";
    EXPECT_EQ(r.err, "polycalc-cli: " + c.problem + "\n" + std::string(kTryHelp));
  }
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: polycalc-cli", 0), 0u);
}

TEST_F(CliTest, RandomFileLoadsTwiceAsEqualPolynomials) {
  const std::string file = (dir_ / "random poly.txt").string();
  const Result written = Run({"--random", file});
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, "");
  ASSERT_TRUE(fs::is_regular_file(file));

  const Result r = Run({file, file, "compare"});
  EXPECT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string lineP, lineQ, answer;
  std::getline(lines, lineP);
  std::getline(lines, lineQ);
  std::getline(lines, answer);
  ASSERT_EQ(lineP.rfind("P = ", 0), 0u);
  ASSERT_EQ(lineQ.rfind("Q = ", 0), 0u);
  EXPECT_EQ(lineP.substr(4), lineQ.substr(4));
  EXPECT_EQ(answer, "Многочлены P и Q равны");
}

TEST_F(CliTest, RandomFileIntoAMissingFolderFails) {
  const Result r = Run({"--random", (dir_ / "no such folder" / "p.txt").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "polycalc-cli: " + (dir_ / "no such folder" / "p.txt").string() +
                       ": File not found.\n");
}

TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string binary = std::string(POLYCALC_BIN_DIR) + "/polycalc-cli";
  const std::string command = "'" + binary + "' '" + Data("p.txt") + "' '" + Data("q.txt") +
                              "' square > /dev/full 2> '" + (dir_ / "err").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Slurp(dir_ / "err"), "polycalc-cli: Disk full.\n");
}

// Starts the binary with args, standard output on outFd and standard error into errPath, SIGPIPE
// ignored or at its default; the exit status, or -(the signal) that ended it.
int SpawnWithOutput(const std::vector<std::string>& args, int outFd, const fs::path& errPath,
                    bool ignoreSigpipe) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // An ignored signal stays ignored across exec; a default one is set so for the child alone.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (!ignoreSigpipe) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const std::string binary = std::string(POLYCALC_BIN_DIR) + "/polycalc-cli";
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, binary.c_str(), &actions, &attributes, argv.data(), environ);
  std::signal(SIGPIPE, previous);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return 1000;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Every way the lines, the help, the version or a saved R may fail to be written says what the
// system call said, in one wording, with status 1; a reader gone while SIGPIPE is at its default
// ends the program quietly, as any shell tool ends.
TEST_F(CliTest, WriteFailuresSayWhatTheSystemCallSaid) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // R's lines pass any buffer of the program many times over, so they fail in mid-run.
  std::string big;
  for (int k = 0; k < 40000; ++k) big += "1234567 " + std::to_string(k) + " ";
  const std::string bigFile = (dir_ / "big.txt").string();
  std::ofstream(bigFile) << big;

  enum class Out { kFull, kClosedPipe };
  const struct {
    const char* name;
    std::vector<std::string> args;
    Out out;
    bool ignoreSigpipe;
    int status;
    std::string err;
  } cases[] = {
      {"help, disk full", {"--help"}, Out::kFull, true, 1, "polycalc-cli: Disk full.\n"},
      {"version, disk full", {"--version"}, Out::kFull, true, 1, "polycalc-cli: Disk full.\n"},
      {"lines, disk full",
       {Data("p.txt"), Data("q.txt"), "square"},
       Out::kFull,
       true,
       1,
       "polycalc-cli: Disk full.\n"},
      {"long lines, disk full",
       {bigFile, bigFile, "square"},
       Out::kFull,
       true,
       1,
       "polycalc-cli: Disk full.\n"},
      {"save, disk full",
       {Data("p.txt"), Data("q.txt"), "sum", "save=/dev/full"},
       Out::kFull,
       true,
       1,
       "polycalc-cli: /dev/full: Disk full.\n"},
      {"help, reader gone", {"--help"}, Out::kClosedPipe, true, 1, "polycalc-cli: Broken pipe.\n"},
      {"version, reader gone",
       {"--version"},
       Out::kClosedPipe,
       true,
       1,
       "polycalc-cli: Broken pipe.\n"},
      {"long lines, reader gone",
       {bigFile, bigFile, "sum"},
       Out::kClosedPipe,
       true,
       1,
       "polycalc-cli: Broken pipe.\n"},
      {"help, reader gone, SIGPIPE", {"--help"}, Out::kClosedPipe, false, -SIGPIPE, ""},
      {"lines, reader gone, SIGPIPE",
       {bigFile, bigFile, "sum"},
       Out::kClosedPipe,
       false,
       -SIGPIPE,
       ""},
  };
  const fs::path errPath = dir_ / "err";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int outFd = -1;
    if (c.out == Out::kFull) {
      outFd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      ::close(ends[0]);
      outFd = ends[1];
    }
    ASSERT_GE(outFd, 0);
    EXPECT_EQ(SpawnWithOutput(c.args, outFd, errPath, c.ignoreSigpipe), c.status);
    ::close(outFd);
    EXPECT_EQ(Slurp(errPath), c.err);
  }
}

// A folder given as P or Q, or as the file to save R into, is refused as an access failure.
TEST_F(CliTest, AFolderIsRefusedAsPQOrTheFileOfR) {
  const std::string folder = (dir_ / "folder").string();
  fs::create_directories(folder);
  const Result asP = Run({folder, Data("q.txt")});
  EXPECT_EQ(asP.status, 1);
  EXPECT_EQ(asP.out, "");
  EXPECT_EQ(asP.err, "polycalc-cli: " + folder + ": File access denied.\n");
  const Result asQ = Run({Data("p.txt"), folder + "/"});
  EXPECT_EQ(asQ.status, 1);
  EXPECT_EQ(asQ.err, "polycalc-cli: " + folder + "/: File access denied.\n");
  const Result asR = Run({Data("p.txt"), Data("q.txt"), "sum", "save=" + folder});
  EXPECT_EQ(asR.status, 1);
  EXPECT_EQ(asR.err, "polycalc-cli: " + folder + ": File access denied.\n");
  EXPECT_TRUE(fs::is_directory(folder));
}

// Permissions bind only ordinary users, so the save runs as one.
TEST_F(CliTest, AReadOnlyFileIsAccessDenied) {
  const fs::path open = dir_ / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);
  const std::string target = (open / "r.txt").string();
  std::ofstream(target) << "kept ";
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto outcome = testing_support::RunAsOrdinaryUser([&] {
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int status = SpawnWithOutput({Data("p.txt"), Data("q.txt"), "sum", "save=" + target}, out,
                                       open / "err", true);
    ::close(out);
    return std::to_string(status) + " " + Slurp(open / "err");
  });
  if (!outcome) GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(*outcome, "1 polycalc-cli: " + target + ": File access denied.\n");
  EXPECT_EQ(Slurp(target), "kept ");
}

TEST_F(CliTest, NewUsageErrorsRunNothing) {
  const std::string saved = (dir_ / "r.txt").string();
  const std::vector<std::string> wrong[] = {
      {Data("p.txt"), Data("q.txt"), "save=" + saved},
      {Data("p.txt"), Data("q.txt"), "compare", "value=1", "var=t", "save=" + saved, "sum"},
      {Data("p.txt"), Data("q.txt"), "sum", "save="},
      {"-", "-", "sum"},
      {"--", "-", "-"},
      {"--version", "extra"},
      {"--version", Data("p.txt"), Data("q.txt")},
      {"--var", "t", "--version"},
  };
  for (const auto& args : wrong) {
    SCOPED_TRACE(args.back());
    const Result r = RunWithInput(args, Input::kFile, "1 1 ");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "") << "usage errors run nothing";
    EXPECT_EQ(r.err.rfind("polycalc-cli: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with(kTryHelp)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
  EXPECT_FALSE(fs::exists(saved));
}

TEST_F(CliTest, VersionAndHelpWithEveryStatus) {
  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "polycalc-cli " + std::string(rt::kVersion) + "\n");
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  "})
    EXPECT_NE(help.out.find(status), std::string::npos) << status;
  EXPECT_NE(help.out.find("save=FILE"), std::string::npos);
  EXPECT_NE(help.out.find("--version"), std::string::npos);
}

TEST_F(CliTest, SaveWritesRAndLoadingItGivesRBack) {
  const std::string saved = (dir_ / "r.txt").string();
  const std::string again = (dir_ / "again.txt").string();
  std::ofstream(saved) << "old content ";
  const Result r = Run({Data("p.txt"), Data("q.txt"), "square", "save=" + saved, "var=t", "diff",
                        "sum", "save=" + again});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(saved), "9 4 \n-30 3 \n67 2 \n-70 1 \n49 0 \n");
  EXPECT_EQ(Slurp(again), "1 3 \n3 2 \n-6 1 \n8 0 \n");
  // The saved R loaded as P is R itself.
  const Result back = Run({saved, Data("q.txt")});
  EXPECT_EQ(back.out, "P = 9*x^4-30*x^3+67*x^2-70*x+49\nQ = x^3-1*x+1\n");
  const std::vector<std::string> entries = {"again.txt", "r.txt", "stderr", "stdout"};
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, entries);
}

TEST_F(CliTest, AFailedSaveNamesTheFileKeepsTheOldOneAndStopsTheRest) {
  const std::string saved = (dir_ / "no such folder" / "r.txt").string();
  const Result r = Run({Data("p.txt"), Data("q.txt"), "derivative", "save=" + saved, "sum"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "P = 3*x^2-5*x+7\nQ = x^3-1*x+1\nПроизводная P'=R:\nR = 6*x-5\n");
  EXPECT_EQ(r.err, "polycalc-cli: " + saved + ": File not found.\n");
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(Run({Data("p.txt"), Data("q.txt"), "sum", "save=/dev/full"}).err,
              "polycalc-cli: /dev/full: Disk full.\n");
  }
}

// save= onto a FIFO, as in `polycalc-cli p q square save=f` with a `cat f` beside it: the save
// waits for the reader, whether it comes before or after the program reaches the save, and the
// reader gets R's text whole; the commands after it run.
TEST_F(CliTest, SaveOntoAFifoWaitsForItsReader) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing_support::FifoReader reader(fifo);
  const Result r = Run({Data("p.txt"), Data("q.txt"), "square", "save=" + fifo, "sum"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(reader.Bytes(), "9 4 \n-30 3 \n67 2 \n-70 1 \n49 0 \n");
  EXPECT_NE(r.out.find("Сумма P+Q=R\n"), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A reader that takes a few bytes of a long R and goes (`head -c 10 f`): the save fails with its
// message and status, as any failed save does, instead of the program ending on SIGPIPE.
TEST_F(CliTest, AFifoReaderThatLeavesFailsTheSave) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // R's text passes what a FIFO holds many times over, so the save is still writing when the
  // reader goes.
  std::mt19937 rng(17);
  std::string p;
  for (int k = 0; k < 20000; ++k)
    p += std::to_string(static_cast<std::int32_t>(rng())) + ' ' + std::to_string(k + 1) + " \n";
  const std::string pFile = (dir_ / "p.txt").string();
  std::ofstream(pFile) << p;
  std::string head;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char bytes[10];
    for (ssize_t got = 0; head.size() < sizeof bytes && got >= 0;) {
      got = ::read(fd, bytes, sizeof bytes - head.size());
      if (got <= 0) break;
      head.append(bytes, static_cast<std::size_t>(got));
    }
    ::close(fd);
  });
  const Result r = Run({pFile, Data("q.txt"), "derivative", "save=" + fifo, "sum"});
  reader.join();
  EXPECT_EQ(r.status, 1) << "a status of -1 is a death by signal";
  EXPECT_EQ(r.err, "polycalc-cli: " + fifo + ": Broken pipe.\n");
  EXPECT_EQ(r.out.find("Сумма"), std::string::npos);
  EXPECT_EQ(head.size(), 10u);
}

TEST_F(CliTest, StandardInputServesAsPOrQFromAPipeOrAFile) {
  for (const Input how : {Input::kPipe, Input::kFile}) {
    SCOPED_TRACE(how == Input::kPipe ? "pipe" : "file");
    const Result asP = RunWithInput({"-", Data("q.txt"), "sum"}, how, "3 2 \r\n-5 1 7 0 ");
    EXPECT_EQ(asP.status, 0) << asP.err;
    EXPECT_EQ(asP.out, "P = 3*x^2-5*x+7\nQ = x^3-1*x+1\nСумма P+Q=R\nR = x^3+3*x^2-6*x+8\n");
    const Result asQ = RunWithInput({"--", Data("p.txt"), "-", "compare"}, how, "3 2 -5 1 7 0 ");
    EXPECT_EQ(asQ.status, 0) << asQ.err;
    EXPECT_EQ(asQ.out, "P = 3*x^2-5*x+7\nQ = 3*x^2-5*x+7\nМногочлены P и Q равны\n");
    const Result empty = RunWithInput({Data("p.txt"), "-"}, how, "");
    EXPECT_EQ(empty.out, "P = 3*x^2-5*x+7\nQ = \n");
  }
}

// Standard input is the descriptor the caller hands over, read from where it stands to its end:
// a FIFO whose writer has already gone, a file the caller has read part of, a socket.
TEST_F(CliTest, StandardInputIsReadAsItStands) {
  const std::string expected = "P = 3*x^2-5*x+7\nQ = x^3-1*x+1\nСумма P+Q=R\nR = x^3+3*x^2-6*x+8\n";
  const std::string terms = "3 2 -5 1 7 0 ";
  const struct {
    const char* kind;
    std::function<int()> open;  // the descriptor to hand over, holding terms from where it stands
  } cases[] = {
      {"a FIFO whose writer has gone",
       [&] {
         const std::string fifo = (dir_ / "fifo").string();
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         const int reading = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         const int writing = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
         EXPECT_EQ(::write(writing, terms.data(), terms.size()),
                   static_cast<ssize_t>(terms.size()));
         ::close(writing);
         return reading;
       }},
      {"a file read in part",
       [&] {
         const std::string file = (dir_ / "two lines").string();
         std::ofstream(file, std::ios::binary) << "9 9 \n" << terms;
         const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
         char line[5];
         EXPECT_EQ(::read(fd, line, sizeof line), 5);
         return fd;
       }},
      {"a socket",
       [&] {
         int ends[2] = {-1, -1};
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
         EXPECT_EQ(::write(ends[1], terms.data(), terms.size()),
                   static_cast<ssize_t>(terms.size()));
         ::close(ends[1]);
         return ends[0];
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const int fd = c.open();
    ASSERT_GE(fd, 0);
    const Result result = RunWithDescriptor({"-", Data("q.txt"), "sum"}, fd);
    ::close(fd);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
  }
}

// Lines counted by line feeds from 1, carriage returns or not, on the first, a middle and the last
// line (with and without its line end), in a file and on standard input.
TEST_F(CliTest, ABadTokenIsNamedWithItsFileAndLine) {
  const struct {
    std::string text;
    int line;
  } cases[] = {
      {"abc 1 \r\n1 2 \r\n3 4 \r\n", 1},         {"1 2 \r\n3 4 \r\n5 abc \r\n6 7 \r\n", 3},
      {"1 2 \r\n\r\n3 4 \r\n5 6 abc 7 \r\n", 4}, {"1 2 \r\n3 4 \r\nabc 7 ", 3},
      {"1 2 \n3 4 \n5 6 \nabc 7 \n", 4},
  };
  const std::string file = (dir_ / "bad p.txt").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(file, std::ios::binary) << c.text;
    std::string tail = ":";
    tail += std::to_string(c.line);
    tail += ": 'abc' is not a valid integer value.\n";
    const Result named = Run({file, Data("q.txt"), "sum"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(named.err, "polycalc-cli: " + file + tail);
    const Result piped = RunWithInput({Data("p.txt"), "-", "sum"}, Input::kPipe, c.text);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "polycalc-cli: <stdin>" + tail);
  }
}

}  // namespace

namespace {

// A long bad token, in a file, through a pipe or as the point's text, is shown by its first
// rt::kShownChars characters and "…": the message does not grow with the input.
TEST_F(CliTest, ALongBadTokenIsShownByItsStart) {
  const std::string token = std::string(2, 'q') + std::string(100 << 20, 'z');
  const std::string shown = token.substr(0, rt::kShownChars) + "…";
  const std::string file = (dir_ / "long.txt").string();
  std::ofstream(file, std::ios::binary) << "1 2 \n3 " << token << " 4 ";
  const Result named = Run({file, Data("q.txt"), "sum"});
  EXPECT_EQ(named.status, 1);
  EXPECT_TRUE(named.err ==
              "polycalc-cli: " + file + ":2: '" + shown + "' is not a valid integer value.\n")
      << named.err.size() << " bytes on stderr, starting " << named.err.substr(0, 80);

  const std::string piped = "1 2 " + token.substr(0, 1 << 20) + " ";
  const Result fromPipe = RunWithInput({Data("p.txt"), "-", "sum"}, Input::kPipe, piped);
  EXPECT_EQ(fromPipe.status, 1);
  EXPECT_EQ(fromPipe.err,
            "polycalc-cli: <stdin>:1: '" + shown + "' is not a valid integer value.\n");

  const Result point = Run({Data("p.txt"), Data("q.txt"), "value=" + token.substr(0, 100000)});
  EXPECT_EQ(point.status, 1);
  EXPECT_EQ(point.err, "polycalc-cli: '" + shown + "' is not a valid integer value.\n");
}

}  // namespace

namespace {

// --p and --q stand for P_FILE and Q_FILE: a typed polynomial gives the lines and results its file
// would, with the letter of --var, and the files left stand for the polynomials not typed.
TEST_F(CliTest, TypedPolynomialsStandForTheirFiles) {
  const std::string fromFiles = Run({Data("p.txt"), Data("q.txt"), "sum", "compare"}).out;
  ASSERT_FALSE(fromFiles.empty());
  const std::vector<std::string> same[] = {
      {"--p", "3*x^2-5*x+7", Data("q.txt"), "sum", "compare"},
      {"--q", "Q = x^3-1*x+1", Data("p.txt"), "sum", "compare"},
      {"--p", "3x^2 - 5x + 7", "--q", "x^3 - x + 1", "sum", "compare"},
      {"--q", "x^3-1*x+1", "--p", "P = 3*x^2-5*x+7", "--", "sum", "compare"},
  };
  for (const auto& args : same) {
    SCOPED_TRACE(args[1]);
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, fromFiles);
  }
  const Result letter = Run({"--var", "т", "--p", "3т^2", "--q", "т^-1", "derivative"});
  EXPECT_EQ(letter.status, 0);
  EXPECT_EQ(letter.out, "P = 3*т^2\nQ = т^-1\nПроизводная P'=R:\nR = 6*т\n");
  const Result piped = RunWithInput({"--p", "x", "-", "sum"}, Input::kPipe, "1 1 ");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "P = x\nQ = x\nСумма P+Q=R\nR = 2*x\n");
}

// A typed mistake fails the load as a bad file does: nothing printed, the line and column named.
TEST_F(CliTest, ATypedMistakeIsNamedWithItsLineAndColumn) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--p", "3*x^2+", Data("q.txt"), "sum"},
       "polycalc-cli: Строка P, столбец 7: ожидается число или «x».\n"},
      {{"--var", "t", "--p", "3t", "--q", "3x", "sum"},
       "polycalc-cli: Строка Q, столбец 2: ожидается «*», «t», «+» или «-».\n"},
      {{"--q", "x^4294967296", Data("p.txt")},
       "polycalc-cli: Строка Q, столбец 3: число вне пределов от -2147483648 до 2147483647.\n"},
      {{"--p", "", Data("q.txt")}, "polycalc-cli: Строка P, столбец 1: ожидается число или «x».\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A file in a folder that makes no new files (/proc) is there: its failure is its own, never "not
// found", and it stays as it was.
TEST_F(CliTest, SavingIntoAFolderThatMakesNoFilesSaysWhatStoodInTheWay) {
  if (!fs::exists("/proc/version")) GTEST_SKIP() << "no /proc/version";
  const std::string before = Slurp("/proc/version");
  const Result r = Run({Data("p.txt"), Data("q.txt"), "square", "save=/proc/version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("polycalc-cli: /proc/version: ")) << r.err;
  EXPECT_EQ(r.err.find("File not found"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp("/proc/version"), before);
}

TEST_F(CliTest, TypedOptionsMisusedRunNothing) {
  const std::vector<std::string> wrong[] = {
      {"--p"},
      {"--p", "x"},
      {"--q", "x"},
      {"--p", "x", "--p", "y", Data("q.txt")},
      {"--p", "x", "--q", "y", Data("q.txt")},
      {"--random", (dir_ / "r.txt").string(), "--p", "x"},
      {Data("p.txt"), "--p", "x", Data("q.txt")},
  };
  for (const auto& args : wrong) {
    SCOPED_TRACE(args.back());
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // One line that names what was not understood, then where the help is.
    EXPECT_TRUE(r.err.starts_with("polycalc-cli: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nTry 'polycalc-cli --help' for more information.\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "r.txt"));
}

}  // namespace
