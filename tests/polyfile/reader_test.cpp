#include "polyfile/reader.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "polyfile/random_writer.h"
#include "rt/errors.h"
#include "rt/int_text.h"
#include "support/file_testing.h"
#include "support/poly_testing.h"
#include "support/progress_testing.h"
#include "support/reference_reader.h"
#include "support/thread_testing.h"

namespace {

using testing_support::Describe;
using testing_support::ReadResult;
using testing_support::TempDir;
using testing_support::Terms;
using testing_support::TermsOf;

// Reads path into a fresh list; the message of a failure, if any, goes to result.error, and the
// line of a bad token to result.line.
ReadResult ReadFile(const std::string& path, const polyfile::ReadSettings& settings = {}) {
  poly::PolyGuard list;
  ReadResult result;
  try {
    polyfile::ReadPoly(path, list.Get(), nullptr, settings);
  } catch (const polyfile::TokenError& e) {
    result.error = e.what();
    result.line = e.line();
  } catch (const rt::Error& e) {
    result.error = e.what();
  }
  result.terms = TermsOf(list.Get());
  return result;
}

std::string Printable(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) {
      text += static_cast<char>(c);
    } else {
      text += "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
    }
  }
  return text;
}

std::string NotInteger(const std::string& token) {
  return "'" + token + "' is not a valid integer value";
}

struct ReadCase {
  std::string bytes;
  Terms terms;
  std::string error;
};

const std::string kCtrlZ = "\x1A";

TEST(ReadPoly, FollowsTheByteRulesOfTheFormat) {
  const ReadCase cases[] = {
      // pairing and blanks
      {"3 2 -5 1 7 0 ", {{3, 2}, {-5, 1}, {7, 0}}, ""},
      {"3 2 -5 1 7 0", {{3, 2}, {-5, 1}}, ""},
      {"3 2 -5 ", {{3, 2}}, ""},
      {"3 2 \n-5 1 7 0 ", {{3, 2}, {-5, 1}, {7, 0}}, ""},
      {"1 2\n3 4 ", {{3, 4}}, ""},
      {"1 2 3 \n4 5 ", {{1, 2}, {4, 5}}, ""},
      {"1 2 3 4 5 6 abc", {{1, 2}, {3, 4}, {5, 6}}, ""},
      {"12", {}, ""},
      {"1 2 \n\n\n3 4 \n", {{1, 2}, {3, 4}}, ""},
      {"", {}, ""},
      {"\n\n", {}, ""},
      {"0 0 0 -7 ", {{0, 0}, {0, -7}}, ""},
      // the integer conversion on every token
      {"$A 1 ", {{10, 1}}, ""},
      {"+4 0 ", {{4, 0}}, ""},
      {"-0 +0 ", {{0, 0}}, ""},
      {"2147483647 -2147483648 ", {{INT_MAX, INT_MIN}}, ""},
      {"$FFFFFFFF 0x10 -$1 X7fffffff ", {{-1, 16}, {-1, INT_MAX}}, ""},
      {"00000000000012 0000000003 ", {{12, 3}}, ""},
      {std::string("1\0x 2 ", 6), {{1, 2}}, ""},
      {"1  2 ", {}, NotInteger("")},
      {" 1 2 ", {}, NotInteger("")},
      {"1 2 3 x ", {{1, 2}}, NotInteger("x")},
      {"1 2 3 4 5 ", {{1, 2}, {3, 4}}, ""},
      {"1 2 3 4 5 z ", {{1, 2}, {3, 4}}, NotInteger("z")},
      {"1 2 bad 4 ", {{1, 2}}, NotInteger("bad")},
      {"1\t2 3 ", {}, NotInteger("1\t2")},
      {"2147483648 0 ", {}, NotInteger("2147483648")},
      {"1 -2147483649 ", {}, NotInteger("-2147483649")},
      {"1 99999999999 ", {}, NotInteger("99999999999")},
      {"$100000000 0 ", {}, NotInteger("$100000000")},
      {"- 1 ", {}, NotInteger("-")},
      {"0x 1 ", {}, NotInteger("0x")},
      {"1.5 0 ", {}, NotInteger("1.5")},
      {std::string("a\0b 2 ", 6), {}, NotInteger("a")},
      {"\xEF\xBB\xBF"
       "1 2 ",
       {},
       NotInteger("\xEF\xBB\xBF"
                  "1")},
      // carriage returns
      {"5 2 \r\n", {{5, 2}}, ""},
      {"5 2 \r\n6 3 \r\n", {{5, 2}, {6, 3}}, ""},
      {"1 2\r3 4 \n", {{1, 23}}, ""},
      {"1 \r2 ", {{1, 2}}, ""},
      {"\r\r1 2 \r", {{1, 2}}, ""},
      {"1 2\r\n3 4 ", {{3, 4}}, ""},
      {"1 a\rb ", {}, NotInteger("ab")},
      {"1\r \r2 ", {{1, 2}}, ""},
      // Ctrl-Z
      {"1 2 " + kCtrlZ + "3 4 \n5 6 \n", {{1, 2}, {5, 6}}, ""},
      {"1 2 \n" + kCtrlZ + "5 6 \n", {{1, 2}}, ""},
      {kCtrlZ + "1 2 ", {}, ""},
      {kCtrlZ + "1 2 \n3 4 ", {}, ""},
      {"1 2 " + kCtrlZ, {{1, 2}}, ""},
      {"1 2 " + kCtrlZ + "3 4 " + kCtrlZ + "\n5 6 \n", {{1, 2}}, ""},
      {"1 2 " + kCtrlZ + "x y \n5 6 \n", {{1, 2}, {5, 6}}, ""},
      {"12" + kCtrlZ + " 34 \n5 6 ", {{5, 6}}, ""},
      {"1 2" + kCtrlZ + " 3 4 \n5 6 ", {{5, 6}}, ""},
      {"1 2 \r\n" + kCtrlZ + "3 4 ", {{1, 2}}, ""},
      // A carriage return stands between the line feed and the Ctrl-Z, so the Ctrl-Z is inside
      // its line and ends only that line.
      {"1 2 \n\r" + kCtrlZ + "5 6 \n7 8 ", {{1, 2}, {7, 8}}, ""},
      {"1 2 " + kCtrlZ + "\r\r\n" + kCtrlZ + "5 6 ", {{1, 2}}, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE("file bytes: \"" + Printable(c.bytes) + "\"");
    const ReadResult got = ReadFile(dir.Write("case.txt", c.bytes));
    EXPECT_EQ(got.terms, c.terms) << Describe(got.terms);
    EXPECT_EQ(got.error, c.error);
    // The model agrees on every case, so the random comparison below starts from common ground.
    const ReadResult model = testing_support::ReferenceRead(c.bytes);
    EXPECT_EQ(model.terms, c.terms) << "model: " << Describe(model.terms);
    EXPECT_EQ(model.error, c.error) << "model";
  }
}

TEST(ReadPoly, ReadsTheFixtureFiles) {
  const struct {
    const char* name;
    Terms terms;
  } fixtures[] = {
      {"windows_lines.txt", {{3, 2}, {-5, 1}, {7, 0}}},
      {"ctrl_z_in_line.txt", {{1, 2}, {5, 6}}},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    const ReadResult got = ReadFile(std::string(POLYCALC_TEST_DATA) + "/" + f.name);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.terms, f.terms) << Describe(got.terms);
  }
  const ReadResult bom = ReadFile(std::string(POLYCALC_TEST_DATA) + "/byte_order_mark.txt");
  EXPECT_EQ(bom.error, NotInteger("\xEF\xBB\xBF"
                                  "3"));
  EXPECT_EQ(bom.terms, Terms{});
}

// The list may reach MaxTerms but not pass it, counting the terms it held before. Starting one
// short of the limit keeps the test to one list of MaxTerms nodes instead of a 64 MB file.
TEST(ReadPoly, StopsAtTheTermLimit) {
  TempDir dir;
  // On one line, the terms pair across the chunk's start; on lines of their own, after its first
  // line feed, they go into the chunk's own run of nodes.
  const std::string paths[] = {dir.Write("over.txt", "1 1 2 2 3 3 "),
                               dir.Write("lines.txt", "\n1 1 \n2 2 \n3 3 \n")};
  // One thread appends term by term, more append a chunk's terms at once: both stop there.
  for (const int threads : {1, 3})
    for (const std::string& path : paths) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << path);
      poly::PolyGuard list;
      {
        poly::TermAppender tail(list.Get());
        for (std::int32_t k = 1; k < poly::MaxTerms; ++k) tail.Append(0, 0);
      }
      testing_support::WithThreads(threads, [&] {
        try {
          polyfile::ReadPoly(path, list.Get());
          ADD_FAILURE() << "no failure";
        } catch (const poly::TooManyTermsError& e) {
          EXPECT_STREQ(e.what(), "Слишком много членов (больше 16777216)");
        }
      });
      const poly::TTermNode* last = list.Get();
      std::int32_t count = 0;
      for (; last->Next != nullptr; last = last->Next) ++count;
      EXPECT_EQ(count, poly::MaxTerms);
      EXPECT_EQ((poly::TTerm{last->Coef, last->Exp}), (poly::TTerm{1, 1}));
    }
}

TEST(ReadPoly, AppendsToWhatTheListHolds) {
  TempDir dir;
  auto list = testing_support::MakePoly({{9, 9}});
  polyfile::ReadPoly(dir.Write("p.txt", "1 2 3 4 "), list.Get());
  EXPECT_EQ(TermsOf(list.Get()), (Terms{{9, 9}, {1, 2}, {3, 4}}));
}

// Random bytes from the alphabet the rules care about, compared with the literal model: terms and
// the exact failure text.
TEST(ReadPoly, AgreesWithTheLiteralModelOnRandomBytes) {
  const std::string alphabet[] = {"0",
                                  "1",
                                  "7",
                                  "9",
                                  "-",
                                  "+",
                                  " ",
                                  " ",
                                  " ",
                                  "\n",
                                  "\r",
                                  "\x1A",
                                  "$",
                                  "x",
                                  "A",
                                  "f",
                                  std::string(1, '\0'),
                                  "\t",
                                  "12 ",
                                  "-3 ",
                                  "2147483648",
                                  "\r\n",
                                  "0x1 "};
  TempDir dir;
  const std::string path = dir.File("random.txt");
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    std::mt19937_64 rng(seed);
    std::string bytes;
    const int pieces = static_cast<int>(rng() % 60);
    for (int k = 0; k < pieces; ++k) bytes += alphabet[rng() % std::size(alphabet)];
    dir.Write("random.txt", bytes);
    const ReadResult got = ReadFile(path);
    const ReadResult model = testing_support::ReferenceRead(bytes);
    if (got.terms != model.terms || got.error != model.error) {
      ADD_FAILURE() << "seed " << seed << ", bytes \"" << Printable(bytes)
                    << "\"\n  read:  " << Describe(got.terms) << " / " << got.error
                    << "\n  model: " << Describe(model.terms) << " / " << model.error;
      break;
    }
  }
}

// A list written in the file format reads back as the same list, whatever the values and
// however the pairs are spread over lines and line ends.
TEST(ReadPoly, ReadsBackWhatWasWritten) {
  TempDir dir;
  const std::string path = dir.File("back.txt");
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::int32_t> full(INT_MIN, INT_MAX);
    std::uniform_int_distribution<std::int32_t> small(-30, 30);
    const int n = static_cast<int>(rng() % 300);
    Terms terms;
    std::string text;
    for (int k = 0; k < n; ++k) {
      const bool wide = rng() % 2 == 0;
      const poly::TTerm t{wide ? full(rng) : small(rng), wide ? full(rng) : small(rng)};
      terms.push_back(t);
      rt::AppendInt(text, t.Coef);
      text += ' ';
      rt::AppendInt(text, t.Exp);
      text += ' ';
      switch (rng() % 8) {
        case 0:
          text += '\n';
          break;
        case 1:
          text += "\r\n";
          break;
        default:
          break;
      }
    }
    dir.Write("back.txt", text);
    const ReadResult got = ReadFile(path);
    ASSERT_EQ(got.error, "") << "seed " << seed;
    ASSERT_EQ(got.terms, terms) << "seed " << seed << "\n  wrote: " << Describe(terms)
                                << "\n  read:  " << Describe(got.terms);
  }
}

TEST(ReadPoly, ReadsLongLinesAndLargeFiles) {
  // Longer than any fixed-size read, with tokens crossing every power-of-two boundary.
  Terms terms;
  std::string text;
  for (std::int32_t k = 0; k < 200000; ++k) {
    terms.push_back({k * 7919 - 1000000, -k});
    rt::AppendInt(text, terms.back().Coef);
    text += ' ';
    rt::AppendInt(text, terms.back().Exp);
    text += k % 1000 == 999 ? " \r\n" : " ";
  }
  TempDir dir;
  const ReadResult got = ReadFile(dir.Write("long.txt", text));
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.terms, terms);
}

TEST(ReadPoly, ReadsFromAPipe) {
  TempDir dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string text;
  Terms terms;
  for (int k = 0; k < 50000; ++k) {
    terms.push_back({k, k % 13});
    text += std::to_string(k) + ' ' + std::to_string(k % 13) + ' ';
  }
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::close(fd);
  });
  const ReadResult got = ReadFile(fifo);
  writer.join();
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.terms, terms);
}

TEST(ReadPoly, PathsWithoutAFileAreNotFoundAndFoldersRefused) {
  TempDir dir;
  dir.Write("plain.txt", "1 2 ");
  ::mkdir(dir.File("folder").c_str(), 0755);
  struct PathCase {
    std::string path;
    const char* message;
    int code;
  };
  const PathCase cases[] = {
      {dir.File("missing.txt"), "File not found", ENOENT},
      {dir.File("no/such/folder/p.txt"), "File not found", ENOENT},
      {dir.File("plain.txt/inner"), "File not found", ENOTDIR},
      {"", "File not found", ENOENT},
      {dir.File("folder"), "File access denied", EISDIR},
      {dir.path(), "File access denied", EISDIR},
      {dir.File("folder") + "/", "File access denied", EISDIR},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    auto list = testing_support::MakePoly({{5, 5}});
    try {
      polyfile::ReadPoly(c.path, list.Get());
      ADD_FAILURE() << "no failure";
    } catch (const rt::InOutError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_EQ(TermsOf(list.Get()), (Terms{{5, 5}}));
  }
}

// Permissions bind only ordinary users, so the reads run as one.
TEST(ReadPoly, AnUnreadableFileIsAccessDenied) {
  TempDir dir;
  const std::string path = dir.Write("secret.txt", "1 2 ");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const std::string closed = dir.File("closed");
  ASSERT_EQ(::mkdir(closed.c_str(), 0), 0);
  const auto outcome = testing_support::RunAsOrdinaryUser([&] {
    const ReadResult secret = ReadFile(path);
    const ReadResult folder = ReadFile(closed);
    return secret.error + " " + Describe(secret.terms) + " / " + folder.error;
  });
  if (!outcome) GTEST_SKIP() << "cannot give up root here";
  // A folder is refused alike, whether or not it may be opened.
  EXPECT_EQ(*outcome, "File access denied (none) / File access denied");
}

TEST(ReadPoly, LeavesTheFileFreeAfterAFailure) {
  TempDir dir;
  const std::string path = dir.Write("bad.txt", "1 2 oops ");
  EXPECT_EQ(ReadFile(path).error, NotInteger("oops"));
  // The failure closed the file: none of this process's descriptors points at it.
  std::error_code ignored;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    EXPECT_NE(std::filesystem::read_symlink(fd.path(), ignored).string(), path);
  }
  std::mt19937_64 rng(5);
  polyfile::WriteRandomPoly(path, rng);
  std::mt19937_64 same(5);
  EXPECT_EQ(testing_support::ReadBytes(path), polyfile::RandomPolyText(same));
}

TEST(ReadPoly, TellsItsProgressAndStopsWhenAskedWithTheFileClosed) {
  std::string text;
  for (std::int32_t k = 0; k < 50000; ++k) {
    rt::AppendInt(text, k * 7919 - 1000000);
    text += ' ';
    rt::AppendInt(text, k % 977);
    text += k % 100 == 99 ? " \r\n" : " ";
  }
  TempDir dir;
  const std::string path = dir.Write("long.txt", text);
  const Terms plain = ReadFile(path).terms;

  testing_support::RecordingProgress going_on;
  {
    poly::PolyGuard list;
    polyfile::ReadPoly(path, list.Get(), &going_on);
    EXPECT_EQ(TermsOf(list.Get()), plain);
  }
  ASSERT_GE(going_on.told.size(), 3u);
  EXPECT_TRUE(testing_support::RiseWithinZeroToOne(going_on.told));
  EXPECT_EQ(going_on.told.back(), 1.0);

  const std::size_t calls = going_on.told.size();
  for (const std::size_t stop_at : {std::size_t{0}, std::size_t{1}, calls / 2, calls - 1}) {
    SCOPED_TRACE(stop_at);
    testing_support::RecordingProgress stopping(stop_at);
    poly::PolyGuard list;
    EXPECT_THROW(polyfile::ReadPoly(path, list.Get(), &stopping), poly::Cancelled);
    EXPECT_EQ(stopping.told.size(), stop_at + 1);
    std::error_code ignored;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
      EXPECT_NE(std::filesystem::read_symlink(fd.path(), ignored).string(), path);
    }
  }
}

}  // namespace

namespace {

// Every way of cutting bytes into chunks reads as the literal model reads the whole: each chunk
// size from one byte up to past the end puts a boundary at every offset of every token, carriage
// return, Ctrl-Z and line feed.
// One thread parses each chunk straight into the list, more join parsed chunks in order: both
// ways are checked.
void ExpectEveryChunkingAgrees(TempDir& dir, const std::string& bytes) {
  const std::string path = dir.Write("chunks.txt", bytes);
  const ReadResult model = testing_support::ReferenceRead(bytes);
  for (std::size_t chunk = 1; chunk <= 2 * bytes.size() + 2; ++chunk) {
    ReadResult got;
    testing_support::WithThreads(chunk % 2 == 0 ? 1 : 3,
                                 [&] { got = ReadFile(path, {.chunkBytes = chunk / 2 + 1}); });
    if (got.terms != model.terms || got.error != model.error || got.line != model.line) {
      ADD_FAILURE() << "chunks of " << chunk / 2 + 1 << " on " << (chunk % 2 == 0 ? 1 : 3)
                    << " threads, bytes \"" << Printable(bytes)
                    << "\"\n  read:  " << Describe(got.terms) << " / " << got.error << " line "
                    << got.line << "\n  model: " << Describe(model.terms) << " / " << model.error
                    << " line " << model.line;
      return;
    }
  }
}

TEST(ReadPolyInChunks, AgreesWithTheModelWhereverAChunkEnds) {
  const std::string samples[] = {
      "3 2 -5 1 7 0 ",
      "3 2 \n-5 1 7 0 \n\n12 34",
      "1 2\r3 4 \n5 \r\r6 \r\n-2147483648 2147483647 \r\n",
      "1 2 " + kCtrlZ + "3 4 \n5 6 \n7 8 " + kCtrlZ + "\r9 " + kCtrlZ + "\n10 11 ",
      "1 2 \n" + kCtrlZ + "5 6 \n",
      "1 2 \r\n\r" + kCtrlZ + "5 6 \n7 8 \n",
      "$FFFFFFFF 0x10 -$1 X7fffffff 00000000000012 0000000003 ",
      std::string("1\0x 2 3\0\r\0 4 \0", 14),
      "1 2 3 4 5 6 \n7 8 9 bad 10 ",
      "1 2 \n3 4 \n5 \n\n6  7 ",
      "12345678901 1 ",
      "1 2 3 \n4 5 6 \n7 8 9 \n",
  };
  TempDir dir;
  for (const std::string& bytes : samples) ExpectEveryChunkingAgrees(dir, bytes);
}

// Tokens of every count of digits, with and without a sign, up to the limits of the range and
// past them, and digits run into other bytes: the common tokens' quick conversion and the full
// one give what the model gives, wherever the chunks end.
TEST(ReadPolyInChunks, TokensOfEveryLengthAgreeWithTheModel) {
  const std::string digits = "9876543210987";
  std::string valid;
  for (std::size_t count = 1; count <= 10; ++count) {
    for (const char* sign : {"", "-", "+"})
      valid += sign + digits.substr(digits.size() - count) + ' ';
    valid += digits.substr(0, count) + (count % 3 == 0 ? " \n" : " ");
  }
  valid += "2147483647 -2147483648 +2147483647 0000000000 0000000007 -0000000001 ";
  valid += "\n1 99999999 \n12345678 1 \n";
  // Every digit in every place of eight and of nine, as bytes are taken eight at a time.
  const std::string cycle = "01234567890123456789";
  for (std::size_t r = 0; r < 10; ++r) valid += cycle.substr(r, 8) + ' ' + cycle.substr(r, 9) + ' ';
  std::vector<std::string> samples{valid};
  for (const char* bad : {"98765432109", "2147483648",  "-2147483649", "4294967296",
                          "00000000001", "12345678x",   "123456789x",  "1234567x8",
                          "12345678\r",  "99999999999", "-",           "+",
                          "--1",         "1-",          "123456789-",  "12345678901234567890",
                          "1234567:",    "12/",         "1234567\xFA", "123\xFF",
                          "\xFA\x31",    "12345678\xFF"})
    samples.push_back("1 2 \n3 " + std::string(bad) + " 5 6 ");
  samples.push_back(std::string("1 12345678\0 3 4 ", 16));
  samples.push_back(std::string("1 123456789\0 3 4 ", 17));
  TempDir dir;
  for (const std::string& bytes : samples) {
    SCOPED_TRACE(Printable(bytes));
    ExpectEveryChunkingAgrees(dir, bytes);
  }
}

TEST(ReadPolyInChunks, AgreesWithTheModelOnRandomBytesInRandomChunks) {
  const std::string alphabet[] = {
      "0",   "1",   "7",    "-",    "+",   " ",          " ",     " ",
      " ",   "\n",  "\r",   "\x1A", "$",   "x",          "A",     std::string(1, '\0'),
      "12 ", "-3 ", "\r\n", "0x1 ", "000", "2147483648", "5 6 \n"};
  TempDir dir;
  const std::string path = dir.File("random.txt");
  for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
    std::mt19937_64 rng(seed);
    std::string bytes;
    const int pieces = static_cast<int>(rng() % 120);
    for (int k = 0; k < pieces; ++k) bytes += alphabet[rng() % std::size(alphabet)];
    dir.Write("random.txt", bytes);
    const std::size_t chunk = 1 + rng() % 24;
    ReadResult got;
    testing_support::WithThreads(seed % 2 == 0 ? 1 : 3,
                                 [&] { got = ReadFile(path, {.chunkBytes = chunk}); });
    const ReadResult model = testing_support::ReferenceRead(bytes);
    if (got.terms != model.terms || got.error != model.error || got.line != model.line) {
      ADD_FAILURE() << "seed " << seed << ", chunks of " << chunk << ", bytes \""
                    << Printable(bytes) << "\"\n  read:  " << Describe(got.terms) << " / "
                    << got.error << " line " << got.line << "\n  model: " << Describe(model.terms)
                    << " / " << model.error << " line " << model.line;
      break;
    }
  }
}

// A file of many lines and many chunks, read by every thread count: the same terms in the same
// order, and the same failure on the same line.
TEST(ReadPolyInChunks, EveryThreadCountReadsTheSame) {
  // Full-range terms, and terms of a digit or two, more of them to a chunk than its first run of
  // nodes is made for.
  for (const bool shortTerms : {false, true}) {
    SCOPED_TRACE(shortTerms ? "short terms" : "full-range terms");
    std::mt19937_64 rng(77);
    std::uniform_int_distribution<std::int32_t> full(INT_MIN, INT_MAX);
    std::uniform_int_distribution<std::int32_t> small(-9, 99);
    std::string text;
    Terms terms;
    for (int k = 0; k < (shortTerms ? 300000 : 60000); ++k) {
      terms.push_back(shortTerms ? poly::TTerm{small(rng), small(rng)}
                                 : poly::TTerm{full(rng), full(rng)});
      rt::AppendInt(text, terms.back().Coef);
      text += ' ';
      rt::AppendInt(text, terms.back().Exp);
      text += rng() % 7 == 0 ? " \r\n" : " ";
    }
    TempDir dir;
    const std::string good = dir.Write("good.txt", text);
    const std::string bad = dir.Write("bad.txt", text + "\n1 2 3 oops 5 6 ");
    const ReadResult badModel = testing_support::ReferenceRead(text + "\n1 2 3 oops 5 6 ");
    ASSERT_EQ(badModel.error, NotInteger("oops"));
    testing_support::ForEachThreadCount([&](int) {
      for (const std::size_t chunk : {std::size_t{777}, std::size_t{65536}, std::size_t{2} << 20}) {
        SCOPED_TRACE(chunk);
        const ReadResult read = ReadFile(good, {.chunkBytes = chunk});
        EXPECT_EQ(read.error, "");
        EXPECT_TRUE(read.terms == terms) << "the terms differ";
        const ReadResult failed = ReadFile(bad, {.chunkBytes = chunk});
        EXPECT_EQ(failed.error, badModel.error);
        EXPECT_EQ(failed.line, badModel.line);
        EXPECT_TRUE(failed.terms == badModel.terms) << "the terms before the failure differ";
      }
    });
  }
}

// Standard input and pipes come through a descriptor, blocking or not; the reading leaves it
// open, with the flags it had.
TEST(ReadPolyInChunks, ReadsFromADescriptorAndLeavesItOpen) {
  std::string text;
  Terms terms;
  for (int k = 0; k < 30000; ++k) {
    terms.push_back({k, -k});
    text += std::to_string(k) + ' ' + std::to_string(-k) + (k % 9 == 8 ? " \n" : " ");
  }
  for (const bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "not blocking");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    if (!blocking) {
      ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    }
    const int flags = ::fcntl(ends[0], F_GETFL);
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < text.size()) {
        const ssize_t put = ::write(ends[1], text.data() + done, text.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      ::close(ends[1]);
    });
    poly::PolyGuard list;
    polyfile::ReadPolyFrom(ends[0], list.Get(), nullptr, {.chunkBytes = 1000});
    writer.join();
    EXPECT_TRUE(TermsOf(list.Get()) == terms);
    EXPECT_EQ(::fcntl(ends[0], F_GETFL), flags) << "the descriptor is open, its flags kept";
    ::close(ends[0]);
  }
}

// A FIFO nobody writes to: the reading waits, asking its progress meanwhile, and stops when the
// progress says so, with the FIFO closed again.
TEST(ReadPolyInChunks, AFifoWithoutAWriterWaitsUntilCancelled) {
  TempDir dir;
  const std::string fifo = dir.File("silent");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing_support::RecordingProgress stopping(3);
  poly::PolyGuard list;
  EXPECT_THROW(polyfile::ReadPoly(fifo, list.Get(), &stopping), poly::Cancelled);
  EXPECT_EQ(stopping.told.size(), 4u);
  EXPECT_EQ(TermsOf(list.Get()), Terms{});
  std::error_code ignored;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    EXPECT_NE(std::filesystem::read_symlink(fd.path(), ignored).string(), fifo);
  }
}

// A FIFO whose writer comes only after the reading began, writes and goes.
TEST(ReadPolyInChunks, AFifoIsReadOnceItsWriterComes) {
  TempDir dir;
  const std::string fifo = dir.File("late");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer opens only once the reader has asked its progress at least once while waiting.
  struct Gate : poly::Progress {
    std::atomic<int> calls{0};
    bool Continue(double) override {
      ++calls;
      return true;
    }
  } gate;
  std::thread writer([&] {
    while (gate.calls.load() < 2) std::this_thread::yield();
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string text = "1 2 \n3 4 ";
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  });
  poly::PolyGuard list;
  polyfile::ReadPoly(fifo, list.Get(), &gate);
  writer.join();
  EXPECT_EQ(TermsOf(list.Get()), (Terms{{1, 2}, {3, 4}}));
}

// Endless input: /dev/zero is one endless token-less line, read in bounded memory until the
// progress stops it.
TEST(ReadPolyInChunks, EndlessZerosStopWhenCancelled) {
  testing_support::RecordingProgress stopping(200);
  poly::PolyGuard list;
  EXPECT_THROW(polyfile::ReadPoly("/dev/zero", list.Get(), &stopping), poly::Cancelled);
  EXPECT_TRUE(testing_support::RiseWithinZeroToOne(stopping.told));
  EXPECT_LT(stopping.told.back(), 1.0);
}

}  // namespace

namespace {

// Tokens longer than any message shows, in chunks small enough that their boundaries fall
// inside them: leading zeros still read as the number they lead, and any other long token fails
// with its first rt::kShownChars characters and "…", wherever the chunks end.
TEST(ReadPolyInChunks, TokensLongerThanTheMessageShows) {
  const std::size_t shown = rt::kShownChars;
  const std::string zeros(2 * shown, '0');
  const std::string word(2 * shown, 'z');
  const std::string cyrillic = [&] {
    std::string letters;
    for (std::size_t k = 0; k < shown + 1; ++k) letters += "я";
    return letters;
  }();
  const struct {
    std::string bytes;
    Terms terms;
    std::string error;
  } cases[] = {
      {zeros + "7 -" + zeros + "12 ", {{7, -12}}, ""},
      {"$" + zeros + "FF -0x" + zeros + "1 +" + zeros + " 0X" + zeros + "7fffffff ",
       {{255, -1}, {0, INT_MAX}},
       ""},
      {"1 " + zeros + "2147483648 ", {}, NotInteger(std::string(shown, '0') + "…")},
      {"1 2 " + word + " 3 ", {{1, 2}}, NotInteger(std::string(shown, 'z') + "…")},
      {"1 2 " + zeros + "x1 ", {{1, 2}}, NotInteger(std::string(shown, '0') + "…")},
      {"1 2 " + word + "\n3 4 ", {{1, 2}, {3, 4}}, ""},
      {"1 2 " + std::string(10, 'z') + std::string("\0", 1) + word + " 3 ",
       {{1, 2}},
       NotInteger(std::string(10, 'z'))},
      // Exactly as many characters as are shown: the whole token, with no mark.
      {"1 2 " + word.substr(0, shown) + " ", {{1, 2}}, NotInteger(word.substr(0, shown))},
      {"1 2 " + word.substr(0, shown + 1) + " ", {{1, 2}}, NotInteger(word.substr(0, shown) + "…")},
      // Carriage returns are no part of the token, nor of what its message shows.
      {"1 2 " + std::string(shown - 1, 'z') + "\r\r\ry\r\rz\r ",
       {{1, 2}},
       NotInteger(std::string(shown - 1, 'z') + "y…")},
      // Letters of two bytes are shown whole, counted as characters.
      {"1 2 " + cyrillic + " ",
       {{1, 2}},
       NotInteger(cyrillic.substr(0, cyrillic.size() - 2) + "…")},
      {"1 2 z" + cyrillic + " ",
       {{1, 2}},
       NotInteger("z" + cyrillic.substr(0, cyrillic.size() - 4) + "…")},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("long.txt", c.bytes);
    for (const std::size_t chunk : {1, 2, 3, 5, 7, 16, 255, 256, 257, 1000}) {
      SCOPED_TRACE(testing::Message()
                   << "chunks of " << chunk << ", bytes \"" << Printable(c.bytes) << "\"");
      const ReadResult got = ReadFile(path, {.chunkBytes = chunk});
      EXPECT_EQ(got.terms, c.terms) << Describe(got.terms);
      EXPECT_EQ(got.error, c.error);
    }
  }
}

}  // namespace

namespace {

// Standard input by its path: a pipe behind descriptor 0 reads as any FIFO does.
TEST(ReadPolyInChunks, ReadsStandardInputByItsPath) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string text = "1 2 \r\n3 4 5 ";
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(ends[1]);
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(ends[0], 0), 0);
  ::close(ends[0]);
  const ReadResult got = ReadFile("/dev/stdin");
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.terms, (Terms{{1, 2}, {3, 4}}));
}

}  // namespace
