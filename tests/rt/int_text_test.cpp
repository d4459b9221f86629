/*
 * Pins the conversion between text and 32-bit integers: which forms are accepted, what the error
 * message quotes, and how an integer is written back. StrToInt is checked against tables, and
 * IntScanner, which takes the text in pieces, is checked against TryStrToInt on random texts and
 * then on texts too long to want whole. A scanner is fed from the front and asked for its value
 * last.
 */
#include "rt/int_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "rt/errors.h"

namespace {

// The text is a std::string because some cases hold a zero byte, which needs an explicit length to
// get past the literal's constructor.
struct Accepted {
  std::string text;
  std::int32_t value;
};

// Hexadecimal digits fill the 32 bits as they are, so $FFFFFFFF is -1, while decimal ones must fit
// the signed range. Leading zeros do not count towards the width: $000000001 has nine digits and
// is 1, but $100000000 needs 33 bits and is rejected below.
TEST(StrToInt, AcceptsTheDocumentedForms) {
  const Accepted cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+4", 4},
      {"  7", 7},
      {"007", 7},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"$A", 10},
      {"xff", 255},
      {"Xff", 255},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-$1", -1},
      {"$FFFFFFFF", -1},
      {"$80000000", INT_MIN},
      {"-$80000000", INT_MIN},
      {"$000000001", 1},
      {"+0x7FFFFFFF", INT_MAX},
      {std::string("12\0abc", 6), 12},
      {std::string(" -5\0", 4), -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rt::StrToInt(c.text), c.value);
  }
}

TEST(StrToInt, RejectsEverythingElseWithTheTextInTheMessage) {
  const std::string rejected[] = {"",           " ",          "-",
                                  "+",          "$",          "0x",
                                  "x",          "--1",        "+-1",
                                  "1 ",         " - 1",       "\t1",
                                  "1a",         "2147483648", "-2147483649",
                                  "$100000000", "0x",         "1.5",
                                  "1e3",        "$G",         "99999999999999999999",
                                  "0x-1",       "٣"};
  for (const auto& text : rejected) {
    SCOPED_TRACE(text);
    try {
      rt::StrToInt(text);
      ADD_FAILURE() << "accepted";
    } catch (const rt::ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
    }
  }
}

TEST(StrToInt, MessageStopsAtTheZeroByte) {
  try {
    rt::StrToInt(std::string("ab\0cd", 5));
    ADD_FAILURE();
  } catch (const rt::ConvertError& e) {
    // The closing quote right after ab shows that the zero byte was left out of the message; had
    // it been copied, what() would read as 'ab without that quote.
    EXPECT_STREQ(e.what(), "'ab' is not a valid integer value");
  }
}

TEST(StrToInt, MessageShowsTheStartOfALongText) {
  const std::string text = "12" + std::string(10 * rt::kShownChars, 'q');
  try {
    rt::StrToInt(text);
    ADD_FAILURE();
  } catch (const rt::ConvertError& e) {
    EXPECT_EQ(std::string(e.what()),
              "'" + text.substr(0, rt::kShownChars) + "…' is not a valid integer value");
  }
}

// Random texts over the conversion's own characters, fed to IntScanner in random pieces, give
// what the whole text gives.
TEST(IntScanner, PiecesGiveWhatTheWholeTextGives) {
  const std::uint32_t seed = 20261225;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  // Zero is repeated to make leading zeros and 0x prefixes common, and the zero byte is added
  // apart because a literal would end at it.
  const std::string alphabet = std::string("0000000123456789aAfFgxX$+- ") + '\0';
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t length = rng() % 16;
    for (std::size_t k = 0; k < length; ++k) text += alphabet[rng() % alphabet.size()];
    std::int32_t whole = 0;
    const bool wholeAccepted = rt::TryStrToInt(text, whole);
    rt::IntScanner scanner;
    for (std::size_t at = 0; at < text.size();) {
      // A piece of 0 feeds an empty view and the loop tries again, so empty pieces are covered
      // too. A piece may also run past the end: with 5 characters and at 4, a piece of 3 feeds one
      // byte, and at becomes 7, which ends the loop.
      const std::size_t piece = rng() % 4;
      scanner.Feed(std::string_view(text).substr(at, piece));
      at += piece;
    }
    std::int32_t scanned = 0;
    ASSERT_EQ(scanner.Value(scanned), wholeAccepted) << '"' << text << '"';
    if (wholeAccepted) {
      ++accepted;
      EXPECT_EQ(scanned, whole) << '"' << text << '"';
    }
  }
  // Guards against a run in which nearly all texts are rejected and the values are hardly
  // compared.
  EXPECT_GT(accepted, 1000);
}

// Leading zeros make a number's text as long as one likes; fed in pieces, it is judged with no
// more than its state, and looked at only until its fate is fixed.
TEST(IntScanner, LongTextsInPieces) {
  const std::string zeros(1000, '0');
  const struct {
    std::string start;
    std::string end;
    bool accepted;
    std::int32_t value;
  } cases[] = {
      {"-", "2147483648", true, INT_MIN},
      {"+", "2147483647", true, INT_MAX},
      {"", "2147483648", false, 0},
      {"$", "FFFFFFFF", true, -1},
      {"0x", "100000000", false, 0},
      {"-X", "1", true, -1},
      {"", "", true, 0},
      {"", "x1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + "<zeros>" + c.end);
    rt::IntScanner scanner;
    scanner.Feed(c.start);
    // Feed returns how many bytes it looked at, so the full count shows that a million zeros leave
    // the outcome open.
    for (int k = 0; k < 1000; ++k) EXPECT_EQ(scanner.Feed(zeros), zeros.size());
    scanner.Feed(c.end);
    std::int32_t value = 0;
    EXPECT_EQ(scanner.Value(value), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(value, c.value);
    }
  }
  // Once failed or ended, no byte is looked at.
  rt::IntScanner failed;
  // The byte that settles the outcome is counted: 1 and a make 2, and the last 2 is not looked at.
  // Likewise below, 12 and its zero byte make 3.
  EXPECT_EQ(failed.Feed("1a2"), 2u);
  EXPECT_TRUE(failed.Failed());
  EXPECT_EQ(failed.Feed(zeros), 0u);
  rt::IntScanner ended;
  EXPECT_EQ(ended.Feed(std::string("12\0", 3) + "ab"), 3u);
  EXPECT_TRUE(ended.Ended());
  EXPECT_EQ(ended.Feed(zeros), 0u);
  std::int32_t value = 0;
  EXPECT_TRUE(ended.Value(value));
  EXPECT_EQ(value, 12);
}

// INT_MIN has no positive counterpart in 32 bits, so a conversion that negates first would
// overflow on it.
TEST(IntToStr, PlainDecimal) {
  EXPECT_EQ(rt::IntToStr(0), "0");
  EXPECT_EQ(rt::IntToStr(-25), "-25");
  EXPECT_EQ(rt::IntToStr(INT_MIN), "-2147483648");
  EXPECT_EQ(rt::IntToStr(INT_MAX), "2147483647");
}

}  // namespace
