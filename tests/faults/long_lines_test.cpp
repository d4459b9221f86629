// Files no editor would make: a line of a million terms, a token of a million digits, a line of a
// million blanks or carriage returns, megabytes of zero bytes. Each reads by the usual rules, in
// time proportional to its size, and fails, where it fails, with the usual message.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "polyfile/reader.h"
#include "rt/errors.h"
#include "rt/int_text.h"
#include "support/file_testing.h"
#include "support/poly_testing.h"
#include "support/thread_testing.h"

namespace {

using testing_support::Describe;
using testing_support::TempDir;
using testing_support::Terms;

constexpr std::size_t kMillion = 1000000;

struct Read {
  Terms terms;
  std::string error;
};

Read ReadBytesAsFile(const std::string& bytes) {
  TempDir dir;
  poly::PolyGuard list;
  Read read;
  try {
    polyfile::ReadPoly(dir.Write("long.txt", bytes), list.Get());
  } catch (const rt::Error& e) {
    read.error = e.what();
  }
  read.terms = testing_support::TermsOf(list.Get());
  return read;
}

std::string NotInteger(const std::string& token) {
  return "'" + token + "' is not a valid integer value";
}

TEST(LongLines, AMillionTermsOnOneLineWithoutALineFeed) {
  Terms terms;
  std::string bytes;
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(kMillion); ++k) {
    terms.push_back({k % 2 == 0 ? k : -k, 1000000 - k});
    rt::AppendInt(bytes, terms.back().Coef);
    bytes += ' ';
    rt::AppendInt(bytes, terms.back().Exp);
    bytes += ' ';
  }
  // The last pair's exponent has no blank after it, so it is text after the last blank.
  bytes += "5 6";
  const Read read = ReadBytesAsFile(bytes);
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.terms, terms);
}

TEST(LongLines, TokensOfAMillionCharacters) {
  const std::string zeros(kMillion, '0');
  const std::string nines(kMillion, '9');
  const struct {
    const char* what;
    std::string bytes;
    Terms terms;
    std::string error;
  } cases[] = {
      {"leading zeros of a decimal", zeros + "7 " + zeros + " ", {{7, 0}}, ""},
      {"leading zeros of a hexadecimal", "$" + zeros + "FF -0x" + zeros + "1 ", {{255, -1}}, ""},
      // The message shows a long token's first characters only.
      {"a number far out of range",
       "1 2 " + nines + " 3 ",
       {{1, 2}},
       NotInteger(nines.substr(0, rt::kShownChars) + "…")},
      {"a word",
       "1 2 " + std::string(kMillion, 'z') + " 3 ",
       {{1, 2}},
       NotInteger(std::string(rt::kShownChars, 'z') + "…")},
      {"a token with no blank after it", "1 2 " + nines, {{1, 2}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = ReadBytesAsFile(c.bytes);
    EXPECT_EQ(read.terms, c.terms) << Describe(read.terms);
    EXPECT_TRUE(read.error == c.error) << "fails with a message of " << read.error.size()
                                       << " bytes starting " << read.error.substr(0, 40);
  }
}

TEST(LongLines, AMillionBlanksOrCarriageReturns) {
  const std::string blanks(kMillion, ' ');
  const std::string returns(kMillion, '\r');
  const struct {
    const char* what;
    std::string bytes;
    Terms terms;
    std::string error;
  } cases[] = {
      // The second blank in a row ends an empty token.
      {"after two terms", "1 2 3 4 " + blanks + "\n5 6 ", {{1, 2}, {3, 4}}, NotInteger("")},
      {"alone on a line", "1 2 \n" + blanks + "\n5 6 ", {{1, 2}}, NotInteger("")},
      {"a single blank then text",
       "1 2 \n " + std::string(kMillion, 'q'),
       {{1, 2}},
       NotInteger("")},
      // Carriage returns are no part of a line, however many: the pair is (1, 23).
      {"returns inside a token", "1 2" + returns + "3 4 \n5 6 ", {{1, 23}, {5, 6}}, ""},
      {"returns between lines",
       "1 2 " + returns + "\n" + returns + "5 6 " + returns,
       {{1, 2}, {5, 6}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = ReadBytesAsFile(c.bytes);
    EXPECT_EQ(read.terms, c.terms) << Describe(read.terms);
    EXPECT_EQ(read.error, c.error);
  }
}

TEST(LongLines, MegabytesOfZeroBytes) {
  const std::string zeros(kMillion, '\0');
  const struct {
    const char* what;
    std::string bytes;
    Terms terms;
    std::string error;
  } cases[] = {
      {"nothing but zero bytes", zeros + zeros, {}, ""},
      // A zero byte ends the text of its token: what stands before it is the number.
      {"after the digits of each token", "7" + zeros + " 8" + zeros + " ", {{7, 8}}, ""},
      {"before the digits", "1 2 " + zeros + "3 4 ", {{1, 2}}, NotInteger("")},
      {"on lines of their own", "1 2 \n" + zeros + "\n" + zeros + "\n5 6 ", {{1, 2}, {5, 6}}, ""},
      {"in a token that is no number", "1 2 ab" + zeros + "cd 3 ", {{1, 2}}, NotInteger("ab")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = ReadBytesAsFile(c.bytes);
    EXPECT_EQ(read.terms, c.terms) << Describe(read.terms);
    EXPECT_EQ(read.error, c.error);
  }
}

}  // namespace

namespace {

// Every byte pattern is read looking at each byte a bounded number of times, wherever the chunks
// end: the bytes the reading looked at, as it counts them, stay within a small multiple of the
// file's size, on one thread and on several. Runs of carriage returns across a chunk's end once
// cost a search of the rest of the chunk for each of them.
TEST(LongLines, EveryPatternIsLookedAtABoundedNumberOfTimes) {
  constexpr std::size_t kSize = std::size_t{1} << 20;
  const auto repeated = [](const std::string& unit) {
    std::string bytes;
    while (bytes.size() < kSize) bytes += unit;
    return bytes;
  };
  // Units in a seeded random order that make no bad token: zeros and carriage returns lead each
  // "1", and a Ctrl-Z stands only inside a line.
  const std::string mixed = [] {
    const std::uint32_t seed = 20261225;
    std::mt19937 rng(seed);
    const std::string units[] = {"1 ", "0", "\r", "\n", "1\x1Azz\n", "\r\r\r"};
    std::string bytes;
    while (bytes.size() < kSize) bytes += units[rng() % std::size(units)];
    return bytes;
  }();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"short lines", repeated("1 2 -3 4 \n")},
      {"carriage returns inside a token", "1 2" + std::string(kSize, '\r') + "3 4 "},
      {"carriage returns after a blank", "1 2 " + std::string(kSize, '\r') + "3 4 "},
      {"carriage returns between digits", "1 " + repeated("0\r") + "5 "},
      {"carriage return line ends", repeated("1 2 \r\n")},
      {"zero bytes", std::string(kSize, '\0')},
      {"zero bytes after a digit", "7" + std::string(kSize, '\0') + " 8 "},
      {"Ctrl-Z inside lines", repeated(std::string("1 2 \x1A") + "ab\n")},
      {"Ctrl-Z alone inside lines", repeated("x\x1A\n")},
      {"lone line feeds", std::string(kSize, '\n')},
      {"blanks", "1 2 " + std::string(kSize, ' ')},
      {"a word", "1 2 " + std::string(kSize, 'z') + " 3 4 "},
      {"a word never ended", "1 2 " + std::string(kSize, 'z')},
      {"leading zeros", "1 " + std::string(kSize, '0') + "7 "},
      {"hexadecimal leading zeros", "1 -$" + std::string(kSize, '0') + "1 "},
      {"digits", "1 2 " + std::string(kSize, '9') + " "},
      {"random bytes of every kind", mixed},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("pattern.txt", c.bytes);
    for (const std::size_t chunk : {std::size_t{1000}, std::size_t{4096}, std::size_t{1} << 20}) {
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message()
                     << c.what << ", chunks of " << chunk << ", " << threads << " threads");
        std::uint64_t scanned = 0;
        testing_support::WithThreads(threads, [&] {
          poly::PolyGuard list;
          try {
            polyfile::ReadPoly(path, list.Get(), nullptr,
                               {.chunkBytes = chunk, .scanned = &scanned});
          } catch (const rt::Error&) {
          }
        });
        EXPECT_LE(scanned, 6 * c.bytes.size());
      }
    }
  }
}

}  // namespace
