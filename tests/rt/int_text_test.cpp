#include "rt/int_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "rt/errors.h"

namespace {

struct Accepted {
  std::string text;
  std::int32_t value;
};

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
    EXPECT_STREQ(e.what(), "'ab' is not a valid integer value");
  }
}

TEST(IntToStr, PlainDecimal) {
  EXPECT_EQ(rt::IntToStr(0), "0");
  EXPECT_EQ(rt::IntToStr(-25), "-25");
  EXPECT_EQ(rt::IntToStr(INT_MIN), "-2147483648");
  EXPECT_EQ(rt::IntToStr(INT_MAX), "2147483647");
}

}  // namespace
